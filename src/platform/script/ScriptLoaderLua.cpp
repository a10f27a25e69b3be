// The loader's Lua face: the package searcher behind require, and dofile and loadfile, all
// reading script files through ScriptLoader.
#include <string>

#include "platform/script/LuaCore.h"

namespace brimble::script::detail {
namespace {

LuaCore* CoreOf(lua_State* L) { return static_cast<LuaCore*>(lua_touserdata(L, lua_upvalueindex(1))); }

// package.loaders entry: require("a.b") looks for the module path "a/b". Returns the chunk,
// or the list of files tried, as Lua's own searchers do.
int Searcher(lua_State* L) {
    LuaCore* core = CoreOf(L);
    return Protect(L, "require", [&] {
        std::string name(LuaStack<std::string_view>::Get(L, 1, ArgSpot{ArgSpot::Argument, 1}));
        std::string modulePath = name;
        for (char& c : modulePath) {
            if (c == '.') c = '/';
        }
        if (!core->loader.Find(modulePath)) {
            std::string tried;
            for (auto& file : core->loader.Candidates(modulePath)) tried += "\n\tno file '" + file + "'";
            PushString(L, tried);
            return 1;
        }
        std::string error;
        if (!LoadScript(*core, modulePath, error)) throw std::runtime_error(error);
        return 1;
    });
}

// dofile(modulePath): loads through the loader and runs; errors propagate.
int DoFile(lua_State* L) {
    LuaCore* core = CoreOf(L);
    Protect(L, "dofile", [&] {
        auto modulePath = LuaStack<std::string_view>::Get(L, 1, ArgSpot{ArgSpot::Argument, 1});
        std::string error;
        if (!LoadScript(*core, modulePath, error)) throw std::runtime_error(error);
        return 1;
    });
    // Called outside Protect: an error in the script long-jumps and must not cross C++ frames
    // with live objects.
    int base = lua_gettop(L) - 1;
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - base;
}

// loadfile(modulePath): the chunk, or nil and the message.
int LoadFile(lua_State* L) {
    LuaCore* core = CoreOf(L);
    return Protect(L, "loadfile", [&] {
        auto modulePath = LuaStack<std::string_view>::Get(L, 1, ArgSpot{ArgSpot::Argument, 1});
        std::string error;
        if (LoadScript(*core, modulePath, error)) return 1;
        PushNil(L);
        PushString(L, error);
        return 2;
    });
}

}  // namespace

bool LoadScript(LuaCore& core, std::string_view modulePath, std::string& error) {
    ScriptLoader::Script script;
    try {
        script = core.loader.Load(modulePath);
    } catch (const ScriptLoadError& e) {
        error = e.what();
        return false;
    }
    std::string chunkName = "@" + script.modulePath + ".lua";
    lua_State* L = core.L;
    // Precompiled chunks are not verified by LuaJIT: a damaged one can crash the process.
    if (!core.allowBytecode && !script.code.empty() && script.code[0] == LUA_SIGNATURE[0]) {
        error =
            "cannot load script '" + script.modulePath + "' from '" + script.file + "': precompiled chunks are not accepted";
        return false;
    }
    if (luaL_loadbufferx(L, script.code.data(), script.code.size(), chunkName.c_str(), core.allowBytecode ? "bt" : "t") !=
        0) {
        error = "cannot load script '" + script.modulePath + "' from '" + script.file + "': " + ToStringView(L, -1).data();
        lua_pop(L, 1);
        return false;
    }
    return true;
}

void InstallLoader(LuaCore& core) {
    lua_State* L = core.L;
    StackGuard guard(L, 0, "InstallLoader");
    lua_getglobal(L, "package");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "path");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    // Keep the preload searcher, replace the path, C path and all-in-one searchers by ours.
    lua_getfield(L, -1, "loaders");
    lua_pushlightuserdata(L, &core);
    lua_pushcclosure(L, &Searcher, 1);
    lua_rawseti(L, -2, 2);
    for (int i = static_cast<int>(lua_objlen(L, -1)); i > 2; --i) {
        lua_pushnil(L);
        lua_rawseti(L, -2, i);
    }
    lua_pop(L, 2);

    lua_pushlightuserdata(L, &core);
    lua_pushcclosure(L, &DoFile, 1);
    lua_setglobal(L, "dofile");
    lua_pushlightuserdata(L, &core);
    lua_pushcclosure(L, &LoadFile, 1);
    lua_setglobal(L, "loadfile");
}

}  // namespace brimble::script::detail
