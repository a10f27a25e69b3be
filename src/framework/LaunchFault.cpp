#include "framework/LaunchFault.h"

#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"

namespace brimble::LaunchFault {
namespace {
std::string g_cause;
bool g_stop = false;
}  // namespace

void Report(const std::string& cause) {
    // The first cause is the one to tell: what follows from it (a launcher file that cannot
    // load after Main.lua could not) adds nothing.
    if (g_cause.empty()) {
        g_cause = cause;
        engine::Log::Error("launch stopped: " + cause);
    }
    if (g_stop) engine::Engine::Instance().Quit(ExitStatus);
}

const std::string& Cause() { return g_cause; }
void SetStopOnFault(bool stop) { g_stop = stop; }
bool StopOnFault() { return g_stop; }
void Clear() { g_cause.clear(); }

}  // namespace brimble::LaunchFault
