#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "DialogFixture.h"
#include "config/ClientSettings.h"
#include "config/HintTexts.h"

using namespace brimble;
using engine::GameObject;

TEST_F(DialogTest, SecondMessageWhileShowingIsDropped) {
    BuildDialog();
    std::vector<std::string> ran;
    hint->ShowConfirmMessage("Gateway: Unable to connect to the network", [&] { ran.push_back("first"); });
    hint->ShowMessage(
        "Insufficient storage", false, [&] { ran.push_back("second"); }, true);
    EXPECT_EQ(Message(), "Gateway: Unable to connect to the network");
    EXPECT_TRUE(Shows(confirm));  // the dropped message's buttons did not apply either
    EXPECT_FALSE(Shows(upload));

    EXPECT_TRUE(ClickConfirm());
    EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
    EXPECT_FALSE(hint->showing());
    EXPECT_FALSE(dialog->activeSelf());
    engine::Engine::Instance().StepFrames(5, 0.1f);
    EXPECT_FALSE(hint->showing());  // the second never appears
    EXPECT_EQ(Message(), "Gateway: Unable to connect to the network");
}

TEST_F(DialogTest, ConfirmWithoutActionOnlyHides) {
    BuildDialog();
    hint->ShowConfirmMessage("Resource Server: Unable to connect to the network", nullptr);
    EXPECT_TRUE(ClickConfirm());
    EXPECT_FALSE(hint->showing());
    // Shown again, the dialog works as before.
    hint->ShowConfirmMessage("again", {});
    EXPECT_TRUE(hint->showing());
    EXPECT_EQ(Message(), "again");
}

// The confirm action runs after the dialog is hidden, so a retry that fails at once shows
// its own message with its own action (and the running action is not destroyed meanwhile).
TEST_F(DialogTest, RetryThatFailsAtOnceShowsTheNewMessageWithItsAction) {
    BuildDialog();
    int attempts = 0;
    std::function<void()> retry = [&, tag = std::string("a retry action big enough for the heap")] {
        ++attempts;
        hint->ShowConfirmMessage("Gateway: Request error (" + std::to_string(attempts) + ")", retry);
        EXPECT_FALSE(tag.empty());  // still alive after the dialog replaced its action
    };
    hint->ShowConfirmMessage("Gateway: Request error (0)", retry);
    ClickConfirm();
    ClickConfirm();
    EXPECT_EQ(attempts, 2);
    EXPECT_TRUE(hint->showing());
    EXPECT_EQ(Message(), "Gateway: Request error (2)");
    EXPECT_TRUE(hint->hasConfirmCallback());
}

// The report button appears exactly when a report link is set, and the table closes the gap
// of a hidden button: one button sits in the middle, two sit side by side around it.
TEST_F(DialogTest, ReportButtonFollowsTheLinkWithoutGap) {
    const struct {
        const char* link;
        bool upload;
        float confirmX, uploadX;
    } cases[] = {
        {"", false, 0, 0},
        {"http://127.0.0.1/report", true, -90, 90},
    };
    for (const auto& c : cases) {
        engine::Engine::Reset();
        BuildDialog();
        ClientSettings::UploadQuestionLink = c.link;
        hint->ShowConfirmMessage("Gateway: Request error", {});
        EXPECT_TRUE(Shows(confirm)) << c.link;
        EXPECT_EQ(Shows(upload), c.upload) << c.link;
        EXPECT_FLOAT_EQ(confirm->transform().localPosition().x, c.confirmX) << c.link;
        if (c.upload) {
            EXPECT_FLOAT_EQ(upload->transform().localPosition().x, c.uploadX) << c.link;
        }
    }
}

TEST_F(DialogTest, ReportLeavesTheDialogShowingAndTheActionPending) {
    BuildDialog();
    ClientSettings::UploadQuestionLink = "http://127.0.0.1/report?id=7";
    int ran = 0;
    hint->ShowConfirmMessage("Update game files: Error code: 404", [&] { ++ran; });
    logLines.clear();
    EXPECT_TRUE(ClickUpload());
    EXPECT_TRUE(hint->showing());
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(logLines, (std::vector<std::string>{"Log: OpenURL: http://127.0.0.1/report?id=7"}));
    ClickConfirm();
    EXPECT_EQ(ran, 1);
}

TEST_F(DialogTest, MessageWithoutButtonsStaysAndOtherObjectsChangeNothing) {
    BuildDialog();
    int ran = 0;
    hint->ShowMessage(
        "Insufficient storage. Please check your disk space", false, [&] { ++ran; }, false);
    EXPECT_FALSE(Shows(confirm));
    EXPECT_FALSE(Shows(upload));
    EXPECT_FALSE(ClickConfirm());  // a hidden button takes no click
    hint->OnButtonClicked(GameObject::Create("elsewhere"));
    hint->OnButtonClicked(nullptr);
    engine::Engine::Instance().StepFrames(100, 0.1f);
    EXPECT_TRUE(hint->showing());
    EXPECT_EQ(ran, 0);
}

TEST_F(DialogTest, FailingActionReachesTheClickDispatchWithTheDialogHidden) {
    BuildDialog();
    hint->ShowConfirmMessage("Gateway: Request error", [] { throw std::runtime_error("resolver gone"); });
    EXPECT_TRUE(ClickConfirm());
    EXPECT_FALSE(hint->showing());
    ASSERT_FALSE(logLines.empty());
    EXPECT_NE(logLines.back().find("resolver gone"), std::string::npos) << logLines.back();
}

// Captions take the language in effect when the dialog is first active (its creation), and
// keep it: later changes of the stored language or of the device do not reach them.
TEST_F(DialogTest, CaptionsFollowTheLanguageAtCreation) {
    const struct {
        engine::Language device;
        int stored;            // -1: nothing stored
        int storedAfterBuild;  // stored between building and the first show; -1: unchanged
        const char *retry, *upload;
    } cases[] = {
        {engine::Language::English, -1, -1, "Retry", "Report"},
        {engine::Language::ChineseTraditional, -1, -1, "重試", "問題上報"},
        {engine::Language::ChineseSimplified, -1, -1, "重试", "问题上报"},
        {engine::Language::English, HintTexts::LANGUAGE_CN_HANS, -1, "重试", "问题上报"},
        {engine::Language::English, 7, -1, "Retry", "Report"},
        // The component exists while its object is inactive, but is created at the first show.
        {engine::Language::English, -1, HintTexts::LANGUAGE_CN_HANT, "重試", "問題上報"},
    };
    for (const auto& c : cases) {
        engine::Engine::Reset();
        engine::Prefs::DeleteAll();
        engine::Device::SetSystemLanguage(c.device);
        if (c.stored != -1) HintTexts::SetLanguage(c.stored);
        BuildDialog();
        if (c.storedAfterBuild != -1) HintTexts::SetLanguage(c.storedAfterBuild);
        hint->ShowConfirmMessage("x", {});
        EXPECT_EQ(hint->ConfirmLabel->text(), c.retry);
        EXPECT_EQ(hint->UploadLabel->text(), c.upload);

        ClickConfirm();
        HintTexts::SetLanguage(c.stored == HintTexts::LANGUAGE_EN ? HintTexts::LANGUAGE_CN_HANS : HintTexts::LANGUAGE_EN);
        engine::Device::SetSystemLanguage(engine::Language::ChineseSimplified);
        hint->ShowConfirmMessage("y", {});
        EXPECT_EQ(hint->ConfirmLabel->text(), c.retry) << "after a change";
        EXPECT_EQ(hint->UploadLabel->text(), c.upload) << "after a change";
    }
}
