#include "framework/LaunchFault.h"

#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"

namespace brimble::LaunchFault {
namespace {
std::string g_cause;
bool g_stop = false;
std::vector<std::string> g_attempts;
constexpr std::size_t kKeptAttempts = 3;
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
void Clear() {
    g_cause.clear();
    g_attempts.clear();
}

void NoteAttempt(const std::string& what) {
    if (what.empty() || (!g_attempts.empty() && g_attempts.back() == what)) return;
    g_attempts.push_back(what);
    if (g_attempts.size() > kKeptAttempts) g_attempts.erase(g_attempts.begin());
}

std::string TakeAttempts() {
    std::string text;
    for (const std::string& a : g_attempts) text += (text.empty() ? "" : "; ") + a;
    g_attempts.clear();
    return text;
}

}  // namespace brimble::LaunchFault
