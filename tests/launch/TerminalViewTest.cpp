#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DialogFixture.h"
#include "config/ClientSettings.h"
#include "launch/TerminalView.h"
#include "platform/skeleton/SkeletonAnimation.h"
#include "platform/toolkit/EventListener.h"
#include "platform/toolkit/Pointer.h"

using namespace brimble;
using engine::GameObject;
using Lines = std::vector<std::string>;

namespace {

class TerminalViewTest : public DialogTest {
protected:
    void TearDown() override {
        for (int fd : m_fds) close(fd);
        DialogTest::TearDown();
    }

    TerminalView* MakeView(TerminalView::Options options) {
        options.out = &out;
        view = GameObject::Create("Terminal")->AddComponent<TerminalView>(options);
        return view;
    }
    toolkit::Label* MakeLabel(const char* name, const std::string& text) {
        auto* label = GameObject::Create(name)->AddComponent<toolkit::Label>();
        label->SetText(text);
        return label;
    }
    // A pipe whose read end stands for a keyboard that is not a terminal.
    int KeyPipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        m_fds.push_back(fds[0]);
        m_fds.push_back(fds[1]);
        keys = fds[1];
        return fds[0];
    }
    void Type(const char* text) { ASSERT_EQ(write(keys, text, strlen(text)), static_cast<ssize_t>(strlen(text))); }
    void Frames(int n = 1) { engine::Engine::Instance().StepFrames(n, 0.05f); }
    Lines Printed() const {
        Lines lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void Track(int fd) { m_fds.push_back(fd); }

    std::ostringstream out;
    TerminalView* view = nullptr;
    int keys = -1;

private:
    std::vector<int> m_fds;
};

std::shared_ptr<const skeleton::SkeletonData> LogoData() {
    return std::make_shared<const skeleton::SkeletonData>(
        skeleton::SkeletonData::FromJson(R"({"animations": {"Loading": {"duration": 1.0}}})", "logo"));
}

}  // namespace

// A launch as the player sees it, printed one line per visible change, the dialog answered
// with Enter from a keyboard that is not a terminal.
TEST_F(TerminalViewTest, PlainLinesFollowWhatIsVisible) {
    BuildDialog();
    auto* version = MakeLabel("VersionLabel", "1.0-2");
    auto* hintLabel = MakeLabel("HintLabel", "The spaceship is sailing into space...");
    auto* logo = GameObject::Create("Logo")->AddComponent<skeleton::SkeletonAnimation>(LogoData());
    TerminalView::Options options;
    options.inputFd = KeyPipe();
    MakeView(options);
    view->WatchLabel("version", version);
    view->WatchLabel("hint", hintLabel);
    view->WatchAnimation("logo", logo);
    view->WatchDialog(hint);

    Frames(10);
    EXPECT_EQ(Printed(), (Lines{"version: 1.0-2", "hint: The spaceship is sailing into space..."}));

    logo->state().SetAnimation(0, "Loading", true);
    Frames(60);  // three loops: nothing new to see
    int retries = 0;
    hint->ShowConfirmMessage("Gateway: Unable to connect to the network", [&] { ++retries; });
    Frames(5);
    Type("x");  // not a key the dialog answers to
    Frames();
    EXPECT_EQ(retries, 0);
    Type("\n");
    Frames();
    EXPECT_EQ(retries, 1);
    hintLabel->SetText("");
    version->gameObject()->SetActive(false);
    Frames();
    GameObject::DestroyImmediate(logo->gameObject());
    Frames(3);
    EXPECT_EQ(Printed(), (Lines{"version: 1.0-2", "hint: The spaceship is sailing into space...", "logo: Loading",
                                "dialog: Gateway: Unable to connect to the network [Retry]", "dialog: closed",
                                "version:", "hint:", "logo:"}));
}

// Scripted runs: a retry that keeps failing is confirmed N times, then the dialog waits.
TEST_F(TerminalViewTest, AutoConfirmAnswersUpToNDialogs) {
    for (const int n : {0, 2}) {
        engine::Engine::Reset();
        out.str("");
        BuildDialog();
        TerminalView::Options options;
        options.autoConfirm = n;
        MakeView(options);
        view->WatchDialog(hint);
        int attempts = 0;
        std::function<void()> retry = [&] {
            ++attempts;
            hint->ShowConfirmMessage("Gateway: Request error", retry);
        };
        hint->ShowConfirmMessage("Gateway: Request error", retry);
        Frames(20);
        EXPECT_EQ(attempts, n);
        EXPECT_TRUE(hint->showing());
        EXPECT_EQ(view->autoConfirmsLeft(), 0);
        Lines expected;
        for (int i = 0; i < n; ++i)
            expected.insert(expected.end(), {"dialog: Gateway: Request error [Retry]", "dialog: closed"});
        expected.push_back("dialog: Gateway: Request error [Retry]");
        EXPECT_EQ(Printed(), expected) << "auto-confirm " << n;
    }

    // A dialog without a confirm button is not answered and uses up nothing.
    engine::Engine::Reset();
    BuildDialog();
    TerminalView::Options options;
    options.autoConfirm = 2;
    MakeView(options);
    view->WatchDialog(hint);
    hint->ShowMessage("Insufficient storage. Please check your disk space", false, {}, false);
    Frames(20);
    EXPECT_TRUE(hint->showing());
    EXPECT_EQ(view->autoConfirmsLeft(), 2);
}

TEST_F(TerminalViewTest, KeysAnswerOnlyTheButtonsThatShow) {
    BuildDialog();
    ClientSettings::UploadQuestionLink = "http://127.0.0.1/report";
    TerminalView::Options options;
    options.inputFd = KeyPipe();
    MakeView(options);
    view->WatchDialog(hint);
    hint->ShowMessage("Insufficient storage. Please check your disk space", false, {}, false);
    Frames();
    Type("\nRr\r");
    Frames(3);
    EXPECT_TRUE(hint->showing());
    hint->Hide();
    Frames();

    int confirmed = 0;
    hint->ShowConfirmMessage("Gateway: Request error", [&] { ++confirmed; });
    Frames();
    logLines.clear();
    Type("r");
    Frames();
    EXPECT_TRUE(hint->showing());  // reporting leaves the dialog up
    EXPECT_EQ(confirmed, 0);
    EXPECT_EQ(logLines, (Lines{"Log: OpenURL: http://127.0.0.1/report"}));
    close(keys);  // the keyboard goes away: no more keys, no errors
    Frames(3);
    EXPECT_EQ(Printed(), (Lines{"dialog: Insufficient storage. Please check your disk space", "dialog: closed",
                                "dialog: Gateway: Request error [Retry] [Report]"}));
}

// L lists the objects that take clicks, a digit taps one, H and a digit holds it until the
// next key; all through the pointer.
TEST_F(TerminalViewTest, KeysListTapAndHoldClickableObjects) {
    Lines events;
    auto* panel = GameObject::Create("NoticePanel");
    for (const char* name : {"Ok", "Stamp"}) {
        auto* listener = toolkit::EventListener::Get(GameObject::Create(name, panel));
        listener->onClick = [&events](GameObject* o) { events.push_back("click " + o->name()); };
        listener->onPress = [&events](GameObject* o, bool down) { events.push_back((down ? "down " : "up ") + o->name()); };
        listener->onLongPress = [&events](GameObject* o) { events.push_back("long " + o->name()); };
    }
    toolkit::EventListener::Get(GameObject::Create("Quiet", panel));  // no handler: not listed
    TerminalView::Options options;
    options.inputFd = KeyPipe();
    MakeView(options);
    Type("1");  // a digit before any list takes the list first
    Frames();
    EXPECT_EQ(events, (Lines{"down Ok", "up Ok", "click Ok"}));
    events.clear();
    Type("h2");
    Frames(12);  // 0.6 s: held past the long-press time
    EXPECT_EQ(events, (Lines{"down Stamp", "long Stamp"}));
    Type("1");  // any key releases, and does nothing else
    Frames();
    EXPECT_EQ(events, (Lines{"down Stamp", "long Stamp", "up Stamp"}));
    GameObject::DestroyImmediate(GameObject::Find("Ok"));
    Type("l9");
    Frames();
    EXPECT_EQ(Printed(), (Lines{"clickable: 1. NoticePanel/Ok", "clickable: 2. NoticePanel/Stamp",
                                "holding NoticePanel/Stamp (any key releases)", "released",
                                "clickable: 1. NoticePanel/Stamp", "no clickable object 9 (L lists them)"}));
    toolkit::Pointer::Reset();
}

// In redraw mode with keys the block ends with the key help while something can be clicked;
// when the view goes (the program ends, a restart) the last picture stays without it.
TEST_F(TerminalViewTest, TheKeyHelpLeavesTheScreenWithTheView) {
    auto* panel = GameObject::Create("NoticePanel");
    toolkit::EventListener::Get(GameObject::Create("Ok", panel))->onClick = [](GameObject*) {};
    auto* label = MakeLabel("HintLabel", "ready");
    TerminalView::Options options;
    options.mode = TerminalView::OutputMode::Redraw;
    options.columns = 100;
    options.inputFd = KeyPipe();
    MakeView(options);
    view->WatchLabel("hint", label);
    Frames();
    const std::string keysLine = "keys: [L] list what can be clicked  [1-9] tap it  [H] then [1-9] hold it";
    EXPECT_EQ(out.str(), "hint: ready\n" + keysLine + "\n");
    out.str("");
    GameObject::DestroyImmediate(view->gameObject());
    EXPECT_EQ(out.str(), "\x1b[2F\x1b[Jhint: ready\n");
    toolkit::Pointer::Reset();
}

TEST_F(TerminalViewTest, ProgressPrintsWholePercentChanges) {
    MakeView({});
    view->SetProgress("Extracting", 0.421f);
    Frames();
    view->SetProgress("Extracting", 0.425f);  // still 42%
    Frames();
    view->SetProgress("Extracting", 1.5f);
    Frames();
    view->SetProgress("Downloading", std::nanf(""));
    Frames();
    view->ClearProgress();
    Frames();
    EXPECT_EQ(Printed(),
              (Lines{"progress: Extracting 42%", "progress: Extracting 100%", "progress: Downloading 0%", "progress:"}));
}

// On a terminal the block is redrawn in place: cursor up over the old block, clear, new
// block; lines are cut to the width (wide glyphs count twice) so they never wrap.
TEST_F(TerminalViewTest, RedrawReplacesTheBlockInPlace) {
    auto* version = MakeLabel("VersionLabel", "1.0-2");
    auto* hintLabel = MakeLabel("HintLabel", "The spaceship is sailing into space...");
    TerminalView::Options options;
    options.mode = TerminalView::OutputMode::Redraw;
    options.columns = 20;
    MakeView(options);
    view->WatchLabel("version", version);
    view->WatchLabel("hint", hintLabel);
    Frames();
    EXPECT_EQ(out.str(), "version: 1.0-2\nhint: The spaceship\n");
    Frames(5);
    EXPECT_EQ(out.str(), "version: 1.0-2\nhint: The spaceship\n");  // unchanged: nothing drawn

    out.str("");
    hintLabel->SetText("飞船正在驶入玥珈星系...");
    Frames();
    EXPECT_EQ(out.str(), "\x1b[2F\x1b[Jversion: 1.0-2\nhint: 飞船正在驶入\n");

    out.str("");
    view->PrintLine("a log line");
    EXPECT_EQ(out.str(), "\x1b[2F\x1b[Ja log line\nversion: 1.0-2\nhint: 飞船正在驶入\n");
}

// Texts from outside (a label set from a server answer, a log line quoting one) may hold
// control characters: they are shown as spaces, never passed on to act on the terminal.
TEST_F(TerminalViewTest, ControlCharactersInTextsDoNotReachTheTerminal) {
    for (auto mode : {TerminalView::OutputMode::Lines, TerminalView::OutputMode::Redraw}) {
        out.str("");
        auto* label = MakeLabel("HintLabel",
                                "a\x1b]0;title\x07"
                                "b\tc\x7f");
        TerminalView::Options options;
        options.mode = mode;
        options.columns = 80;
        MakeView(options);
        view->WatchLabel("hint", label);
        Frames();
        view->PrintLine("log \x1b[2Jline\rend\nnext");
        const std::string printed = out.str();
        const std::string shown = "hint: a ]0;title b c ";
        EXPECT_NE(printed.find(shown), std::string::npos) << printed;
        if (mode == TerminalView::OutputMode::Lines) {
            EXPECT_EQ(printed, shown + "\nlog  [2Jline end\nnext\n");
        } else {
            // Only the view's own sequences: erase the one-line block, then redraw it. Each line
            // of the text (a traceback's) keeps a row of its own.
            EXPECT_EQ(printed, shown + "\n\x1b[1F\x1b[Jlog  [2Jline end\nnext\n" + shown + "\n");
        }
        GameObject::DestroyImmediate(view->gameObject());
        GameObject::DestroyImmediate(label->gameObject());
        Frames();
    }
}

// A keyboard on a terminal: raw mode while the view lives, restored when it goes, and on a
// signal before the signal reaches the handler that was installed before the view.
TEST_F(TerminalViewTest, RawModeIsRestoredOnDestroyAndOnSignals) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Track(master);
    Track(slave);
    auto canonical = [&] {
        termios t{};
        tcgetattr(slave, &t);
        return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
    };
    ASSERT_TRUE(canonical());

    BuildDialog();
    TerminalView::Options options;
    options.inputFd = slave;
    MakeView(options);
    view->WatchDialog(hint);
    EXPECT_FALSE(canonical());
    int confirmed = 0;
    hint->ShowConfirmMessage("Gateway: Request error", [&] { ++confirmed; });
    Frames();
    ASSERT_EQ(write(master, "\r", 1), 1);
    pollfd p{slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);  // the key has reached the terminal
    Frames();
    EXPECT_EQ(confirmed, 1);
    GameObject::DestroyImmediate(view->gameObject());
    EXPECT_TRUE(canonical());

    static volatile sig_atomic_t caught = 0;
    struct sigaction mine {
    }, before{};
    mine.sa_handler = [](int) { caught = 1; };
    sigemptyset(&mine.sa_mask);
    sigaction(SIGTERM, &mine, &before);
    MakeView(options);
    EXPECT_FALSE(canonical());
    raise(SIGTERM);
    EXPECT_EQ(caught, 1);
    EXPECT_TRUE(canonical());
    GameObject::DestroyImmediate(view->gameObject());
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, mine.sa_handler);  // the earlier handler is back in place
    sigaction(SIGTERM, &before, nullptr);
}

TEST_F(TerminalViewTest, PanelRowsShowTheVisibleWidgetsAndTheirNotes) {
    MakeView({});
    auto* panelObject = GameObject::Create("List");
    auto* panel = panelObject->AddComponent<toolkit::Panel>();
    panel->clipping = toolkit::Clipping::SoftClip;
    panel->baseClipRegion = {0, 0, 100, 100};
    auto* row0 = GameObject::Create("Row0", panelObject)->AddComponent<toolkit::Label>();
    row0->SetText("first");
    row0->SetDimensions(100, 50);
    row0->transform().SetLocalPosition({0, 25, 0});
    auto* row1 = GameObject::Create("Row1", panelObject)->AddComponent<toolkit::Widget>();
    row1->SetDimensions(100, 50);
    row1->transform().SetLocalPosition({0, -75, 0});  // below the clip region
    view->WatchPanel("list", panelObject->GetComponent<toolkit::Panel>(),
                     [](const GameObject& o) { return o.name() == "Row0" ? "real 0" : ""; });
    Frames();
    EXPECT_EQ(Printed(), (Lines{"list/Row0: [-50,0 50,50] \"first\" real 0"}));
    // Scrolling moves the panel's object and the clip the other way: the first row leaves the
    // view (an empty row) and the second comes in.
    panelObject->transform().SetLocalPosition({0, 50, 0});
    panel->SetClipOffset({0, -50});
    Frames();
    EXPECT_EQ(Printed(), (Lines{"list/Row0: [-50,0 50,50] \"first\" real 0", "list/Row0:", "list/Row1: [-50,-50 50,0]"}));
    // The panel goes: what it showed goes with it.
    GameObject::DestroyImmediate(panelObject);
    Frames();
    EXPECT_EQ(Printed().back(), "list/Row1:");
}
