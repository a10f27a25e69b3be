#pragma once
// LuaState: one Lua state of the host, with everything the scripts expect around it.
//
// What it promises, from creation to Close():
//   - The standard libraries (with bit, jit, ffi) are open; ffi is loaded and stays alive until
//     Close() even when a script drops it from package.loaded, and requiring it again gives
//     the same module. Scripts see no file of the
//     system's Lua paths: package.path and package.cpath are empty, and `require` finds a
//     module only in package.preload / package.loaded or through the loader.
//   - The loader (ScriptLoader) is behind require, dofile and loadfile: every script file is
//     found under the search folders, read whole, deciphered by the given function and loaded
//     with its module path as chunk name ("@Launcher/Launcher.lua"), so tracebacks name the
//     script. Only text chunks are accepted unless AllowBytecode is set.
//   - Native modules: cjson and cjson.safe are already loaded under those names; lpeg,
//     socket.core and pb are in package.preload; bit is built in; requiring sproto.core or
//     protobuf.c fails with an error saying the module is not available in this host.
//   - The beat events UpdateBeat, LateUpdateBeat and FixedUpdateBeat are globals; scripts
//     subscribe with UpdateBeat:Add(func, self) and unsubscribe with UpdateBeat:Remove(func,
//     self). FireUpdateBeat and friends call the subscribers in subscription order; an error in
//     one subscriber is logged with its traceback and the others still run.
//   - print() writes to the log hook at information level.
//   - A script error in any call made from C++ (DoFile, DoString, Call, LuaFunctionRef::Call)
//     goes to the log hook as an exception with the Lua traceback, and is then thrown as
//     LuaError (see LuaError.h for nested calls). Every such call, the beat events and
//     CollectGarbage run inside one protected call, so an error raised by a finalizer is an
//     error of that call and the stack is always back where it was. At most kMaxCallDepth
//     calls from C++ nest; the next one fails with the Lua error "stack overflow ...".
//   - Close() ends the state: references made from it stop working (calling one is an error),
//     Lua-owned objects are destroyed. Closing during a call into Lua is deferred until the
//     outermost call has returned.
// Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Log.h"
#include "platform/script/LuaBinder.h"
#include "platform/script/LuaFunctionRef.h"
#include "platform/script/ScriptLoader.h"

struct lua_State;

namespace brimble::script {

class LuaState {
public:
    using Decipher = ScriptLoader::Decipher;
    // Where the state's log lines go: print() output at Info, script errors at Exception
    // (with the traceback), and the layer's own complaints at Error. Without a hook they go
    // to engine::Log, print() output through Log::Print (standard output).
    using LogHook = std::function<void(engine::LogType type, const std::string& message, const std::string& traceback)>;

    struct Options {
        std::vector<std::string> SearchFolders;  // in search order
        Decipher DecipherFile;                   // file bytes + path -> script text; may throw
        LogHook Log;                             // defaults to brimble::engine::Log
        bool AllowBytecode = false;              // accept precompiled chunks from files
    };

    explicit LuaState(Options options);
    ~LuaState();
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    void Close();
    bool IsOpen() const;

    // ---- running scripts ----

    // Runs the script file named by a module path ("Main.lua", "Launcher/Launcher").
    void DoFile(std::string_view modulePath);
    // Runs a piece of source text (tools and tests; script files go through DoFile).
    void DoString(std::string_view code, std::string_view chunkName = "=(host)");
    const ScriptLoader& Loader() const;

    // The function `module.function` ("Launcher.OnInitOK", also deeper: "A.B.F"), looked up
    // from the globals; an empty reference when it does not exist. Keep the reference to
    // call the same function every frame.
    LuaFunctionRef GetFunction(std::string_view qualifiedName);
    bool HasFunction(std::string_view qualifiedName);
    // Calls `module.function` with the arguments; a missing function throws LuaFunctionMissing
    // (not logged).
    template <class R = void, class... A>
    R Call(std::string_view qualifiedName, A&&... args);

    // ---- per-frame events ----

    void FireUpdateBeat(double deltaTime, double unscaledDeltaTime);
    void FireLateUpdateBeat();
    void FireFixedUpdateBeat(double fixedDeltaTime);

    // ---- exposing the host ----

    // The doc line of a class or table is optional; every member needs one (LuaBinder.h).
    StaticClassBinder StaticClass(const std::string& name, std::string_view doc = {});
    template <class T>
    ClassBinder<T> Class(const std::string& name, std::string_view doc = {}) {
        return ClassBinder<T>(Core(), name, doc);
    }
    EnumBinder Enum(const std::string& name, std::string_view doc = {});
    template <class F>
    void Function(const std::string& name, F f, std::string_view doc = {});
    // Records a global the state installs another way (the layer itself, or a piece of Lua run
    // by a binding) for the reference: `doc` gives its arguments and result.
    void DocumentGlobal(const std::string& name, std::string_view doc);
    // Everything exposed so far, in binding order.
    const std::vector<ApiEntry>& Api() const;

    template <class T>
    void SetGlobal(const std::string& name, T&& value);
    template <class T>
    T GetGlobal(const std::string& name);

    // ---- housekeeping ----

    void CollectGarbage();
    // Kilobytes in use by Lua.
    double MemoryKB() const;
    // Function references made from this state that are not released yet (leak checks).
    std::size_t LiveFunctionRefs() const;

    // The raw state, for code that must use the Lua API itself (native modules). Null after
    // Close().
    lua_State* Raw() const;
    detail::LuaCore* Core() const;

private:
    detail::LuaCore* m_core;
};

// Compiles Lua source without running it: empty when it compiles, else LuaJIT's message,
// which names the chunk and the line ("lua/Main.lua:3: '=' expected near 'end'").
std::string CheckSyntax(std::string_view code, std::string_view chunkName);

namespace detail {
lua_State* OpenState(LuaCore* core);
void SetGlobalFromTop(LuaCore* core, const std::string& name);
void PushGlobal(LuaCore* core, const std::string& name);
}  // namespace detail

template <class R, class... A>
R LuaState::Call(std::string_view qualifiedName, A&&... args) {
    detail::CallTarget target;
    target.kind = detail::CallTarget::Named;
    target.text = qualifiedName;
    return detail::CallWith<R>(m_core, target, std::forward<A>(args)...);
}

template <class F>
void LuaState::Function(const std::string& name, F f, std::string_view doc) {
    auto holder = std::make_unique<detail::FunctionHolder<F, false>>(std::move(f));
    holder->name = name;
    auto* kept = detail::Keep(m_core, std::move(holder));
    detail::AddGlobalFunction(m_core, name, &detail::Trampoline<detail::FunctionHolder<F, false>>, kept);
    // Names starting with "__" are the host's own helpers, taken away before any script runs.
    if (name.rfind("__", 0) == 0) return;
    ApiEntry entry;
    entry.kind = ApiEntry::Kind::GlobalFunction;
    entry.name = name;
    entry.doc = std::string(doc);
    entry.types = [] { return detail::Signatures<false, F>::Get(); };
    detail::Record(m_core, std::move(entry));
}

template <class T>
void LuaState::SetGlobal(const std::string& name, T&& value) {
    lua_State* L = detail::OpenState(m_core);
    detail::PushArg(L, std::forward<T>(value));
    detail::SetGlobalFromTop(m_core, name);
}

template <class T>
T LuaState::GetGlobal(const std::string& name) {
    lua_State* L = detail::OpenState(m_core);
    detail::PushGlobal(m_core, name);
    struct Pop {
        lua_State* L;
        ~Pop() { detail::SetTop(L, detail::Top(L) - 1); }
    } pop{L};
    try {
        return detail::GetResult<T>(L, -1);
    } catch (const ArgError& e) {
        throw LuaError("global '" + name + "': " + e.what());
    }
}

}  // namespace brimble::script
