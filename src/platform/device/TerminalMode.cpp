#include "platform/device/TerminalMode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>

namespace brimble::device {

namespace {

constexpr char kHide[] = "\x1b[?25l";
constexpr char kShow[] = "\x1b[?25h";

// Read by the signal handler: flags as sig_atomic_t, the rest written before the flag is set.
volatile sig_atomic_t g_rawActive = 0;     // the terminal is in raw mode: a restore puts g_saved back
volatile sig_atomic_t g_cursorHidden = 0;  // the cursor of standard output is hidden
int g_rawFd = -1;
termios g_saved{};
const TerminalMode* g_holder = nullptr;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
struct sigaction g_previous[kSignalCount];
bool g_watched[kSignalCount] = {};

// Between a suspend and its resume: what the resume takes back.
bool g_suspended = false;
bool g_suspendedRaw = false;
bool g_suspendedCursor = false;
termios g_rawModes{};
int g_resumes = 0;

void WriteAll(const char* text, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Async-signal-safe: tcsetattr and write only.
void RestoreNow() noexcept {
    if (g_rawActive) {
        tcsetattr(g_rawFd, TCSANOW, &g_saved);
        g_rawActive = 0;
    }
    if (g_cursorHidden) {
        WriteAll(kShow, sizeof(kShow) - 1);
        g_cursorHidden = 0;
    }
}

// Restores the terminal, then hands the signal to whoever handled it before; the default
// action is taken by raising the signal again under it (it arrives once this handler returns).
void OnSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    RestoreNow();
    for (int i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] != sig) continue;
        const struct sigaction& previous = g_previous[i];
        if (previous.sa_flags & SA_SIGINFO) {
            if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
        } else if (previous.sa_handler == SIG_DFL) {
            struct sigaction fallback {};
            fallback.sa_handler = SIG_DFL;
            sigemptyset(&fallback.sa_mask);
            sigaction(sig, &fallback, nullptr);
            raise(sig);
        } else if (previous.sa_handler != SIG_IGN) {
            previous.sa_handler(sig);
        }
        break;
    }
    errno = savedErrno;
}

bool IsOurs(const struct sigaction& action) { return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == OnSignal; }

void RestoreAtExit() { RestoreNow(); }

void RegisterAtExit() {
    static bool registered = false;
    if (!registered) registered = std::atexit(RestoreAtExit) == 0;
}

void InstallHandlers() {
    struct sigaction mine {};
    mine.sa_sigaction = OnSignal;
    // On the thread's alternate stack where it has one (a stack overflow), and no other watched
    // signal in the middle of a restore.
    mine.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&mine.sa_mask);
    for (int sig : kSignals) sigaddset(&mine.sa_mask, sig);
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction previous {};
        g_watched[i] = false;
        if (sigaction(kSignals[i], nullptr, &previous) != 0) continue;
        // An ignored signal does not end the process: the terminal stays as it is.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        g_previous[i] = previous;
        g_watched[i] = sigaction(kSignals[i], &mine, nullptr) == 0;
    }
}

// Puts back the earlier handlers, unless someone installed their own after ours.
void RemoveHandlers() {
    for (int i = 0; i < kSignalCount; ++i) {
        if (!g_watched[i]) continue;
        struct sigaction current {};
        if (sigaction(kSignals[i], nullptr, &current) == 0 && IsOurs(current))
            sigaction(kSignals[i], &g_previous[i], nullptr);
        g_watched[i] = false;
    }
}

}  // namespace

TerminalMode::TerminalMode(int fd) {
    if (g_holder || g_suspended || fd < 0 || !isatty(fd) || tcgetattr(fd, &g_saved) != 0) return;
    termios raw = g_saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C still interrupts
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    g_rawFd = fd;
    RegisterAtExit();
    InstallHandlers();
    // Marked first: a signal from here on puts the saved modes back, whether or not raw mode
    // took yet.
    g_rawActive = 1;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        g_rawActive = 0;
        RemoveHandlers();
        return;
    }
    g_holder = this;
    m_holds = true;
}

TerminalMode::~TerminalMode() {
    if (!m_holds || g_holder != this) return;
    RestoreNow();
    RemoveHandlers();
    g_suspendedRaw = false;  // a resume after this takes nothing back
    g_holder = nullptr;
}

void TerminalMode::HideCursor(std::ostream& out) {
    if (g_cursorHidden) return;
    RegisterAtExit();
    out << kHide;
    g_cursorHidden = 1;
}

void TerminalMode::ShowCursor(std::ostream& out) {
    g_suspendedCursor = false;
    if (!g_cursorHidden) return;
    out << kShow;
    g_cursorHidden = 0;
}

bool TerminalMode::CursorHidden() { return g_cursorHidden != 0; }

void TerminalMode::Suspend() {
    if (g_suspended) return;
    g_suspended = true;
    g_suspendedRaw = g_rawActive && tcgetattr(g_rawFd, &g_rawModes) == 0;
    g_suspendedCursor = g_cursorHidden != 0;
    RestoreNow();
}

void TerminalMode::Resume() {
    if (!g_suspended) return;
    g_suspended = false;
    if (g_suspendedRaw && g_holder) {
        g_rawActive = 1;
        if (tcsetattr(g_rawFd, TCSANOW, &g_rawModes) != 0) g_rawActive = 0;
    }
    if (g_suspendedCursor) {
        WriteAll(kHide, sizeof(kHide) - 1);
        g_cursorHidden = 1;
    }
    g_suspendedRaw = g_suspendedCursor = false;
    ++g_resumes;
}

void TerminalMode::Stop() {
    Suspend();
    kill(getpid(), SIGSTOP);
    Resume();
}

int TerminalMode::Resumes() { return g_resumes; }

}  // namespace brimble::device
