/*
 * Runs a dialog that holds one message at a time by switching its object on and off. ShowMessage
 * fills the labels, sets which buttons show and stores the action, then Show activates the object;
 * the first activation runs Awake, which hooks up the buttons. Clicks arrive in OnButtonClicked,
 * which tells the buttons apart by their object. The _showing flag blocks further messages until
 * Hide clears it.
 */
#include "launch/MessageHint.h"

#include "config/ClientSettings.h"
#include "config/HintTexts.h"
#include "platform/device/Browser.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/EventListener.h"

namespace brimble {

using engine::GameObject;

namespace {

GameObject* ObjectOf(const engine::Component* c) { return c ? c->gameObject() : nullptr; }

void SetLabel(toolkit::Label* label, const std::string& text) {
    if (label) label->SetText(text);
}

}  // namespace

void MessageHint::Awake() {
    // The handler holds the dialog weakly: a button that outlives it does nothing.
    engine::WeakRef<MessageHint> self(this);
    auto onClick = [self](GameObject* go) {
        if (MessageHint* hint = self.Get()) hint->OnButtonClicked(go);
    };
    for (GameObject* button : {ObjectOf(ButtonUpload.Get()), ObjectOf(ButtonConfirm.Get())})
        if (auto* listener = toolkit::EventListener::Get(button)) listener->onClick = onClick;
    SetLabel(ConfirmLabel.Get(), HintTexts::GetHintMessage(HintCode::Retry));
    SetLabel(UploadLabel.Get(), HintTexts::GetHintMessage(HintCode::Upload));
}

void MessageHint::ShowMessage(const std::string& msg, bool showConfirm, std::function<void()> confirmCallback,
                              bool showUpload, const std::string& detail) {
    if (_showing) return;
    SetLabel(HintLabel.Get(), msg);
    _detail = detail;
    if (toolkit::Label* label = DetailLabel.Get()) {
        label->SetText(detail);
        label->gameObject()->SetActive(!detail.empty());
    }
    if (GameObject* confirm = ObjectOf(ButtonConfirm.Get())) confirm->SetActive(showConfirm);
    if (GameObject* upload = ObjectOf(ButtonUpload.Get())) upload->SetActive(showUpload);
    // An empty callback also replaces the previous action, so confirm then just hides the dialog.
    _confirmCallback = std::move(confirmCallback);
    if (auto* table = ButtonTable.Get()) table->Reposition();
    Show();
}

void MessageHint::ShowConfirmMessage(const std::string& msg, std::function<void()> confirmCallback,
                                     const std::string& detail) {
    ShowMessage(msg, true, std::move(confirmCallback), !ClientSettings::UploadQuestionLink.empty(), detail);
}

void MessageHint::Show() {
    if (_showing) return;
    // Marked first: activation creates the component on the first show, and its notifications
    // must already see the dialog as showing.
    _showing = true;
    gameObject()->SetActive(true);
}

void MessageHint::Hide() {
    if (!_showing) return;
    _showing = false;
    gameObject()->SetActive(false);
}

void MessageHint::OnButtonClicked(GameObject* go) {
    // An unset button also yields null from ObjectOf, so without this check a null object would
    // match it and open the link or run the action.
    if (!go) return;
    if (go == ObjectOf(ButtonUpload.Get())) {
        device::Browser::OpenURL(ClientSettings::UploadQuestionLink);
    } else if (go == ObjectOf(ButtonConfirm.Get())) {
        // Hiding first clears _showing; otherwise a ShowMessage made by the action would return at
        // its guard and its message would be lost.
        Hide();
        // A copy: the action may show a new message, which replaces the remembered one.
        if (auto action = _confirmCallback) action();
    }
}

}  // namespace brimble
