// sproto.core on a bare LuaJIT state, called from Lua as game scripts call it:
//   - encode and decode of a typical game message (30 fields, nested structs, arrays of
//     integers, strings, booleans and structs, a main-index map): messages per second;
//   - decode of a message of about 1 KiB (28 structs of 4 fields): time per decoded field value;
//   - pack and unpack of the typical message.
// Schemas are compiled by the tests' schema parser.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SprotoBareState.h"

namespace {

// Builds all test data once, before any timing. What C++ needs by name is global: the five loop
// functions, the encoded strings and tableFields. The loops call the core functions through
// locals, which spares a table lookup per call, and drop the results, so collecting that garbage
// is part of the figures. crit is declared integer(2), a fixed-point number with two decimals, so
// 12.35 travels as 1235. equip is keyed by each item's id, as its main index requires. tableFields
// is 1 + 4 * 28 = 113: the rows array itself and four values per row.
const char* kSetup = R"(
core = require "sproto.core"
local parser = require "sprotoparser"
local sp = core.newproto(parser.parse [[
.Item { id 0 : integer  count 1 : integer  bound 2 : boolean  name 3 : string }
.Vec { x 0 : double  y 1 : double  z 2 : double }
.Player {
  id 0 : integer  name 1 : string  level 2 : integer  exp 3 : integer  gold 4 : integer
  diamond 5 : integer  vip 6 : integer  online 7 : boolean  guild 8 : string  title 9 : string
  pos 10 : Vec  dir 11 : Vec  hp 12 : integer  mp 13 : integer  attack 14 : integer
  defense 15 : integer  speed 16 : double  crit 17 : integer(2)  skills 18 : *integer
  buffs 19 : *integer  items 20 : *Item  friends 21 : *string  flags 22 : *boolean
  login 23 : integer  logout 24 : integer  server 25 : integer  avatar 26 : string
  sign 27 : string  equip 28 : *Item(id)  session 29 : integer
}
.Row { a 0 : integer  b 1 : integer  c 2 : string  d 3 : boolean }
.Table { rows 0 : *Row }
]])
Player = core.querytype(sp, "Player")
Table = core.querytype(sp, "Table")

local items, equip = {}, {}
for i = 1, 8 do items[i] = { id = 1000 + i, count = i * 3, bound = i % 2 == 0, name = "item" .. i } end
for i = 1, 4 do equip[2000 + i] = { id = 2000 + i, count = 1, bound = true, name = "gear" .. i } end
player = {
  id = 123456789, name = "Brimble Hero", level = 87, exp = 5123456, gold = 998877, diamond = 4321,
  vip = 7, online = true, guild = "Night Owls", title = "Dragon Slayer",
  pos = { x = 101.5, y = -3.25, z = 7.0 }, dir = { x = 0.0, y = 1.0, z = 0.0 },
  hp = 15000, mp = 3200, attack = 870, defense = 640, speed = 6.5, crit = 12.35,
  skills = { 101, 102, 103, 201, 202, 301 }, buffs = { 7, 70000, 9 }, items = items,
  friends = { "alice", "bob", "carol", "dave" }, flags = { true, false, true, true },
  login = 1735084800, logout = 1735088400, server = 12, avatar = "avatar_042.png",
  sign = "See you in the arena", equip = equip, session = 77,
}
playerBytes = core.encode(Player, player)
playerPacked = core.pack(playerBytes)

local rows = {}
for i = 1, 28 do rows[i] = { a = i * 1000, b = -i, c = "row" .. string.format("%05d", i), d = i % 3 == 0 } end
tableBytes = core.encode(Table, { rows = rows })
tableFields = 1 + 4 * #rows

local encode, decode, pack, unpack = core.encode, core.decode, core.pack, core.unpack
function EncodePlayer(n) for _ = 1, n do encode(Player, player) end end
function DecodePlayer(n) for _ = 1, n do decode(Player, playerBytes) end end
function DecodeTable(n) for _ = 1, n do decode(Table, tableBytes) end end
function PackPlayer(n) for _ = 1, n do pack(playerBytes) end end
function UnpackPlayer(n) for _ = 1, n do unpack(playerPacked) end end
)";

// One Lua state shared by all benchmarks, created at the first call and kept until the process
// ends. Without the setup no benchmark can run, so a failure prints Lua's message and exits.
lua_State* State() {
    static lua_State* L = [] {
        lua_State* s = brimble::script::test::NewSprotoState(BRIMBLE_SOURCE_DIR);
        if (luaL_dostring(s, kSetup)) {
            std::fprintf(stderr, "setup failed: %s\n", lua_tostring(s, -1));
            std::exit(1);
        }
        return s;
    }();
    return L;
}

// For a string the length is in bytes. The pop leaves the shared state's stack as it was.
size_t GlobalLength(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    size_t n = lua_objlen(L, -1);
    lua_pop(L, 1);
    return n;
}

// Calls the Lua loop `name` in batches of `batch` calls per benchmark iteration.
void RunLoop(benchmark::State& state, const char* name, int batch) {
    lua_State* L = State();
    for (auto _ : state) {
        // lua_pcall removes the function and its argument from the stack, so both are pushed again
        // in each iteration.
        lua_getglobal(L, name);
        lua_pushinteger(L, batch);
        // No results are asked for, so success leaves the stack empty of this call. On an error
        // the message lies on top; it is read before the pop, since Lua owns the string and may
        // free it afterwards.
        if (lua_pcall(L, 1, 0, 0)) {
            state.SkipWithError(lua_tostring(L, -1));
            lua_pop(L, 1);
            return;
        }
    }
    // Counts messages, not batches, so the items per second are messages per second.
    state.SetItemsProcessed(state.iterations() * batch);
}

// Spreads the cost of entering Lua over 100 codec calls. The time printed per iteration is
// therefore that of 100 messages.
constexpr int kBatch = 100;

void BM_EncodeGameMessage(benchmark::State& state) {
    RunLoop(state, "EncodePlayer", kBatch);
    // The size is read after the timed loop and only tells how large the encoded message is.
    state.counters["bytes"] = static_cast<double>(GlobalLength(State(), "playerBytes"));
}
void BM_DecodeGameMessage(benchmark::State& state) {
    RunLoop(state, "DecodePlayer", kBatch);
    state.counters["bytes"] = static_cast<double>(GlobalLength(State(), "playerBytes"));
}
// Relates the decoding time to the number of values, so that the figure does not depend on how
// many rows the table has.
void BM_Decode1KiBPerField(benchmark::State& state) {
    RunLoop(state, "DecodeTable", kBatch);
    lua_State* L = State();
    lua_getglobal(L, "tableFields");
    double fields = lua_tonumber(L, -1);
    lua_pop(L, 1);
    state.counters["bytes"] = static_cast<double>(GlobalLength(L, "tableBytes"));
    // With 113 fields, one iteration decodes 100 * 113 = 11300 values; if it takes 113
    // microseconds, that makes 10 ns per field.
    state.counters["fields"] = fields;
    // Time per decoded field value.
    state.counters["ns_per_field"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch * fields,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_PackGameMessage(benchmark::State& state) { RunLoop(state, "PackPlayer", kBatch); }
// Works on playerPacked, which the setup made from the same bytes that PackPlayer packs, so the
// two figures belong to one message.
void BM_UnpackGameMessage(benchmark::State& state) { RunLoop(state, "UnpackPlayer", kBatch); }

BENCHMARK(BM_EncodeGameMessage);
BENCHMARK(BM_DecodeGameMessage);
BENCHMARK(BM_Decode1KiBPerField);
BENCHMARK(BM_PackGameMessage);
BENCHMARK(BM_UnpackGameMessage);

}  // namespace

BENCHMARK_MAIN();
