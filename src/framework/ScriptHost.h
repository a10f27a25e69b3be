#pragma once
// What the host needs of the script host, independent of the Lua layer (so that components
// that call scripts can be tested with a stand-in): start it, run a file by module path,
// call a function by module and function name, close it; and script functions handed to the
// host, which it stores, tests for presence and calls. Texts and byte buffers are both passed
// as strings (Lua strings hold bytes).
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace brimble {

namespace engine {
class Object;
}

using ScriptValue = std::variant<std::monostate, bool, int64_t, double, std::string, engine::Object*>;
using ScriptArgs = std::vector<ScriptValue>;

// A script function stored by a component. Calling a released function is an error
// (exception), never a crash; errors raised by the script travel to the caller as exceptions
// carrying the script's traceback.
class IScriptFunction {
public:
    virtual ~IScriptFunction() = default;
    virtual void Call(const ScriptArgs& args) = 0;
    virtual void Release() = 0;
    virtual bool Released() const = 0;
};
using ScriptFunction = std::shared_ptr<IScriptFunction>;

// A script function made of a C++ callable (tests, and host-side stand-ins).
class NativeScriptFunction : public IScriptFunction {
public:
    explicit NativeScriptFunction(std::function<void(const ScriptArgs&)> fn) : m_fn(std::move(fn)) {}
    void Call(const ScriptArgs& args) override;
    void Release() override { m_fn = nullptr; }
    bool Released() const override { return !m_fn; }

private:
    std::function<void(const ScriptArgs&)> m_fn;
};

// Thrown by IScriptHost::CallFunction when the scripts define no such function.
class ScriptFunctionMissing : public std::runtime_error {
public:
    ScriptFunctionMissing(const std::string& module, const std::string& function)
        : std::runtime_error("script function " + module + "." + function + " does not exist"),
          m_module(module),
          m_function(function) {}
    const std::string& Module() const { return m_module; }
    const std::string& Function() const { return m_function; }

private:
    std::string m_module;
    std::string m_function;
};

class IScriptHost {
public:
    virtual ~IScriptHost() = default;
    // Registers the search folders, starts the Lua state, runs "Main.lua" and calls its
    // function Main once, then starts the per-frame events.
    virtual void StartMain() = 0;
    // Runs a script file given by module path (for example "Launcher/Launcher").
    virtual void DoFile(const std::string& modulePath) = 0;
    // Calls module.function(args...); throws ScriptFunctionMissing when there is none, and the
    // script's error when it raises. Components call the scripts through ScriptCall instead.
    virtual void CallFunction(const std::string& module, const std::string& function, const ScriptArgs& args) = 0;
    virtual void Close() = 0;
};

// The one guarded path of every call from the host into the scripts: by name, by stored
// function, and any other piece of host code that runs script code (a file, the beat events,
// a callback given to the host). None of them throws; each returns true when the script code
// ran to its end.
// - A missing function is logged once per name and script state, then only counted. A missing
//   optional hook (IsOptionalHook) is an info line ("the scripts define no
//   Game.OnApplicationQuit: an optional hook, not called"), shown with --verbose; any other
//   missing function is an error naming its module and function ("script function
//   Network.OnSocket does not exist (module Network, function OnSocket); further calls are
//   counted, not logged").
// - A raised error is logged once with the script's message and its Lua traceback (the Lua
//   layer has already logged it when no script code ran below the call) and the host goes on.
// - Any other exception from the host code inside the call is logged the same way.
// LastError() keeps the message of the last failure, for callers that show it to the person.
class ScriptCall {
public:
    static bool ByName(IScriptHost* host, const std::string& module, const std::string& function, const ScriptArgs& args);
    // A stored function; an absent or released one is not called (and returns false).
    static bool Stored(const ScriptFunction& function, const std::string& what, const ScriptArgs& args);
    // Runs `body`, which calls into the scripts; `what` names it in the log.
    static bool Run(const std::string& what, const std::function<void()>& body);

    // How often a call by name found no function (the first time included), since the last
    // ResetCounts: the script host resets them when it starts a script state, so a restart
    // logs a missing function again.
    static int MissingCount(const std::string& module, const std::string& function);
    static void ResetCounts();
    // The functions the host calls only when the game defines them: Launcher.Update,
    // Launcher.OnLaunchFinished, Game.Update, Game.OnApplicationPause, Game.OnApplicationQuit.
    static bool IsOptionalHook(const std::string& module, const std::string& function);
    static const std::string& LastError();
};

}  // namespace brimble
