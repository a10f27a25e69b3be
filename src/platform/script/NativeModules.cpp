// The native Lua modules the scripts use, linked into the host. The Debian archives are plain
// C built for the 5.1 API; their headers cannot be included from C++, so their entry points
// are declared here.
#include "platform/script/LuaCore.h"
#include "platform/script/modules/pb/PbModule.h"

extern "C" {
int luaopen_cjson(lua_State* L);
int luaopen_cjson_safe(lua_State* L);
int luaopen_lpeg(lua_State* L);
int luaopen_socket_core(lua_State* L);
int luaopen_sproto_core(lua_State* L);
}

namespace brimble::script::detail {
namespace {

void Preload(lua_State* L, const char* name, lua_CFunction open) {
    lua_pushcfunction(L, open);
    lua_setfield(L, -2, name);
}

// Opens a module now and records it in package.loaded under `name`.
void LoadNow(lua_State* L, int loaded, const char* name, lua_CFunction open) {
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 1);
    lua_setfield(L, loaded, name);
}

constexpr const char* kKeptFfi = "brimble.ffi";

// package.preload.ffi once the module is open: the module kept in the registry.
int KeptFfi(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kKeptFfi);
    return 1;
}

}  // namespace

void OpenNativeModules(lua_State* L) {
    StackGuard guard(L, 0, "OpenNativeModules");
    luaL_openlibs(L);  // the standard libraries, with bit, jit and ffi

    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaded");
    int loaded = lua_gettop(L);
    // ffi is opened now (the runtime only preloads it) and also kept in the registry for the
    // life of the state. The runtime's table of cdata finalizers is reachable only through
    // the module (this LuaJIT does not root it itself), yet lua_close still walks it: a script
    // that drops the module from package.loaded (a test runner or a hot reload restoring it)
    // would let the collector free the table and crash the host at exit. The other modules
    // keep their state in the registry or in their functions' upvalues and need no anchor.
    // Requiring it again after that gives the same module: opening it a second time would
    // start a second table of C types, under which the cdata already made would be misread.
    lua_getfield(L, -2, "preload");
    lua_getfield(L, -1, "ffi");
    lua_pushstring(L, "ffi");
    lua_call(L, 1, 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, loaded, "ffi");
    lua_setfield(L, LUA_REGISTRYINDEX, kKeptFfi);
    lua_pushcfunction(L, &KeptFfi);
    lua_setfield(L, -2, "ffi");
    lua_pop(L, 1);
    LoadNow(L, loaded, "cjson", &luaopen_cjson);
    LoadNow(L, loaded, "cjson.safe", &luaopen_cjson_safe);
    lua_pop(L, 1);

    lua_getfield(L, -1, "preload");
    Preload(L, "lpeg", &luaopen_lpeg);
    Preload(L, "socket.core", &luaopen_socket_core);
    Preload(L, "pb", &OpenPb);
    Preload(L, "sproto.core", &luaopen_sproto_core);
    Preload(L, "pb.io", &pb::OpenIo);
    Preload(L, "pb.conv", &pb::OpenConv);
    Preload(L, "pb.buffer", &pb::OpenBuffer);
    Preload(L, "pb.slice", &pb::OpenSlice);
    Preload(L, "pb.unsafe", &pb::OpenUnsafe);
    Preload(L, "protobuf.c", &OpenProtobufC);
    lua_pop(L, 2);
}

}  // namespace brimble::script::detail
