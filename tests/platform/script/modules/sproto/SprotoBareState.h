#pragma once
// A bare LuaJIT state with the standard libraries, sproto.core in package.preload and the
// tests' Lua halves (sproto.lua, sprotoparser.lua) on package.path: for the C-level tests, the
// benchmark and the fuzz target, which drive the module without the host around it.
#include <lua.hpp>

extern "C" int luaopen_sproto_core(lua_State* L);

namespace brimble::script::test {

inline lua_State* NewSprotoState(const char* sourceDir) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_getglobal(L, "package");
    lua_pushstring(L, sourceDir);
    lua_pushliteral(L, "/tests/platform/script/modules/sproto/lua/?.lua");
    lua_concat(L, 2);
    lua_setfield(L, -2, "path");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, &luaopen_sproto_core);
    lua_setfield(L, -2, "sproto.core");
    lua_pop(L, 2);
    return L;
}

}  // namespace brimble::script::test
