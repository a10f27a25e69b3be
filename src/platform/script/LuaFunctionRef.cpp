#include "platform/script/LuaFunctionRef.h"

#include <functional>

#include "platform/script/LuaCore.h"

namespace brimble::script {
namespace detail {

RefSlot::~RefSlot() {
    if (core && core->L) {
        luaL_unref(core->L, LUA_REGISTRYINDEX, ref);
        core->slots.erase(this);
    }
}

LuaFunctionRef TakeFunction(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TFUNCTION) return LuaFunctionRef();
    LuaCore* core = LuaCore::From(L);
    auto slot = std::make_shared<RefSlot>();
    slot->identity = lua_topointer(L, index);
    lua_pushvalue(L, index);
    slot->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    slot->core = core;
    core->slots.insert(slot.get());
    return LuaFunctionRef(std::move(slot));
}

void PushFunction(lua_State* L, const LuaFunctionRef& ref) {
    const RefSlot* slot = ref.m_slot.get();
    if (slot && slot->core && slot->core->L) lua_rawgeti(L, LUA_REGISTRYINDEX, slot->ref);
    else lua_pushnil(L);
}

lua_State* BeginRefCall(const RefSlot* slot, LuaCore** core, int* base) {
    if (!slot) throw LuaError("call through an empty function reference");
    if (!slot->core) {
        throw LuaError(slot->released ? "call through a function reference that has been released"
                                      : "call through a function reference whose Lua state has been closed");
    }
    LuaCore* c = slot->core;
    lua_State* L = c->L;
    lua_checkstack(L, 40);
    *core = c;
    *base = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->tracebackRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, slot->ref);
    return L;
}

CallScope::~CallScope() {
    lua_settop(m_L, m_base);
    if (m_core->depth == 0 && m_core->closePending) {
        m_core->CloseNow();
        if (m_core->deleteWhenClosed) delete m_core;
    }
}

void CallScope::Run(int nargs, int nresults) {
    LuaCore* core = m_core;
    ++core->depth;
    int status = lua_pcall(m_L, nargs, nresults, m_base + 1);
    --core->depth;
    if (status == 0) return;
    std::string message = lua_isstring(m_L, -1) ? lua_tostring(m_L, -1) : "(error object is not a string)";
    std::string traceback;
    if (status == LUA_ERRRUN) traceback.swap(core->lastTraceback);
    core->lastTraceback.clear();
    bool outermost = core->depth == 0;
    if (outermost) core->Report(engine::LogType::Exception, message, traceback);
    throw LuaError(message, std::move(traceback), outermost);
}

void CallScope::BadResult(const ArgError& error) {
    std::string message = "bad result from " + std::string(m_what) + " (" + error.what() + ")";
    bool outermost = m_core->depth == 0;
    if (outermost) m_core->Report(engine::LogType::Error, message);
    throw LuaError(message, {}, outermost);
}

}  // namespace detail

bool LuaFunctionRef::IsValid() const { return m_slot && m_slot->core && m_slot->core->L; }

void LuaFunctionRef::Release() {
    detail::RefSlot* slot = m_slot.get();
    if (!slot || !slot->core) return;
    if (slot->core->L) {
        luaL_unref(slot->core->L, LUA_REGISTRYINDEX, slot->ref);
        slot->core->slots.erase(slot);
    }
    slot->core = nullptr;
    slot->ref = LUA_NOREF;
    slot->released = true;
}

bool LuaFunctionRef::operator==(const LuaFunctionRef& other) const {
    if (m_slot == other.m_slot) return true;
    if (!m_slot || !other.m_slot) return false;
    if (!m_slot->core || m_slot->core != other.m_slot->core) return false;
    return m_slot->identity == other.m_slot->identity;
}

std::size_t LuaFunctionRef::Hash() const {
    return std::hash<const void*>()(m_slot ? m_slot->identity : nullptr);
}

}  // namespace brimble::script
