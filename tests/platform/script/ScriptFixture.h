/*
 * Sets up the disk and script surroundings of a test. SetUp puts the shared settings back and
 * makes an empty folder tree, the write helpers fill it, and MakeState opens a state over it with
 * the test API bound. The state's log callback and the bound functions point back into the
 * fixture, so log and world have to outlive the state.
 */
#pragma once
// A temporary data folder with enciphered scripts, and a LuaState over it whose log lines are
// captured. Scripts are enciphered with the test stand-in cipher under kKey.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestBindings.h"
#include "TestCipher.h"
#include "platform/script/LuaState.h"

namespace brimble::script::test {

// Default key of WriteScript and the one key MakeState deciphers with; a script written under
// another key fails the marker check.
inline constexpr char kKey[] = "k3y-for-tests-16";

struct LogLine {
    engine::LogType type;
    std::string message;
    std::string traceback;
};

class ScriptFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings are process-wide statics, so a value changed by an earlier test would otherwise
        // still be there.
        Settings::Reset();
        // mkdtemp overwrites the six X's in place, hence the writable string, which then holds the
        // real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "brimble-script-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        luaFolder = root / "lua";
        std::filesystem::create_directories(luaFolder);
    }

    void TearDown() override {
        luaState.reset();
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    static void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // Writes a script under the lua folder (or another folder), enciphered under `key`.
    void WriteScript(const std::string& relative, const std::string& code, const std::string& key = kKey,
                     const std::filesystem::path& folder = {}) {
        // An empty folder stands for luaFolder, because a default argument cannot name a
        // non-static member.
        WriteFile((folder.empty() ? luaFolder : folder) / relative, Encipher(code, key));
    }
    // Enciphers every file of the test suite's lua folder into the data folder.
    void CopySuite() {
        std::filesystem::path suite = std::filesystem::path(BRIMBLE_SOURCE_DIR) / "tests/platform/script/lua";
        for (auto& entry : std::filesystem::recursive_directory_iterator(suite)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The path relative to the suite keeps subfolders, so module paths stay the same in
            // the copy.
            WriteScript(std::filesystem::relative(entry.path(), suite).string(), code);
        }
    }

    // A second call replaces the state first and its world after it, while log keeps the earlier
    // lines.
    LuaState& MakeState(std::vector<std::string> folders = {}) {
        if (folders.empty()) folders.push_back(luaFolder.string());
        LuaState::Options options;
        options.SearchFolders = std::move(folders);
        options.DecipherFile = [](const std::string& bytes, const std::string&) { return Decipher(bytes, kKey); };
        options.Log = [this](engine::LogType type, const std::string& message, const std::string& traceback) {
            log.push_back({type, message, traceback});
        };
        luaState = std::make_unique<LuaState>(std::move(options));
        world = std::make_unique<TestWorld>();
        BindTestApi(*luaState, *world);
        return *luaState;
    }

    std::vector<LogLine> LinesOf(engine::LogType type) const {
        std::vector<LogLine> out;
        for (auto& line : log) {
            if (line.type == type) out.push_back(line);
        }
        return out;
    }

    std::filesystem::path root;
    std::filesystem::path luaFolder;
    std::vector<LogLine> log;
    std::unique_ptr<TestWorld> world;
    // Declared last, so it is destroyed first, while the world and log it points to still exist.
    std::unique_ptr<LuaState> luaState;
};

}  // namespace brimble::script::test
