// Runs the Lua-side sproto suite: the files of lua/ and the shared assertion helper, enciphered
// into a temporary data folder and loaded through the real loader, so `sproto.core` is reached
// the way game scripts reach it.
#include <fstream>
#include <iterator>

#include "ScriptFixture.h"

namespace brimble::script::test {
namespace {

class SprotoSuite : public ScriptFixture {
protected:
    void CopyFolder(const std::filesystem::path& folder) {
        for (auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            WriteScript(entry.path().filename().string(), code);
        }
    }
};

TEST_F(SprotoSuite, AllCasesPass) {
    std::filesystem::path source(BRIMBLE_SOURCE_DIR);
    CopyFolder(source / "tests/platform/script/modules/sproto/lua");
    WriteScript("testing.lua", [&] {
        std::ifstream in(source / "tests/platform/script/lua/testing.lua", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }());
    LuaState& state = MakeState();
    state.DoString("Failures, CaseCount = require('testing').run(require('sproto_test'))");
    auto failures = state.GetGlobal<std::vector<std::string>>("Failures");
    for (auto& failure : failures) ADD_FAILURE() << failure;
    EXPECT_GT(state.GetGlobal<int>("CaseCount"), 0);
}

}  // namespace
}  // namespace brimble::script::test
