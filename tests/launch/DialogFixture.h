/*
 * Puts the engine, pointer, stored preferences, device and configuration into a known state around
 * each dialog test, and builds the dialog on request. BuildDialog creates the object tree,
 * connects it to the hint component and fills in the pointers that the click and message helpers
 * use, so a test calls it before them. Log output is kept off stderr and gathered in logLines for
 * the test to examine.
 */
#pragma once
// A fresh engine and settings (English device, nothing stored, no browser display) and the
// hint dialog as the launch scene builds it: an inactive object with the message label and a
// centred button table holding the confirm and report buttons, each 160 wide with a caption.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/ConfigDefaults.h"
#include "launch/MessageHint.h"
#include "platform/engine/Device.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/engine/Prefs.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Pointer.h"
#include "platform/toolkit/TableLayout.h"
#include "platform/toolkit/Widget.h"

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace brimble;
        engine::Engine::Reset();
        toolkit::Pointer::Reset();
        engine::Prefs::Close();
        engine::Device::Reset();
        engine::Device::SetSystemLanguage(engine::Language::English);
        RestoreConfigDefaults();
        unsetenv("DISPLAY");  // the report page is logged, never opened
        unsetenv("WAYLAND_DISPLAY");
        engine::Log::SetStderr(false);
        m_log = engine::Log::Subscribe([this](const std::string& m, const std::string&, engine::LogType t) {
            // Each line is the type name, a colon and the message; the stack trace is left out.
            logLines.push_back(std::string(engine::LogTypeName(t)) + ": " + m);
        });
    }
    void TearDown() override {
        using namespace brimble;
        // The subscriber writes to this fixture's logLines, so it is removed before the fixture
        // goes away, and first, so that the resets below add no lines.
        engine::Log::Unsubscribe(m_log);
        engine::Log::SetStderr(true);
        toolkit::Pointer::Reset();
        engine::Engine::Reset();
        engine::Prefs::Close();
        engine::Device::Reset();
        RestoreConfigDefaults();
    }

    // The objects belong to the engine. The pointers kept in the fixture are good only until an
    // engine reset, such as the one in TearDown.
    brimble::MessageHint* BuildDialog() {
        using namespace brimble;
        using engine::GameObject;
        dialog = GameObject::Create("MessageHint");
        // Switched off before the component and children are added, so the whole tree is inactive
        // while it is built, and BuildDialog returns with the dialog still hidden.
        dialog->SetActive(false);
        hint = dialog->AddComponent<MessageHint>();
        auto* text = GameObject::Create("HintLabel", dialog)->AddComponent<toolkit::Label>();
        auto* tableObject = GameObject::Create("ButtonTable", dialog);
        table = tableObject->AddComponent<toolkit::TableLayout>();
        table->pivot = toolkit::Pivot::Center;
        table->padding = {20, 0};
        // Makes one button under the table and its caption label as a child. The button is
        // returned and the label handed back through the reference.
        auto button = [&](const char* name, toolkit::Label*& caption) {
            auto* go = GameObject::Create(name, tableObject);
            go->AddComponent<toolkit::Widget>()->SetDimensions(160, 60);
            caption = GameObject::Create(std::string(name) + "Label", go)->AddComponent<toolkit::Label>();
            return go->AddComponent<toolkit::Button>();
        };
        toolkit::Label *confirmLabel = nullptr, *uploadLabel = nullptr;
        confirm = button("ButtonConfirm", confirmLabel);
        upload = button("ButtonUpload", uploadLabel);
        // Connects the parts by hand; Message reads its text through the HintLabel set here.
        hint->ButtonConfirm = confirm;
        hint->ButtonUpload = upload;
        hint->HintLabel = text;
        hint->ButtonTable = table;
        hint->ConfirmLabel = confirmLabel;
        hint->UploadLabel = uploadLabel;
        return hint;
    }
    // Looks at the parents too: a button that is itself switched on does not count as shown while
    // the dialog is inactive.
    bool Shows(const brimble::engine::Component* c) const { return c->gameObject()->activeInHierarchy(); }
    // Clicks go through the pointer, as a user's would, and not straight to the dialog's handler.
    bool ClickConfirm() { return brimble::toolkit::Pointer::Click(confirm->gameObject()); }
    bool ClickUpload() { return brimble::toolkit::Pointer::Click(upload->gameObject()); }
    std::string Message() const { return hint->HintLabel->text(); }

    brimble::engine::GameObject* dialog = nullptr;
    brimble::MessageHint* hint = nullptr;
    brimble::toolkit::TableLayout* table = nullptr;
    brimble::toolkit::Button* confirm = nullptr;
    brimble::toolkit::Button* upload = nullptr;
    std::vector<std::string> logLines;

private:
    int m_log = 0;
};
