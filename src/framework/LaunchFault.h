#pragma once
// LaunchFault: a fault the launch cannot get past by retrying (a launcher script that cannot
// be deciphered or compiled, a gate answer with no entry for this platform, a gate answer
// that cannot be deciphered or read). The part that meets it reports the cause once, as one
// log line at error level; the terminal shows it under the dialog. When nobody can answer
// (standard input is not a terminal: StopOnFault), the program then quits with ExitStatus
// instead of waiting or retrying. Main thread only.
#include <string>

namespace brimble::LaunchFault {

inline constexpr int ExitStatus = 5;

// Logs "launch stopped: <cause>" for the first cause since Clear (later ones are not
// logged) and, with StopOnFault, asks the engine to quit with ExitStatus after this frame.
void Report(const std::string& cause);
// The last cause reported; empty when there was none.
const std::string& Cause();
void SetStopOnFault(bool stop);
bool StopOnFault();
// Forgets the cause and the attempts (a restart, tests).
void Clear();

// What the launch tried and how it went, for the detail line under the dialog's text: the
// parts that try something for the launch (the resolver's steps, the gate query, the index and
// file requests) note each failure as one short line ("GET http://127.0.0.1:9556/d: Couldn't
// connect to server after 0.0 s", "d+ skipped: no HTTP DNS address is set"). The last few are
// kept; a repeat of the line before is not kept twice.
void NoteAttempt(const std::string& what);
// The attempts noted since the last call, oldest first, joined by "; " (empty when none);
// the dialog takes them when it shows, so a later dialog shows only its own.
std::string TakeAttempts();

}  // namespace brimble::LaunchFault
