#include "platform/device/TerminalMode.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

using brimble::device::TerminalMode;

namespace {

// A pseudo terminal: the modes a program sees on its side (the slave).
struct Pty {
    int master = -1, slave = -1;
    Pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    termios Modes() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave, &t), 0);
        return t;
    }
    bool Raw() const {
        const termios t = Modes();
        return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
    }
};

// The same modes as far as a player notices: line mode, echo, signals, reads, input and output.
void ExpectSameModes(const termios& a, const termios& b) {
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cc[VMIN], b.c_cc[VMIN]);
    EXPECT_EQ(a.c_cc[VTIME], b.c_cc[VTIME]);
}

// Standard output sent into a pipe while it lives: what the restore writes there.
struct CapturedStdout {
    int pipeFds[2] = {-1, -1};
    int saved = -1;
    CapturedStdout() {
        EXPECT_EQ(pipe(pipeFds), 0);
        saved = dup(STDOUT_FILENO);
        dup2(pipeFds[1], STDOUT_FILENO);
    }
    ~CapturedStdout() {
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(pipeFds[0]);
        close(pipeFds[1]);
    }
    std::string Take() {
        std::string text;
        char buffer[256];
        for (;;) {
            pollfd p{pipeFds[0], POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
};

}  // namespace

TEST(TerminalMode, RawWhileHeldAndTheModesAsTheyWereAfter) {
    Pty pty;
    const termios before = pty.Modes();
    ASSERT_FALSE(pty.Raw());
    {
        TerminalMode mode(pty.slave);
        EXPECT_TRUE(mode.raw());
        const termios raw = pty.Modes();
        EXPECT_TRUE(pty.Raw());
        EXPECT_TRUE(raw.c_lflag & ISIG) << "Ctrl-C still interrupts";
        EXPECT_EQ(raw.c_cc[VMIN], 0);
        EXPECT_EQ(raw.c_cc[VTIME], 0);

        // One terminal per process: a second holder takes nothing, and going changes nothing.
        Pty other;
        {
            TerminalMode second(other.slave);
            EXPECT_FALSE(second.raw());
            EXPECT_FALSE(other.Raw());
        }
        EXPECT_TRUE(pty.Raw());
    }
    ExpectSameModes(pty.Modes(), before);

    // Taken again after it was given back (the view enabled a second time).
    {
        TerminalMode again(pty.slave);
        EXPECT_TRUE(again.raw());
    }
    ExpectSameModes(pty.Modes(), before);

    // Not a terminal: nothing is taken.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    for (int fd : {fds[0], -1}) {
        TerminalMode none(fd);
        EXPECT_FALSE(none.raw()) << fd;
    }
    close(fds[0]);
    close(fds[1]);
}

// A signal puts the modes back before it reaches the handler that was there before, plain or
// with its details; an ignored signal stays ignored and leaves raw mode on. When the holder
// goes, the earlier handlers are back, but one installed after the holder's stays.
TEST(TerminalMode, SignalsRestoreFirstThenGoOnToTheEarlierHandler) {
    static volatile sig_atomic_t plainCaught = 0, infoCaught = 0, infoSender = -1;
    struct sigaction plain {
    }, withInfo{}, ignore{}, beforeTerm{}, beforeHup{}, beforeInt{};
    plain.sa_handler = [](int) { plainCaught = 1; };
    sigemptyset(&plain.sa_mask);
    withInfo.sa_sigaction = [](int, siginfo_t* info, void*) {
        infoCaught = 1;
        infoSender = info ? info->si_pid : -1;
    };
    withInfo.sa_flags = SA_SIGINFO;
    sigemptyset(&withInfo.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTERM, &plain, &beforeTerm);
    sigaction(SIGHUP, &withInfo, &beforeHup);
    sigaction(SIGINT, &ignore, &beforeInt);

    Pty pty;
    const termios before = pty.Modes();
    auto mode = std::make_unique<TerminalMode>(pty.slave);
    ASSERT_TRUE(mode->raw());

    raise(SIGINT);
    EXPECT_TRUE(pty.Raw()) << "an ignored signal ends nothing: raw mode stays";
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);

    raise(SIGTERM);
    EXPECT_EQ(plainCaught, 1);
    ExpectSameModes(pty.Modes(), before);

    // A stop after that gives nothing back at the resume: the modes stay as they were put back.
    TerminalMode::Suspend();
    TerminalMode::Resume();
    ExpectSameModes(pty.Modes(), before);

    // Held anew, then a signal whose handler wants the details.
    mode.reset();
    mode = std::make_unique<TerminalMode>(pty.slave);
    ASSERT_TRUE(mode->raw());
    raise(SIGHUP);
    EXPECT_EQ(infoCaught, 1);
    EXPECT_EQ(infoSender, getpid());
    ExpectSameModes(pty.Modes(), before);

    // Someone else's handler installed after the holder's stays when the holder goes.
    struct sigaction later {};
    later.sa_handler = [](int) {};
    sigemptyset(&later.sa_mask);
    sigaction(SIGHUP, &later, nullptr);
    mode.reset();
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, plain.sa_handler);
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, later.sa_handler);

    sigaction(SIGTERM, &beforeTerm, nullptr);
    sigaction(SIGHUP, &beforeHup, nullptr);
    sigaction(SIGINT, &beforeInt, nullptr);
}

// Every way the process ends gives the terminal back: an exit, a signal with the default
// action (which still ends it, by that signal), an abort, a crash.
TEST(TerminalMode, EveryEndOfTheProcessGivesTheTerminalBack) {
    struct Case {
        const char* name;
        std::function<void()> end;
        int signal;             // the signal that must end the child; 0: an exit with status 3
        bool sanitizerMayExit;  // a sanitizer's own handler may end it with an exit instead
    };
    const Case cases[] = {
        {"exit", [] { std::exit(3); }, 0, false},         {"SIGTERM", [] { raise(SIGTERM); }, SIGTERM, false},
        {"SIGHUP", [] { raise(SIGHUP); }, SIGHUP, false}, {"SIGQUIT", [] { raise(SIGQUIT); }, SIGQUIT, false},
        {"abort", [] { std::abort(); }, SIGABRT, false},  {"SIGSEGV", [] { raise(SIGSEGV); }, SIGSEGV, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        const termios before = pty.Modes();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            TerminalMode mode(pty.slave);
            if (!mode.raw()) _exit(90);
            c.end();
            _exit(91);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.signal == 0) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 3);
        } else if (!(c.sanitizerMayExit && WIFEXITED(status) && WEXITSTATUS(status) != 90 && WEXITSTATUS(status) != 91)) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
            EXPECT_EQ(WTERMSIG(status), c.signal);
        }
        ExpectSameModes(pty.Modes(), before);
    }
}

// Ctrl-Z: the terminal as it was while stopped (modes and cursor), raw mode and the hidden
// cursor again after the resume; each half is safe twice, and a resume after the holder went
// takes nothing back.
TEST(TerminalMode, AStopGivesTheTerminalBackAndTheResumeTakesItAgain) {
    Pty pty;
    const termios before = pty.Modes();
    CapturedStdout out;
    std::ostringstream stream;
    {
        TerminalMode mode(pty.slave);
        ASSERT_TRUE(mode.raw());
        TerminalMode::HideCursor(stream);
        TerminalMode::HideCursor(stream);
        EXPECT_EQ(stream.str(), "\x1b[?25l");
        EXPECT_TRUE(TerminalMode::CursorHidden());
        const int resumes = TerminalMode::Resumes();

        TerminalMode::Suspend();
        TerminalMode::Suspend();
        ExpectSameModes(pty.Modes(), before);
        EXPECT_FALSE(TerminalMode::CursorHidden());
        EXPECT_EQ(out.Take(), "\x1b[?25h");
        TerminalMode::Resume();
        TerminalMode::Resume();
        EXPECT_TRUE(pty.Raw());
        EXPECT_TRUE(TerminalMode::CursorHidden());
        EXPECT_EQ(out.Take(), "\x1b[?25l");
        EXPECT_EQ(TerminalMode::Resumes(), resumes + 1);

        TerminalMode::ShowCursor(stream);
        EXPECT_EQ(stream.str(), "\x1b[?25l\x1b[?25h");
        TerminalMode::Suspend();
    }
    TerminalMode::Resume();
    ExpectSameModes(pty.Modes(), before);
    EXPECT_FALSE(TerminalMode::CursorHidden());
    EXPECT_EQ(out.Take(), "");
}

// The whole stop, as the shell sees it: stopped with the terminal given back, raw again once
// continued.
TEST(TerminalMode, StopStopsTheProcessWithTheTerminalGivenBack) {
    Pty pty;
    const termios before = pty.Modes();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int result = 0;
        {
            TerminalMode mode(pty.slave);
            if (!mode.raw()) _exit(90);
            TerminalMode::Stop();
            termios t{};
            tcgetattr(pty.slave, &t);
            result = (t.c_lflag & (ICANON | ECHO)) == 0 ? 0 : 92;
        }
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
    ExpectSameModes(pty.Modes(), before);
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "raw again after the resume";
    ExpectSameModes(pty.Modes(), before);  // and given back when the holder went
}
