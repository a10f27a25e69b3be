#pragma once
// MessageHint: the launch screen's dialog box.
//
// It shows one message at a time with up to two buttons: the confirm button (captioned with
// the retry text) hides the dialog and then runs the action that came with the message; the
// report button opens the problem-report page (ClientSettings::UploadQuestionLink) in the web
// browser and leaves the dialog open with its action pending.
//
// What it promises:
// - While a message shows, ShowMessage drops every new message with its buttons and action.
// - Only the confirm button hides the dialog; a message shown without it stays until the
//   program ends.
// - The action is run after the dialog is hidden, from a copy, so an action that shows a new
//   message at once (a retry that fails straight away) shows that message with its own action.
// - Captions and click handlers are installed when the component is created, that is the
//   first time the dialog's object is active; the captions take the language in effect then
//   and do not follow later changes. Set the fields before that moment (build the dialog's
//   object inactive, as the launch scene does); a missing field is skipped, never a crash.
//
// The dialog's object starts inactive. Main thread only.
#include <functional>
#include <string>

#include "platform/engine/Component.h"
#include "platform/engine/Object.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/TableLayout.h"

namespace brimble::engine {
class GameObject;
}

namespace brimble {

class MessageHint : public engine::Component {
public:
    engine::WeakRef<toolkit::Button> ButtonConfirm;
    engine::WeakRef<toolkit::Button> ButtonUpload;
    engine::WeakRef<toolkit::Label> HintLabel;
    engine::WeakRef<toolkit::TableLayout> ButtonTable;
    engine::WeakRef<toolkit::Label> ConfirmLabel;
    engine::WeakRef<toolkit::Label> UploadLabel;
    // A line under the message with what was tried and how it went (the cause behind "Request
    // error"); its object shows only while there is a detail.
    engine::WeakRef<toolkit::Label> DetailLabel;

    // Shows a message unless one is showing (then the call changes nothing), with an optional
    // detail line under it.
    void ShowMessage(const std::string& msg, bool showConfirm, std::function<void()> confirmCallback, bool showUpload,
                     const std::string& detail = {});
    // A message with the confirm button, and the report button exactly when a report link is set.
    void ShowConfirmMessage(const std::string& msg, std::function<void()> confirmCallback, const std::string& detail = {});
    void Show();
    void Hide();
    // Click handler of both buttons.
    void OnButtonClicked(engine::GameObject* go);

    bool showing() const { return _showing; }
    // The detail line of the message showing ("" when none).
    const std::string& detail() const { return _detail; }
    bool hasConfirmCallback() const { return static_cast<bool>(_confirmCallback); }

protected:
    void Awake() override;

private:
    bool _showing = false;
    std::function<void()> _confirmCallback;
    std::string _detail;
};

}  // namespace brimble
