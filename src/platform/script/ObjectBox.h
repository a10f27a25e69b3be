#pragma once
// Private to the script layer: the userdata behind every bound object Lua holds.
#include <cstdint>
#include <memory>

#include "platform/script/LuaStack.h"

namespace brimble::script::detail {

struct ObjectBox {
    static constexpr std::uint64_t kMagic = 0x626f782e62726d62;  // tells our boxes from others' userdata

    // The box at index, or null when the value there is not one of ours.
    static ObjectBox* At(lua_State* L, int index);

    bool Alive() const;
    // The object as a pointer to target (a base class of, or the class of, the box), or null.
    void* As(const ClassInfo& target) const;

    std::uint64_t magic = kMagic;
    const ClassInfo* cls = nullptr;  // the class the object was given to Lua as
    void* object = nullptr;          // pointer to the object as cls
    std::shared_ptr<void> owner;     // set when Lua owns or co-owns the object
    Watch watch;                     // otherwise, how to tell that it is still alive
};

// Metamethods of every instance metatable.
int BoxGc(lua_State* L);
int BoxEq(lua_State* L);
int BoxToString(lua_State* L);
// Makes the weak table that maps object addresses to their boxes, so that pushing the same
// object twice gives the same Lua value.
void InstallObjectCache(lua_State* L);

}  // namespace brimble::script::detail
