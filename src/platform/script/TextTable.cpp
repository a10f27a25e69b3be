#include "platform/script/TextTable.h"

#include <lua.hpp>

namespace brimble::script {

TextTable LuaStack<TextTable>::Get(lua_State* L, int i, ArgSpot spot) {
    if (!Is(L, i)) detail::Mismatch(L, i, spot, Name());
    const int table = i < 0 ? lua_gettop(L) + i + 1 : i;
    const int top = lua_gettop(L);
    TextTable out;
    std::string problem;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        // Key at -2, value at -1. lua_tolstring on a number key would change it in place
        // and break lua_next, so types are checked before any conversion.
        if (lua_type(L, -2) != LUA_TSTRING) {
            problem = "key " + detail::Describe(L, -2) + ": string keys expected";
            break;
        }
        const int valueType = lua_type(L, -1);
        std::string key(detail::ToStringView(L, -2));
        if (valueType != LUA_TSTRING && valueType != LUA_TNUMBER) {
            problem = "value of \"" + key + "\": string expected, got " + detail::Describe(L, -1);
            break;
        }
        lua_pushvalue(L, -1);  // convert a copy, leaving the value itself untouched
        out.map[key] = std::string(detail::ToStringView(L, -1));
        lua_pop(L, 2);
    }
    lua_settop(L, top);
    if (!problem.empty()) detail::Fail(spot, problem);
    return out;
}

void LuaStack<TextTable>::Push(lua_State* L, const TextTable& value) {
    lua_createtable(L, 0, static_cast<int>(value.map.size()));
    for (const auto& [k, v] : value.map) {
        lua_pushlstring(L, k.data(), k.size());
        lua_pushlstring(L, v.data(), v.size());
        lua_rawset(L, -3);
    }
}

}  // namespace brimble::script
