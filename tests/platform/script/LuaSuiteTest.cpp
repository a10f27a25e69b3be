// Runs the Lua-side suite: every *_test.lua of lua/, enciphered into a temporary data folder
// and loaded through the real loader, against the test bindings.
#include "ScriptFixture.h"

namespace brimble::script::test {
namespace {

class LuaSuite : public ScriptFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(LuaSuite, AllCasesPass) {
    CopySuite();
    // Files the loader must refuse: plain text, another key, a precompiled chunk.
    WriteFile(luaFolder / "pkg/plain.lua", "return 1");
    WriteScript("pkg/foreign.lua", "return 1", "another-key-1234");
    {
        LuaState::Options options;
        LuaState dumper(std::move(options));
        dumper.DoString("Chunk = string.dump(function() return 1 end)");
        WriteScript("pkg/bytecode.lua", dumper.GetGlobal<std::string>("Chunk"));
    }

    LuaState& state = MakeState();
    state.SetGlobal("PB_DESCRIPTOR", std::string(BRIMBLE_PB_DESCRIPTOR));
    state.SetGlobal("PB_FIXTURES", std::string(BRIMBLE_PB_FIXTURES));
    state.SetGlobal("BRIMBLE_SOURCE_DIR", std::string(BRIMBLE_SOURCE_DIR));
    state.SetGlobal("PROTOBUF_INCLUDE", std::string(BRIMBLE_PROTOBUF_INCLUDE));
    state.DoString(std::string("Failures, CaseCount = require('testing').run(require('") + GetParam() + "'))");
    auto failures = state.GetGlobal<std::vector<std::string>>("Failures");
    for (auto& failure : failures) ADD_FAILURE() << failure;
    EXPECT_GT(state.GetGlobal<int>("CaseCount"), 0);
}

INSTANTIATE_TEST_SUITE_P(Lua, LuaSuite,
                         ::testing::Values("binding_test", "refs_test", "loader_test", "modules_test", "pb_test",
                                           "protobuf_c_test", "proto_compiler_test"),
                         [](const auto& suite) { return std::string(suite.param); });

}  // namespace
}  // namespace brimble::script::test
