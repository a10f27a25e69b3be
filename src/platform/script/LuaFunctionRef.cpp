/*
 * Anchors Lua functions in the registry, where a ref keeps the collector from taking them.
 * TakeFunction creates one slot per reference and enters it in the core's slot set; copies share
 * the slot through a shared_ptr. A null core in the slot marks the reference as dead, and pushing,
 * calling, comparing and releasing all test it first.
 */
#include "platform/script/LuaFunctionRef.h"

#include <functional>

#include "platform/script/LuaCore.h"

namespace brimble::script {
namespace detail {

// Release clears core, so a slot released earlier skips this and its registry ref is not freed
// twice.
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
    // luaL_ref pops the value it stores, so it gets a copy and the caller's stack stays as it was.
    lua_pushvalue(L, index);
    slot->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    slot->core = core;
    core->slots.insert(slot.get());
    return LuaFunctionRef(std::move(slot));
}

void PushFunction(lua_State* L, const LuaFunctionRef& ref) {
    const RefSlot* slot = ref.m_slot.get();
    if (slot && slot->core && slot->core->L)
        lua_rawgeti(L, LUA_REGISTRYINDEX, slot->ref);
    else
        lua_pushnil(L);
}

LuaCore* CoreOfRef(const RefSlot* slot) {
    if (!slot) throw LuaError("call through an empty function reference");
    if (!slot->core) {
        throw LuaError(slot->released ? "call through a function reference that has been released"
                                      : "call through a function reference whose Lua state has been closed");
    }
    return slot->core;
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
    // A dead slot equals only itself: its function may have been collected and the address in
    // identity reused by another.
    if (!m_slot->core || m_slot->core != other.m_slot->core) return false;
    return m_slot->identity == other.m_slot->identity;
}

std::size_t LuaFunctionRef::Hash() const { return std::hash<const void*>()(m_slot ? m_slot->identity : nullptr); }

}  // namespace brimble::script
