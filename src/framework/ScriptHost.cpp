#include "framework/ScriptHost.h"

#include <cxxabi.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>

#include "platform/engine/Log.h"
#include "platform/script/LuaError.h"
#include "platform/script/RunningCall.h"

namespace brimble {

void NativeScriptFunction::Call(const ScriptArgs& args) {
    if (!m_fn) throw std::logic_error("script function called after it was released");
    m_fn(args);
}

namespace {

std::map<std::string, int>& MissingCounts() {
    static std::map<std::string, int> counts;
    return counts;
}

std::string& LastErrorSlot() {
    static std::string last;
    return last;
}

void NoteMissing(const ScriptFunctionMissing& e) {
    const std::string name = e.Module() + "." + e.Function();
    int& count = MissingCounts()[name];
    // The first miss sees 0, logs and leaves 1; a third miss leaves 3 with still one log line.
    if (count++ == 0) {
        if (ScriptCall::IsOptionalHook(e.Module(), e.Function()))
            engine::Log::Info("the scripts define no " + name + ": an optional hook, not called");
        else
            engine::Log::Error(std::string(e.what()) + " (module " + e.Module() + ", function " + e.Function() +
                               "); further calls are counted, not logged");
    }
    // Set on every miss, including the unlogged ones and those of optional hooks.
    LastErrorSlot() = e.what();
}

}  // namespace

bool ScriptCall::Run(const std::string& what, const std::function<void()>& body) {
    // The entry point a watchdog names, for the call the body makes; gone once it has run.
    script::RunningCall::NameNext(what);
    struct Unname {
        ~Unname() { script::RunningCall::NameNext({}); }
    } unname;
    try {
        body();
        return true;
    } catch (const ScriptFunctionMissing& e) {
        NoteMissing(e);
    } catch (const script::LuaError& e) {
        if (!e.Logged()) engine::Log::Exception(what + ": " + e.what(), e.Traceback());
        LastErrorSlot() = e.what();
    } catch (const std::exception& e) {
        engine::Log::Exception(what + ": " + e.what());
        LastErrorSlot() = e.what();
    } catch (...) {
        // A Lua error unwinding through host code belongs to the protected call around it.
        if (abi::__cxa_current_exception_type() == nullptr) throw;
        engine::Log::Exception(what + ": unknown exception");
        LastErrorSlot() = "unknown exception";
    }
    return false;
}

bool ScriptCall::ByName(IScriptHost* host, const std::string& module, const std::string& function, const ScriptArgs& args) {
    const std::string name = module + "." + function;
    if (!host) {
        engine::Log::Error("cannot call " + name + ": there is no script host");
        LastErrorSlot() = "there is no script host";
        return false;
    }
    return Run(name, [&] { host->CallFunction(module, function, args); });
}

bool ScriptCall::Stored(const ScriptFunction& function, const std::string& what, const ScriptArgs& args) {
    // Returns without logging and leaves LastError as it was, so false alone does not mean that a
    // new error text exists.
    if (!function || function->Released()) return false;
    ScriptFunction keep = function;  // alive for the call, even if the call clears its slot
    return Run(what, [&] { keep->Call(args); });
}

int ScriptCall::MissingCount(const std::string& module, const std::string& function) {
    // Looked up with find, since operator[] would add a zero entry for each name asked about.
    auto it = MissingCounts().find(module + "." + function);
    return it == MissingCounts().end() ? 0 : it->second;
}

// Only the counts are cleared; LastError keeps its text across script states.
void ScriptCall::ResetCounts() { MissingCounts().clear(); }

bool ScriptCall::IsOptionalHook(const std::string& module, const std::string& function) {
    // A game that leaves these out is complete: it may run its frames from the beat events,
    // keep no state to save at pause or quit, or start its game from the launcher itself.
    static const char* const kHooks[] = {"Launcher.Update", "Launcher.OnLaunchFinished", "Game.Update",
                                         "Game.OnApplicationPause", "Game.OnApplicationQuit"};
    const std::string name = module + "." + function;
    // A std::string compared with a C string compares characters, not pointers, so the whole name
    // must match, case included.
    return std::any_of(std::begin(kHooks), std::end(kHooks), [&](const char* hook) { return name == hook; });
}

const std::string& ScriptCall::LastError() { return LastErrorSlot(); }

}  // namespace brimble
