#pragma once
// A terminal for tests of the programs as a person uses them: a shell in a tmux session.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ProgramRun.h"

namespace brimble::testing {

// A shell in a tmux session of its own (100 x 30), as a person's terminal: keys typed into it,
// the screen read back.
class TmuxShell {
public:
    // `name` keeps the server apart from other tests' (the process id and the time are added:
    // a test killed before its end leaves its server running, and a later process may get the
    // same id, whose new session would then be refused as a duplicate).
    explicit TmuxShell(const std::string& name = "brimble-boundary")
        : m_tmux("tmux -L " + name + "-" + std::to_string(::getpid()) + "-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {
        std::string out;
        m_started = RunCommand(m_tmux + " new-session -d -s host -x 100 -y 30 'bash --norc --noediting'", &out) == 0;
    }
    ~TmuxShell() {
        std::string ignored;
        RunCommand(m_tmux + " kill-server", &ignored);
    }
    bool Started() const { return m_started; }
    void Keys(const std::string& keys) const {
        std::string ignored;
        RunCommand(m_tmux + " send-keys -t host " + keys, &ignored);
    }
    // The command line typed as one key string and Enter (our own paths, single-quoted).
    void Type(const std::string& command) const { Keys("\"" + command + "\" Enter"); }
    std::string Screen() const {
        std::string screen;
        RunCommand(m_tmux + " capture-pane -p -t host", &screen);
        return screen;
    }
    // The screen with the lines scrolled above it.
    std::string History() const {
        std::string text;
        RunCommand(m_tmux + " capture-pane -p -S - -t host", &text);
        return text;
    }
    std::string Tty() const {
        std::string tty;
        RunCommand(m_tmux + " display -p -t host '#{pane_tty}'", &tty);
        return tty.substr(0, tty.find('\n'));
    }
    // Waits (up to 30 s) until the screen shows `text`.
    bool WaitForScreen(const std::string& text) const {
        for (int i = 0; i < 600; ++i) {
            if (Screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string m_tmux;
    bool m_started = false;
};

}  // namespace brimble::testing
