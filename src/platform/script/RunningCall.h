#pragma once
// RunningCall: the outermost call from the host into the scripts that is running now, as a
// thread other than the one running the scripts sees it (a watchdog), and the way to
// interrupt it.
//
// - Every outermost call (ProtectedCall at depth 0) is recorded while it runs: its entry point
//   (the label the caller gave with NameNext, else what the call targets), when it began and
//   a serial number that tells one call from the next.
// - Interrupt asks the running call to end with a Lua error ("interrupted: " + why) at the
//   next point where the runtime runs hooks: an interpreted instruction, a call or a return.
//   Compiled code runs no hooks, so a compiled loop may go on; the caller decides what then.
//   The request ends with the call it was made for; the next call runs unhindered.
// Safe from any thread.
#include <chrono>
#include <cstdint>
#include <string>

struct lua_State;

namespace brimble::script {

class RunningCall {
public:
    struct Snapshot {
        bool running = false;
        std::string entry;
        std::chrono::steady_clock::time_point since;
        std::uint64_t serial = 0;
        bool interrupted = false;  // Interrupt was asked for this call
    };
    static Snapshot Current();
    // False when no call runs, or when `serial` (non-zero) is not the running call's.
    static bool Interrupt(const std::string& why, std::uint64_t serial = 0);
    // The entry point's name for the next outermost call on this thread (ScriptCall's name).
    static void NameNext(const std::string& entry);

    // The script layer's side: around each outermost call.
    static void Begin(lua_State* L, const std::string& target);
    static void End(lua_State* L);
};

}  // namespace brimble::script
