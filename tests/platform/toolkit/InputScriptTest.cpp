/*
 * Checks input scripts in two stages: parsing text into a list of actions, and playing that list
 * frame by frame on real widgets. Parsing rejects a faulty script with an exception that names the
 * line, whereas problems met during play, such as a missing object, go to the log. The playback
 * test creates the target only after the script has begun, so it also covers waiting for an object
 * to appear.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ToolkitFixture.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/EventListener.h"
#include "platform/toolkit/InputScript.h"
#include "platform/toolkit/Screen.h"
#include "platform/toolkit/Widget.h"

using namespace brimble::engine;
using namespace brimble::toolkit;

namespace {
using Events = std::vector<std::string>;
}

TEST_F(ToolkitTest, InputScriptRejectsBadLinesNamingThem) {
    // Holds a script and the complete message expected for it, since the text is compared for
    // equality and not searched.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"wait 1\nclik Ok", "line 2: unknown action 'clik'"},
        {"wait", "line 1: 'wait' needs a number of seconds >= 0"},
        {"wait -1", "line 1: 'wait' needs a number of seconds >= 0"},
        {"wait nan", "line 1: 'wait' needs a number of seconds >= 0"},
        {"click", "line 1: 'click' needs an object path or a position X Y"},
        {"click Ok extra", "line 1: too many words after 'click'"},
        {"hold Ok", "line 1: 'hold' needs a number of seconds >= 0"},
        {"move 1", "line 1: 'move' needs two numbers"},
        {"release Ok", "line 1: 'release' takes a position X Y or nothing"},
        {"screen 0 720", "line 1: 'screen' needs two whole numbers from 1 to 16384"},
        {"wait-for", "line 1: 'wait-for' needs an object path"},
    };
    for (const Case& c : cases) {
        try {
            InputScript::Parse(c.text);
            // Runs only if Parse accepted the text, which fails the case without ending the loop.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.text;
        }
    }
    // Comments, blank lines and CRLF endings are fine; hold becomes press, wait, release.
    auto actions = InputScript::Parse("# a comment\r\n\r\n  hold Panel/Ok 0.5  # held\r\nclick 10 20\n");
    // Two script lines give four actions: three from the hold and one from the click.
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[0].kind, InputScript::Action::Kind::Press);
    EXPECT_EQ(actions[0].path, "Panel/Ok");
    // Lines are counted as in the source text, so the comment and the blank line before it count
    // too.
    EXPECT_EQ(actions[0].line, 3);
    // The stored text keeps its indentation but loses the trailing comment, the blanks before it
    // and the carriage return.
    EXPECT_EQ(actions[0].text, "  hold Panel/Ok 0.5");
    EXPECT_EQ(actions[1].kind, InputScript::Action::Kind::Wait);
    EXPECT_EQ(actions[2].kind, InputScript::Action::Kind::Release);
    // Two numbers after "click" are read as a position and not as an object path.
    EXPECT_TRUE(actions[3].atPoint);
    EXPECT_EQ(actions[3].point, (Vector2{10, 20}));
}

TEST_F(ToolkitTest, InputScriptPlaysTimedActionsThroughThePointer) {
    // The script clicks at 640 360, which is the centre only on a screen of this size.
    Screen::width = 1280;
    Screen::height = 720;
    Events events;
    auto record = [&events](GameObject* go) {
        auto* l = EventListener::Get(go);
        l->onClick = [&events](GameObject* o) { events.push_back("click " + o->name()); };
        l->onPress = [&events](GameObject* o, bool down) { events.push_back((down ? "down " : "up ") + o->name()); };
        l->onLongPress = [&events](GameObject* o) { events.push_back("long " + o->name()); };
    };
    // The script component sits on its own object, so it runs before "Panel" exists.
    auto* input = GameObject::Create("Input")->AddComponent<InputScript>();
    input->SetActions(
        InputScript::Parse("wait-for Panel/Ok\n"
                           "click Panel/Ok\n"
                           "hold Panel/Ok 0.6\n"
                           "click 640 360\n"        // the panel's widget at the screen centre
                           "click Panel/Missing\n"  // logged, skipped
                           "wait-for Panel/Never 1\n"
                           "click Panel/Ok\n"));  // never reached
    engine().StepFrames(5, 0.1f);
    EXPECT_TRUE(events.empty());  // waiting for the panel

    auto* panel = GameObject::Create("Panel");
    panel->transform().SetLocalPosition({640, 360, 0});
    auto* ok = GameObject::Create("Ok", panel);
    // The widget is centred on the panel at (640, 360), so the click by position lands on "Ok" as
    // well.
    ok->AddComponent<Widget>()->SetDimensions(100, 40);
    record(ok);
    // Found, the wait holds for two more frame ends, so clicks registered late still count.
    engine().StepFrames(2, 0.1f);
    EXPECT_TRUE(events.empty());
    engine().StepFrames(1, 0.1f);
    // A click presses and releases within one frame, and the hold's press follows in that same
    // frame, which explains the second "down Ok".
    EXPECT_EQ(events, (Events{"down Ok", "up Ok", "click Ok", "down Ok"}));
    // Twenty frames give 2 s, enough for the 0.6 s hold and the 1 s wait that runs out. The hold
    // ends in "long" and "up" without a click; the last three events come from the click by
    // position.
    engine().StepFrames(20, 0.1f);
    EXPECT_EQ(events,
              (Events{"down Ok", "up Ok", "click Ok", "down Ok", "long Ok", "up Ok", "down Ok", "up Ok", "click Ok"}));
    // Finished also covers a script that stopped early, so the log is needed to tell the two
    // endings apart.
    EXPECT_TRUE(input->finished());
    // The flags are gathered over all lines because other messages may stand between the expected
    // ones.
    bool missingLogged = false, timeoutLogged = false, doneLogged = false;
    for (const auto& line : logLines) {
        missingLogged |= line.find("line 5: no active object 'Panel/Missing'") != std::string::npos;
        timeoutLogged |= line.find("line 6: no object 'Panel/Never' after 1 s") != std::string::npos;
        doneLogged |= line.find("input: done") != std::string::npos;
    }
    EXPECT_TRUE(missingLogged && timeoutLogged) << ::testing::PrintToString(logLines);
    EXPECT_FALSE(doneLogged);  // it stopped at the wait that ran out
}
