#pragma once
// What the host needs of the script host, independent of the Lua layer (so that components
// that call scripts can be tested with a stand-in): start it, run a file by module path,
// call a function by module and function name, close it; and script functions handed to the
// host, which it stores, tests for presence and calls. Texts and byte buffers are both passed
// as strings (Lua strings hold bytes).
#include <cstdint>
#include <functional>
#include <memory>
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

class IScriptHost {
public:
    virtual ~IScriptHost() = default;
    // Registers the search folders, starts the Lua state, runs "Main.lua" and calls its
    // function Main once, then starts the per-frame events.
    virtual void StartMain() = 0;
    // Runs a script file given by module path (for example "Launcher/Launcher").
    virtual void DoFile(const std::string& modulePath) = 0;
    // Calls module.function(args...).
    virtual void CallFunction(const std::string& module, const std::string& function, const ScriptArgs& args) = 0;
    virtual void Close() = 0;
};

}  // namespace brimble
