// libFuzzer target for the protocol modules' entry points that read outside bytes: the first
// byte picks pb (decode, unpack, slices, load) or protobuf.c (decode, read messages,
// patterns, register); the rest is the input. The calls are those of protocol_fuzz.lua.
// Run it with -detect_leaks=0: LuaJIT's tagged references hide live objects from the leak
// checker (ProtocolFuzzTest checks leaks instead, closing its state before the check).
#include <lua.hpp>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/script/modules/pb/PbModule.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void SetGlobal(lua_State* L, const char* name, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setglobal(L, name);
}

lua_State* State() {
    static lua_State* L = [] {
        namespace d = brimble::script::detail;
        lua_State* s = luaL_newstate();
        luaL_openlibs(s);
        lua_getglobal(s, "package");
        lua_getfield(s, -1, "preload");
        const luaL_Reg modules[] = {{"pb", &d::OpenPb},
                                    {"pb.slice", &d::pb::OpenSlice},
                                    {"pb.buffer", &d::pb::OpenBuffer},
                                    {"protobuf.c", &d::OpenProtobufC},
                                    {nullptr, nullptr}};
        for (const luaL_Reg* m = modules; m->name; ++m) {
            lua_pushcfunction(s, m->func);
            lua_setfield(s, -2, m->name);
        }
        lua_pop(s, 2);
        SetGlobal(s, "GAME2", Read(std::string(BRIMBLE_PB_FIXTURES) + "/pb_game2.pb"));
        SetGlobal(s, "GAME3", Read(std::string(BRIMBLE_PB_FIXTURES) + "/pb_game3.pb"));
        SetGlobal(s, "BOOK", Read(std::string(BRIMBLE_PB_FIXTURES) + "/pbc_book.pb"));
        SetGlobal(s, "PROTOBUF_LUA", Read(std::string(BRIMBLE_SOURCE_DIR) + "/tests/platform/script/lua/protobuf.lua"));
        if (luaL_dofile(s, BRIMBLE_SOURCE_DIR "/tests/platform/script/fuzz/protocol_fuzz.lua")) std::abort();
        std::atexit([] { lua_close(State()); });  // frees the modules' state before the leak check
        return s;
    }();
    return L;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    lua_State* L = State();
    lua_getglobal(L, data[0] % 2 ? "FuzzProtobufC" : "FuzzPb");
    lua_pushlstring(L, reinterpret_cast<const char*>(data + 1), size - 1);
    if (lua_pcall(L, 1, 0, 0)) std::abort();  // every call inside is protected
    lua_gc(L, LUA_GCSTEP, 0);
    return 0;
}
