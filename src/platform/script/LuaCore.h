#pragma once
// Private to the script layer's .cpp files: the data behind one LuaState, with LuaJIT's
// headers. Nothing outside src/platform/script includes this.
#include <lua.hpp>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/script/LuaState.h"
#include "platform/script/ScriptLoader.h"

namespace brimble::script::detail {

// The registration behind a LuaFunctionRef and all its copies.
struct RefSlot {
    LuaCore* core = nullptr;  // null once released or once the state has closed
    int ref = LUA_NOREF;
    const void* identity = nullptr;  // the function object's address, for ==
    bool released = false;
    ~RefSlot();
};

// Registry refs to the Lua tables that make up one bound class.
struct ClassTables {
    int proxy = LUA_NOREF;          // the global table the scripts see
    int functions = LUA_NOREF;      // static functions, found through the proxy
    int staticProps = LUA_NOREF;    // name -> PropertyBase* (light userdata)
    int methods = LUA_NOREF;        // instance methods
    int instanceProps = LUA_NOREF;  // name -> PropertyBase*
    int metatable = LUA_NOREF;      // metatable of the instances
};

class LuaCore {
public:
    explicit LuaCore(LuaState::Options options);
    ~LuaCore();

    static LuaCore* From(lua_State* L);

    // Reports a script error, a print line or a warning through the log hook, every time: how
    // a repeated error is printed is the log's one rule (engine::Log), for every path.
    void Report(engine::LogType type, const std::string& message, const std::string& traceback = {});
    // A print line: to the log hook at Info when one is set, else the game's own output
    // (engine::Log::Print: standard output).
    void ReportPrint(const std::string& line);

    // Closes the Lua state at once, or, when called from inside a call into Lua, as soon as the
    // outermost call has returned.
    void Close();
    void CloseNow();

    lua_State* L = nullptr;
    LuaState::LogHook log;
    ScriptLoader loader;
    bool allowBytecode = false;

    int depth = 0;                  // C++ -> Lua calls in progress
    bool closePending = false;      // Close() was asked for during a call
    bool deleteWhenClosed = false;  // the LuaState went away during a call: the core owns itself
    int tracebackRef = LUA_NOREF;
    std::string lastTraceback;
    int fireRef = LUA_NOREF;  // the beat events' fire function
    int beatRefs[3] = {LUA_NOREF, LUA_NOREF, LUA_NOREF};

    std::unordered_set<RefSlot*> slots;
    std::vector<std::unique_ptr<HolderBase>> holders;
    std::unordered_map<std::string, ClassTables> classes;
    std::unordered_map<std::string, int> enums;  // name -> registry ref of the values table
    int callEntryRef = LUA_NOREF;                // the entry function every call from C++ runs (ProtectedCall)
    std::vector<ApiEntry> api;                   // every exposure, in binding order (ApiReference.h)
};

// Installed by LuaState: the loader (package searcher, dofile, loadfile), the native modules
// and the beat events.
void InstallLoader(LuaCore& core);
// Loads the script named by modulePath and pushes its chunk; on failure pushes nothing and
// returns false with the message in `error`.
bool LoadScript(LuaCore& core, std::string_view modulePath, std::string& error);
void OpenNativeModules(lua_State* L);
// Replaces the library functions that recurse on the native stack without a limit of their
// own (coroutine.resume, coroutine.wrap, string.gsub) with guarded ones: recursion through
// them ends in a Lua error "native stack overflow" (NativeStackGuard.cpp).
void InstallNativeStackGuard(lua_State* L);
int OpenPb(lua_State* L);
void InstallBeats(LuaCore& core);
void InstallCallEntry(LuaCore& core);

// The message handler used for every call from C++: keeps the traceback in core.lastTraceback
// and returns the message as a string.
int TracebackHandler(lua_State* L);

}  // namespace brimble::script::detail
