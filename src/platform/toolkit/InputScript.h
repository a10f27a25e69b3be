#pragma once
// InputScript: timed pointer actions read from a text file, for runs without a person
// (`brimble --input FILE`). It feeds the same pointer as the terminal's keys and a window
// would (Pointer.h); docs/input-script.md describes the file.
//
// One action per line; "#" starts a comment; blank lines are skipped. A target is an object
// path (PointerTargets.h) or a screen position "X Y" in pixels from the top-left corner:
//   wait SECONDS              do nothing for that long (unscaled time)
//   wait-for PATH [SECONDS]   until an active object at PATH exists (default 30 s); when the
//                             time runs out the script logs an error and stops
//   click TARGET              press and release at once: press-began, press-ended, click
//   press TARGET              press and keep pressing
//   move X Y                  move the pointer (drags a pressed object)
//   release [X Y]             end the press (at a position: clicks only if still over it)
//   hold TARGET SECONDS       press, keep pressing for SECONDS, release (a long press when
//                             SECONDS reaches the pointer's long-press time)
//   screen WIDTH HEIGHT       set the screen size in pixels
// Parse() checks the whole file before anything runs and throws std::invalid_argument naming
// the line and the fault. The component runs the actions in its Update, one after the other;
// an action whose object is missing is logged as a warning and skipped. Each action is logged
// as "input: " + its line, and the end as "input: done".
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"

namespace brimble::toolkit {

class InputScript : public engine::Component {
public:
    struct Action {
        enum class Kind { Wait, WaitFor, Click, Press, Move, Release, Screen };
        Kind kind = Kind::Wait;
        int line = 0;
        std::string text;  // the line as written, for the log
        std::string path;  // the target object, when named
        bool atPoint = false;
        engine::Vector2 point{};
        double seconds = 0;
    };

    static std::vector<Action> Parse(const std::string& text);
    // Reads and parses a file; throws std::invalid_argument naming the file.
    static std::vector<Action> Load(const std::string& file);

    void SetActions(std::vector<Action> actions);
    bool finished() const { return m_next >= m_actions.size(); }

protected:
    void Update() override;

private:
    // Runs the action at m_next; false while it waits.
    bool Run(const Action& action);

    std::vector<Action> m_actions;
    std::size_t m_next = 0;
    double m_waitStart = -1;  // unscaled time the current wait began; -1 when none
    int m_foundFrames = 0;    // frames in which a wait-for has found its object
    bool m_doneLogged = false;
};

}  // namespace brimble::toolkit
