// Mutation runs over the protocol modules' decode and load functions: seeds of real data
// (descriptor sets and encoded messages), then inputs made from them by flipping, inserting,
// deleting and splicing bytes with a fixed random sequence. Every call is protected; the test
// passes when no input crashes or trips the sanitizers and the state still works afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/script/LuaState.h"

namespace brimble::script::test {
namespace {

constexpr int kInputs = 20000;

std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(BRIMBLE_PB_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A small xorshift generator: the same inputs on every run.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }
};

std::string Mutate(Random& r, const std::vector<std::string>& seeds) {
    std::string s = seeds[r.Below(seeds.size())];
    int edits = 1 + static_cast<int>(r.Below(4));
    for (int i = 0; i < edits; ++i) {
        size_t at = r.Below(s.size() + 1);
        switch (r.Below(5)) {
            case 0: if (at < s.size()) s[at] = static_cast<char>(r.Next()); break;
            case 1: s.insert(at, 1, static_cast<char>(r.Next())); break;
            case 2: if (at < s.size()) s.erase(at, 1 + r.Below(8)); break;
            case 3: s.resize(at); break;
            default: {
                const std::string& other = seeds[r.Below(seeds.size())];
                size_t from = r.Below(other.size() + 1);
                s.insert(at, other.substr(from, r.Below(32)));
            }
        }
    }
    return s;
}

// Runs `kInputs` inputs through the Lua function Fuzz(data) defined by `script`, then `check`.
void RunMutations(const std::string& script, const std::vector<std::string>& seeds, const std::string& check) {
    LuaState lua(LuaState::Options{});
    lua.SetGlobal("GAME2", ReadFixture("pb_game2.pb"));
    lua.SetGlobal("GAME3", ReadFixture("pb_game3.pb"));
    lua.SetGlobal("BOOK", ReadFixture("pbc_book.pb"));
    lua.SetGlobal("PROTOBUF_LUA",
                  [] {
                      std::ifstream in(std::string(BRIMBLE_SOURCE_DIR) + "/tests/platform/script/lua/protobuf.lua");
                      std::stringstream s;
                      s << in.rdbuf();
                      return s.str();
                  }());
    lua.DoString(script);
    LuaFunctionRef fuzz = lua.GetFunction("Fuzz");
    Random random;
    for (const auto& seed : seeds) fuzz.Call<void>(seed);
    for (int i = 0; i < kInputs; ++i) fuzz.Call<void>(Mutate(random, seeds));
    lua.DoString(check);
}

TEST(ProtocolFuzz, PbDecodeLoadAndSliceSurviveMutatedInput) {
    RunMutations(R"(
        pb = require("pb")
        local slice, buffer = require("pb.slice"), require("pb.buffer")
        assert(pb.load(GAME2)); assert(pb.load(GAME3))
        pb.option("enable_hooks")
        pb.hook("game.Phone", function(t) t.seen = true end)
        function Fuzz(data)
          pcall(pb.decode, "game.Player", data)
          pcall(pb.decode, "game3.Match", data)
          pcall(pb.decode, "game.Node", data)
          pcall(pb.unpack, "game.Player", data)
          pcall(pb.unpack, "game3.Match", data)
          local s = slice.new(data)
          pcall(s.enter, s)
          pcall(s.unpack, s, "vsqdtfFiujIUJxyXYbc", 2)
          pcall(slice.unpack, data, "svv@*v", 1)
          pcall(pb.decode, "game.Player", s)
          -- Loading goes to a state of its own, so the fixtures above stay as they were.
          local st = pb.state(nil)
          pcall(pb.load, data)
          for name in pb.types() do pcall(pb.decode, name, data) end
          pb.state(st)
        end
    )",
        [] {
            std::vector<std::string> seeds = {ReadFixture("pb_game2.pb"), ReadFixture("pb_game3.pb"),
                                              std::string("\x0a\x01\x41\x10\x05\x22\x02\x0a\x00\x2a\x02\x01\x02\x3a\x03\x0a\x01\x61", 18),
                                              std::string("\x12\x03\x01\x02\x03\x5a\x04\x0a\x00\x12\x00\x3a\x02\x08\x01", 15)};
            return seeds;
        }(),
        R"(assert(pb.decode("game.Player", pb.encode("game.Player", { level = 3 })).level == 3))");
}

TEST(ProtocolFuzz, ProtobufCRegisterDecodeAndPatternsSurviveMutatedInput) {
    RunMutations(R"(
        package.preload["protobuf"] = assert(loadstring(PROTOBUF_LUA))
        protobuf = require("protobuf")
        c = require("protobuf.c")
        protobuf.register(BOOK)
        local env = protobuf.env
        local other = c._env_new()
        otherCollector = c._gc(other)
        function Fuzz(data)
          local m = protobuf.decode("book.Person", data)
          if m then pcall(protobuf.extract, m) end
          pcall(protobuf.decode, "book.AddressBook", data)
          local r = c._rmessage_new(env, "book.Person", data)
          if r then
            c._rmessage_string(r, "name", 0); c._rmessage_integer(r, "test", 3); c._rmessage_real(r, "floats", 1)
            c._rmessage_message(r, "phone", 2); c._rmessage_size(r, "phone")
            c._rmessage_delete(r)
          end
          pcall(protobuf.unpack, "book.Person name id test phone profile f32 f64", data)
          pcall(c._env_register, other, data)
          c._last_error(other)
        end
    )",
        {ReadFixture("pbc_book.pb"),
         std::string("\x0a\x05\x41\x6c\x69\x63\x65\x10\x7b\x22\x05\x0a\x01\x31\x10\x02\x2a\x02\x01\x02\x3d\x01\x00\x00\x00", 25)},
        R"(assert(protobuf.decode("book.Person", protobuf.encode("book.Person", { name = "x", id = 2 })).id == 2))");
}

}  // namespace
}  // namespace brimble::script::test
