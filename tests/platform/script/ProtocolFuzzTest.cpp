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
            case 0:
                if (at < s.size()) s[at] = static_cast<char>(r.Next());
                break;
            case 1: s.insert(at, 1, static_cast<char>(r.Next())); break;
            case 2:
                if (at < s.size()) s.erase(at, 1 + r.Below(8));
                break;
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

std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(BRIMBLE_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the seeds and `kInputs` mutations of them through the Lua function `entry` of
// fuzz/protocol_fuzz.lua, then checks that both modules still work.
void RunMutations(const char* entry, const std::vector<std::string>& seeds) {
    LuaState lua(LuaState::Options{});
    lua.SetGlobal("GAME2", ReadFixture("pb_game2.pb"));
    lua.SetGlobal("GAME3", ReadFixture("pb_game3.pb"));
    lua.SetGlobal("BOOK", ReadFixture("pbc_book.pb"));
    lua.SetGlobal("PROTOBUF_LUA", ReadSource("tests/platform/script/lua/protobuf.lua"));
    lua.DoString(ReadSource("tests/platform/script/fuzz/protocol_fuzz.lua"), "=protocol_fuzz.lua");
    LuaFunctionRef fuzz = lua.GetFunction(entry);
    Random random;
    for (const auto& seed : seeds) fuzz.Call<void>(seed);
    for (int i = 0; i < kInputs; ++i) fuzz.Call<void>(Mutate(random, seeds));
    lua.DoString("Check()");
}

TEST(ProtocolFuzz, PbDecodeLoadAndSliceSurviveMutatedInput) {
    RunMutations("FuzzPb", {ReadFixture("pb_game2.pb"), ReadFixture("pb_game3.pb"),
                            std::string("\x0a\x01\x41\x10\x05\x22\x02\x0a\x00\x2a\x02\x01\x02\x3a\x03\x0a\x01\x61", 18),
                            std::string("\x12\x03\x01\x02\x03\x5a\x04\x0a\x00\x12\x00\x3a\x02\x08\x01", 15)});
}

TEST(ProtocolFuzz, ProtobufCRegisterDecodeAndPatternsSurviveMutatedInput) {
    RunMutations(
        "FuzzProtobufC",
        {ReadFixture("pbc_book.pb"),
         std::string("\x0a\x05\x41\x6c\x69\x63\x65\x10\x7b\x22\x05\x0a\x01\x31\x10\x02\x2a\x02\x01\x02\x3d\x01\x00\x00\x00",
                     25)});
}

}  // namespace
}  // namespace brimble::script::test
