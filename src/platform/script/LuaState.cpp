#include "platform/script/LuaState.h"

#include <stdexcept>

#include "platform/script/LuaCore.h"
#include "platform/script/ObjectBox.h"

namespace brimble::script {
namespace detail {
namespace {

const char kCoreKey = 0;

// print(...): the arguments through tostring, joined by tabs, to the log at information level.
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
        core->Report(engine::LogType::Info, line);
        return 0;
    });
}

// IsNull(value): true for nil and for a bound object that has been destroyed.
int IsNull(lua_State* L) {
    int t = lua_type(L, 1);
    bool null = t == LUA_TNIL || t == LUA_TNONE;
    if (ObjectBox* box = ObjectBox::At(L, 1)) null = !box->Alive();
    lua_pushboolean(L, null);
    return 1;
}

// Looks up "A.B.F" from the globals: pushes the value, or nil when a step is missing.
int Resolve(lua_State* L) {
    size_t size = 0;
    const char* name = luaL_checklstring(L, 1, &size);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    size_t start = 0;
    while (start <= size) {
        size_t end = start;
        while (end < size && name[end] != '.') ++end;
        int t = lua_type(L, -1);
        if (t != LUA_TTABLE && t != LUA_TUSERDATA) {
            lua_pushnil(L);
            return 1;
        }
        lua_pushlstring(L, name + start, end - start);
        lua_gettable(L, -2);
        lua_remove(L, -2);
        start = end + 1;
    }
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
    } catch (...) {
    }
    lua_pop(L, 1);
    return 1;
}

// Everything a new state gets; run protected, so that a failure is an error, not a panic.
static int SetUpState(lua_State* L) {
    auto* core = static_cast<LuaCore*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    InstallObjectCache(L);
    OpenNativeModules(L);
    InstallLoader(*core);

    lua_pushlightuserdata(L, core);
    lua_pushcclosure(L, &Print, 1);
    lua_setglobal(L, "print");
    lua_pushcfunction(L, &IsNull);
    lua_setglobal(L, "IsNull");

    lua_pushlightuserdata(L, core);
    lua_pushcclosure(L, &TracebackHandler, 1);
    core->tracebackRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, &Resolve);
    core->resolveRef = luaL_ref(L, LUA_REGISTRYINDEX);

    InstallBeats(*core);
    return 0;
}

LuaCore::LuaCore(LuaState::Options options)
    : log(std::move(options.Log)),
      loader(options.SearchFolders, std::move(options.DecipherFile)),
      allowBytecode(options.AllowBytecode) {
    L = luaL_newstate();
    if (!L) throw std::runtime_error("cannot create a Lua state");
    lua_pushlightuserdata(L, const_cast<char*>(&kCoreKey));
    lua_pushlightuserdata(L, this);
    lua_rawset(L, LUA_REGISTRYINDEX);
    if (lua_cpcall(L, &SetUpState, this) != 0) {
        std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "unknown error";
        lua_close(L);
        L = nullptr;
        throw std::runtime_error("cannot set up the Lua state: " + error);
    }
}

LuaCore::~LuaCore() { CloseNow(); }

LuaCore* LuaCore::From(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kCoreKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* core = static_cast<LuaCore*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return core;
}

void LuaCore::Report(engine::LogType type, const std::string& message, const std::string& traceback) {
    try {
        if (log) log(type, message, traceback);
        else engine::Log::Write(type, message, traceback);
    } catch (...) {
        // A failing log hook must not turn a report into a crash.
    }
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
    lua_State* state = L;
    L = nullptr;
    closePending = false;
    lua_close(state);
    holders.clear();
    classes.clear();
    enums.clear();
}

lua_State* OpenState(LuaCore* core) {
    if (!core->L) throw LuaError("the Lua state has been closed");
    return core->L;
}

void SetGlobalFromTop(LuaCore* core, const std::string& name) { lua_setglobal(core->L, name.c_str()); }
void PushGlobal(LuaCore* core, const std::string& name) { lua_getglobal(core->L, name.c_str()); }

namespace {

// Pushes handler + the value of qualifiedName; returns false (stack back at base) when the
// lookup failed, with the reason.
bool PushNamed(LuaCore* core, std::string_view qualifiedName, int base, std::string& reason) {
    lua_State* L = core->L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->tracebackRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->resolveRef);
    lua_pushlstring(L, qualifiedName.data(), qualifiedName.size());
    if (lua_pcall(L, 1, 1, 0) != 0) {
        reason = lua_isstring(L, -1) ? lua_tostring(L, -1) : "lookup failed";
        lua_settop(L, base);
        return false;
    }
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        reason = lua_isnil(L, -1) ? "" : std::string("it is a ") + luaL_typename(L, -1);
        lua_settop(L, base);
        return false;
    }
    return true;
}

[[noreturn]] void FailOutside(LuaCore* core, const std::string& message) {
    bool outermost = core->depth == 0;
    if (outermost) core->Report(engine::LogType::Error, message);
    throw LuaError(message, {}, outermost);
}

}  // namespace

lua_State* BeginNamedCall(LuaCore* core, std::string_view qualifiedName, int* base) {
    lua_State* L = OpenState(core);
    lua_checkstack(L, 40);
    *base = lua_gettop(L);
    std::string reason;
    if (!PushNamed(core, qualifiedName, *base, reason)) {
        FailOutside(core, "script function '" + std::string(qualifiedName) + "' not found" +
                              (reason.empty() ? "" : " (" + reason + ")"));
    }
    return L;
}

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
    lua_State* L = detail::OpenState(m_core);
    detail::CallScope scope(m_core, L, lua_gettop(L), modulePath);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_core->tracebackRef);
    std::string error;
    if (!detail::LoadScript(*m_core, modulePath, error)) detail::FailOutside(m_core, error);
    scope.Run(0, 0);
}

void LuaState::DoString(std::string_view code, std::string_view chunkName) {
    lua_State* L = detail::OpenState(m_core);
    detail::CallScope scope(m_core, L, lua_gettop(L), chunkName);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_core->tracebackRef);
    std::string name(chunkName);
    if (luaL_loadbuffer(L, code.data(), code.size(), name.c_str()) != 0) {
        std::string error = lua_tostring(L, -1);
        detail::FailOutside(m_core, error);
    }
    scope.Run(0, 0);
}

LuaFunctionRef LuaState::GetFunction(std::string_view qualifiedName) {
    lua_State* L = detail::OpenState(m_core);
    int base = lua_gettop(L);
    std::string reason;
    if (!detail::PushNamed(m_core, qualifiedName, base, reason)) return LuaFunctionRef();
    LuaFunctionRef ref = detail::TakeFunction(L, -1);
    lua_settop(L, base);
    return ref;
}

bool LuaState::HasFunction(std::string_view qualifiedName) {
    lua_State* L = detail::OpenState(m_core);
    int base = lua_gettop(L);
    std::string reason;
    bool found = detail::PushNamed(m_core, qualifiedName, base, reason);
    lua_settop(L, base);
    return found;
}

namespace {

void FireBeat(detail::LuaCore* core, int beat, int nargs, double a, double b) {
    lua_State* L = core->L;
    if (!L || core->closePending) return;
    detail::CallScope scope(core, L, lua_gettop(L), "beat event");
    lua_checkstack(L, 8);
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->tracebackRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->fireRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, core->beatRefs[beat]);
    if (nargs > 0) lua_pushnumber(L, a);
    if (nargs > 1) lua_pushnumber(L, b);
    scope.Run(1 + nargs, 0);
}

}  // namespace

void LuaState::FireUpdateBeat(double deltaTime, double unscaledDeltaTime) { FireBeat(m_core, 0, 2, deltaTime, unscaledDeltaTime); }
void LuaState::FireLateUpdateBeat() { FireBeat(m_core, 1, 0, 0, 0); }
void LuaState::FireFixedUpdateBeat(double fixedDeltaTime) { FireBeat(m_core, 2, 1, fixedDeltaTime, 0); }

StaticClassBinder LuaState::StaticClass(const std::string& name) {
    detail::OpenState(m_core);
    return StaticClassBinder(m_core, name);
}

EnumBinder LuaState::Enum(const std::string& name) {
    detail::OpenState(m_core);
    return EnumBinder(m_core, name);
}

void LuaState::CollectGarbage() {
    if (m_core->L) lua_gc(m_core->L, LUA_GCCOLLECT, 0);
}

double LuaState::MemoryKB() const {
    if (!m_core->L) return 0;
    return lua_gc(m_core->L, LUA_GCCOUNT, 0) + lua_gc(m_core->L, LUA_GCCOUNTB, 0) / 1024.0;
}

std::size_t LuaState::LiveFunctionRefs() const { return m_core->slots.size(); }

}  // namespace brimble::script
