#include "platform/script/LuaState.h"

#include <stdexcept>

#include "platform/script/LuaCore.h"
#include "platform/script/ObjectBox.h"

namespace brimble::script {
namespace detail {
namespace {

// Only the address matters: as a light userdata it is a registry key that no other code can hit by
// accident.
const char kCoreKey = 0;

// print(...): the arguments through tostring, joined by tabs, as one line of output (ReportPrint).
int Print(lua_State* L) {
    auto* core = static_cast<LuaCore*>(lua_touserdata(L, lua_upvalueindex(1)));
    int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(L, n + 1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (!lua_isstring(L, -1)) return luaL_error(L, "'tostring' must return a string to 'print'");
    }
    return Protect(L, "print", [&] {
        std::string line;
        for (int i = 1; i <= n; ++i) {
            if (i > 1) line += '\t';
            line += ToStringView(L, n + 1 + i);
        }
        core->ReportPrint(line);
        return 0;
    });
}

// IsNull(value): true for nil and for a bound object that has been destroyed.
int IsNull(lua_State* L) {
    int t = lua_type(L, 1);
    bool null = t == LUA_TNIL || t == LUA_TNONE;
    // At yields null for anything but a bound object, so the type test stands for plain values:
    // false and 0 are not null, a missing argument is.
    if (ObjectBox* box = ObjectBox::At(L, 1)) null = !box->Alive();
    lua_pushboolean(L, null);
    return 1;
}

}  // namespace

int TracebackHandler(lua_State* L) {
    auto* core = static_cast<LuaCore*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (!lua_isstring(L, 1)) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_isstring(L, -1)) {
            lua_replace(L, 1);
        } else {
            lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
            lua_replace(L, 1);
        }
    }
    lua_settop(L, 1);
    luaL_traceback(L, L, nullptr, 1);
    try {
        core->lastTraceback = ToStringView(L, -1);
        // An error passed up from a nested call (script, host, script) carries the inner
        // traceback, which already walks these same frames: the trace is printed once, with it.
        const std::string message(ToStringView(L, 1));
        const std::string& trace = core->lastTraceback;
        const auto frames = trace.find('\n');
        if (message.find("\nstack traceback:") != std::string::npos && frames != std::string::npos &&
            message.find(trace.substr(frames + 1)) != std::string::npos)
            core->lastTraceback.clear();
    } catch (...) {}
    lua_pop(L, 1);
    return 1;
}

// Everything a new state gets; run protected, so that a failure is an error, not a panic.
static int SetUpState(lua_State* L) {
    auto* core = static_cast<LuaCore*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    InstallObjectCache(L);
    OpenNativeModules(L);
    InstallNativeStackGuard(L);
    InstallLoader(*core);

    lua_pushlightuserdata(L, core);
    lua_pushcclosure(L, &Print, 1);
    lua_setglobal(L, "print");
    lua_pushcfunction(L, &IsNull);
    lua_setglobal(L, "IsNull");

    lua_pushlightuserdata(L, core);
    lua_pushcclosure(L, &TracebackHandler, 1);
    core->tracebackRef = luaL_ref(L, LUA_REGISTRYINDEX);
    InstallCallEntry(*core);

    InstallBeats(*core);
    return 0;
}

LuaCore::LuaCore(LuaState::Options options)
    : log(std::move(options.Log)),
      loader(options.SearchFolders, std::move(options.DecipherFile)),
      allowBytecode(options.AllowBytecode) {
    L = luaL_newstate();
    if (!L) throw std::runtime_error("cannot create a Lua state");
    // Stored before the setup runs, so that From already finds the core during it.
    lua_pushlightuserdata(L, const_cast<char*>(&kCoreKey));
    lua_pushlightuserdata(L, this);
    lua_rawset(L, LUA_REGISTRYINDEX);
    if (lua_cpcall(L, &SetUpState, this) != 0) {
        // The text belongs to the state, so it is copied before lua_close. The destructor does not
        // run when a constructor throws, hence the closing here.
        std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "unknown error";
        lua_close(L);
        L = nullptr;
        throw std::runtime_error("cannot set up the Lua state: " + error);
    }
}

LuaCore::~LuaCore() { CloseNow(); }

// Works from any coroutine, since all threads of a state share the registry. Gives null when the
// state has no such entry.
LuaCore* LuaCore::From(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kCoreKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* core = static_cast<LuaCore*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return core;
}

void LuaCore::Report(engine::LogType type, const std::string& message, const std::string& traceback) {
    try {
        if (log)
            log(type, message, traceback);
        else
            engine::Log::Write(type, message, traceback);
    } catch (...) {
        // A failing log hook must not turn a report into a crash.
    }
}

void LuaCore::ReportPrint(const std::string& line) {
    try {
        if (log)
            log(engine::LogType::Info, line, {});
        else
            engine::Log::Print(line);
    } catch (...) {}
}

void LuaCore::Close() {
    if (!L) return;
    if (depth > 0) {
        closePending = true;
        return;
    }
    CloseNow();
}

void LuaCore::CloseNow() {
    if (!L) return;
    // References stop working first, so that finalizers run by lua_close cannot reach Lua.
    for (RefSlot* slot : slots) slot->core = nullptr;
    slots.clear();
    // L is cleared before lua_close, so finalizers that ask the core find it closed already.
    lua_State* state = L;
    L = nullptr;
    closePending = false;
    lua_close(state);
    // Freed only after lua_close, because bound functions in the state keep raw pointers to their
    // holders.
    holders.clear();
    classes.clear();
    enums.clear();
}

// A state whose close is pending still counts as open here, unlike in IsOpen.
lua_State* OpenState(LuaCore* core) {
    if (!core->L) throw LuaError("the Lua state has been closed");
    return core->L;
}

void SetGlobalFromTop(LuaCore* core, const std::string& name) { lua_setglobal(core->L, name.c_str()); }
void PushGlobal(LuaCore* core, const std::string& name) { lua_getglobal(core->L, name.c_str()); }

}  // namespace detail

LuaState::LuaState(Options options) : m_core(new detail::LuaCore(std::move(options))) {}

LuaState::~LuaState() {
    if (m_core->depth > 0) {
        // Destroyed from inside a call into Lua: the outermost call closes and frees the core.
        m_core->deleteWhenClosed = true;
        m_core->Close();
    } else {
        delete m_core;
    }
}

void LuaState::Close() { m_core->Close(); }
bool LuaState::IsOpen() const { return m_core->L && !m_core->closePending; }
lua_State* LuaState::Raw() const { return m_core->L; }
detail::LuaCore* LuaState::Core() const { return m_core; }
const ScriptLoader& LuaState::Loader() const { return m_core->loader; }

void LuaState::DoFile(std::string_view modulePath) {
    detail::CallTarget target;
    target.kind = detail::CallTarget::File;
    target.text = modulePath;
    detail::ProtectedCall(m_core, target, {}, 0, {});
}

void LuaState::DoString(std::string_view code, std::string_view chunkName) {
    detail::CallTarget target;
    target.kind = detail::CallTarget::Source;
    target.text = code;
    target.chunkName = chunkName;
    detail::ProtectedCall(m_core, target, {}, 0, {});
}

LuaFunctionRef LuaState::GetFunction(std::string_view qualifiedName) {
    LuaFunctionRef ref;
    // Runs only when the lookup succeeds, with the function on top of the stack; otherwise ref
    // stays empty.
    auto take = [&ref](lua_State* L) { ref = detail::TakeFunction(L, -1); };
    detail::ProtectedLookup(m_core, qualifiedName, detail::StackStep(take));
    return ref;
}

bool LuaState::HasFunction(std::string_view qualifiedName) { return detail::ProtectedLookup(m_core, qualifiedName, {}); }

namespace {

void FireBeat(detail::LuaCore* core, int beat, int nargs, double a, double b) {
    // A beat on a closed or closing state is dropped silently.
    if (!core->L || core->closePending) return;
    detail::CallTarget target;
    target.kind = detail::CallTarget::Beat;
    target.beat = beat;
    auto push = [&](lua_State* L) {
        // Only the first nargs values are pushed: FireFixedUpdateBeat(0.02) has nargs 1, so Lua
        // gets 0.02 and b is ignored.
        if (nargs > 0) lua_pushnumber(L, a);
        if (nargs > 1) lua_pushnumber(L, b);
    };
    detail::ProtectedCall(core, target, detail::StackStep(push), 0, {});
}

}  // namespace

void LuaState::FireUpdateBeat(double deltaTime, double unscaledDeltaTime) {
    FireBeat(m_core, 0, 2, deltaTime, unscaledDeltaTime);
}
void LuaState::FireLateUpdateBeat() { FireBeat(m_core, 1, 0, 0, 0); }
void LuaState::FireFixedUpdateBeat(double fixedDeltaTime) { FireBeat(m_core, 2, 1, fixedDeltaTime, 0); }

StaticClassBinder LuaState::StaticClass(const std::string& name, std::string_view doc) {
    // Called for its check alone: it throws LuaError on a closed state before a binder exists.
    detail::OpenState(m_core);
    return StaticClassBinder(m_core, name, nullptr, doc);
}

EnumBinder LuaState::Enum(const std::string& name, std::string_view doc) {
    detail::OpenState(m_core);
    return EnumBinder(m_core, name, doc);
}

const std::vector<ApiEntry>& LuaState::Api() const { return m_core->api; }

void LuaState::DocumentGlobal(const std::string& name, std::string_view doc) {
    ApiEntry entry;
    entry.kind = ApiEntry::Kind::GlobalFunction;
    entry.name = name;
    entry.raw = true;
    entry.doc = std::string(doc);
    m_core->api.push_back(std::move(entry));
}

std::string CheckSyntax(std::string_view code, std::string_view chunkName) {
    lua_State* L = luaL_newstate();
    if (!L) return "out of memory";
    // The "@" marks the name as a file name, so messages start with "lua/Main.lua:3:" instead of a
    // quoted piece of the source.
    const std::string name = "@" + std::string(chunkName);
    std::string error;
    if (luaL_loadbuffer(L, code.data(), code.size(), name.c_str()) != 0) {
        const char* message = lua_tostring(L, -1);
        error = message ? message : "cannot be compiled";
    }
    lua_close(L);
    return error;
}

void LuaState::CollectGarbage() {
    if (!m_core->L) return;
    detail::CallTarget target;
    target.kind = detail::CallTarget::Collect;
    detail::ProtectedCall(m_core, target, {}, 0, {});
}

double LuaState::MemoryKB() const {
    if (!m_core->L) return 0;
    // The first count is whole kilobytes, the second the remaining bytes: 300 and 512 give 300.5.
    return lua_gc(m_core->L, LUA_GCCOUNT, 0) + lua_gc(m_core->L, LUA_GCCOUNTB, 0) / 1024.0;
}

// Zero after closing, as CloseNow empties the slots.
std::size_t LuaState::LiveFunctionRefs() const { return m_core->slots.size(); }

}  // namespace brimble::script
