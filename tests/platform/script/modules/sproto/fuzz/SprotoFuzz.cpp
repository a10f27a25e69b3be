// libFuzzer target for the entry points of sproto.core that read outside bytes. The first byte
// picks one: 0 loads the rest as a schema binary (and, if it loads, encodes, decodes and dumps
// nothing but queries it), 1 decodes the rest against a fixed schema with every kind of field,
// 2 unpacks it, 3 packs it and checks that unpacking gives it back zero-padded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SprotoBareState.h"

namespace {

const char* kSetup = R"(
core = require "sproto.core"
sp = core.newproto(require("sprotoparser").parse [[
.E { k 0 : string  v 1 : integer }
.M { i 0 : integer  s 1 : string  b 2 : boolean  a 3 : *integer  t 4 : M  d 5 : double
     sa 6 : *string  ta 7 : *M  ba 8 : *boolean  da 9 : *double  x 10 : integer(2)
     m 11 : *E(k)  p 12 : *E()  bin 13 : binary }
]])
M = core.querytype(sp, "M")
function LoadSchema(bin)
  local s = core.newproto(bin)
  if not s then return end
  for tag = 0, 4 do core.protocol(s, tag) end
  core.deleteproto(s)
end
function Decode(bin) pcall(core.decode, M, bin) end
function Unpack(bin) pcall(core.unpack, bin) end
function PackBack(bin)
  local back = core.unpack(core.pack(bin))
  assert(back == bin .. string.rep("\0", (8 - #bin % 8) % 8), "pack round trip")
end
)";

lua_State* State() {
    static lua_State* L = [] {
        lua_State* s = brimble::script::test::NewSprotoState(BRIMBLE_SOURCE_DIR);
        if (luaL_dostring(s, kSetup)) std::abort();
        // Closed at exit, so the scratch buffers it holds are freed before the leak check.
        std::atexit([] { lua_close(State()); });
        return s;
    }();
    return L;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kEntries[] = {"LoadSchema", "Decode", "Unpack", "PackBack"};
    lua_State* L = State();
    lua_getglobal(L, kEntries[data[0] % 4]);
    lua_pushlstring(L, reinterpret_cast<const char*>(data + 1), size - 1);
    if (lua_pcall(L, 1, 0, 0)) std::abort();  // only the round trip may fail, and it must not
    lua_gc(L, LUA_GCSTEP, 0);
    return 0;
}
