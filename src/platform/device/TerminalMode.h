#pragma once
// TerminalMode: the text terminal as the host's text front end changes it, and puts back.
//
// An object of it puts a terminal (the descriptor it is given) in raw mode: no echo, no line
// buffering, reads that return at once; signals stay on, so Ctrl-C still interrupts. The
// modes it found are put back when the object goes, at exit (std::exit, a return from main),
// and on a signal that ends the process: SIGINT, SIGTERM, SIGHUP, SIGQUIT and the faults
// (SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL). The signal then goes on to the handler that was
// installed before (or, where there was none, to the default action, which ends the
// process); a signal that was ignored stays ignored and is not watched. When the object goes
// it puts the earlier handlers back, unless someone installed their own after it.
//
// One terminal per process: while an object holds raw mode, a second one takes nothing
// (raw() is false) and changes nothing. The state lives in process globals, so that the
// signal handler (async-signal-safe calls only) can restore it.
//
// The cursor of standard output is part of the same state: HideCursor and ShowCursor write
// the sequences to the caller's stream and record it, so that a restore (at exit, on a
// signal, at a stop) shows the cursor again.
//
// A stop of the process (Ctrl-Z): Stop() gives the terminal back as it was (modes, cursor),
// stops the process, and when it is resumed (fg) puts raw mode and the hidden cursor back.
// Suspend() and Resume() are its two halves; each is safe to call twice, and Resume() after
// the holder has gone takes nothing back. Resumes() counts the resumes, so that a view can
// tell that the shell wrote to the terminal meanwhile.
#include <iosfwd>

namespace brimble::device {

class TerminalMode {
public:
    // Raw mode on `fd` when it is a terminal and no other object holds one; otherwise nothing.
    explicit TerminalMode(int fd);
    ~TerminalMode();
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;

    // Whether this object holds raw mode (now, or again after a resume).
    bool raw() const { return m_holds; }

    static void HideCursor(std::ostream& out);
    static void ShowCursor(std::ostream& out);
    static bool CursorHidden();

    static void Suspend();
    static void Resume();
    static void Stop();
    static int Resumes();

private:
    bool m_holds = false;
};

}  // namespace brimble::device
