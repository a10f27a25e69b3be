// The search folder and module path rules, and load failures that name the script and file.
#include "ScriptFixture.h"
#include "platform/script/ScriptLoader.h"

namespace brimble::script::test {
namespace {

// Backslashes turn into slashes and a separator at the end is not doubled, so
// "C:\Game\Brimble\Lua\" and the same folder without its last backslash both give
// "C:/Game/Brimble/Lua/?.lua".
TEST(ScriptLoader, SearchFoldersBecomePatterns) {
    struct Case {
        const char* folder;
        const char* pattern;
    } cases[] = {
        {"/data/brimble/lua", "/data/brimble/lua/?.lua"},
        {"/data/brimble/lua/", "/data/brimble/lua/?.lua"},
        {"C:\\Game\\Brimble\\Lua", "C:/Game/Brimble/Lua/?.lua"},
        {"C:\\Game\\Brimble\\Lua\\", "C:/Game/Brimble/Lua/?.lua"},
        {"relative", "relative/?.lua"},
    };
    for (auto& c : cases) EXPECT_EQ(ScriptLoader::MakePattern(c.folder), c.pattern) << c.folder;
}

// One suffix goes, not all of them: "a.lua.lua" keeps its first ".lua". The dot belongs to the
// suffix, so "lua" and "notlua" stay whole.
TEST(ScriptLoader, ModulePathsLoseATrailingLuaOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Launcher/Launcher", "Launcher/Launcher"},
        {"Launcher/Launcher.lua", "Launcher/Launcher"},
        {"Main.lua", "Main"},
        {"lua", "lua"},
        {"a.lua.lua", "a.lua"},
        {"notlua", "notlua"},
    };
    for (auto& c : cases) EXPECT_EQ(ScriptLoader::NormalizeModulePath(c.in), c.out) << c.in;
}

TEST(ScriptLoader, CandidatesFollowTheFolderOrderAndEmptyFoldersAreSkipped) {
    // No decipher function is needed here, because only path rules are checked and no file is
    // opened.
    ScriptLoader loader({"/one", "", "/two/"}, nullptr);
    EXPECT_EQ(loader.Patterns(), (std::vector<std::string>{"/one/?.lua", "/two/?.lua"}));
    // The module path loses its ".lua" before it replaces the question mark; otherwise the
    // candidates would end in ".lua.lua".
    EXPECT_EQ(loader.Candidates("Launcher/Launcher.lua"),
              (std::vector<std::string>{"/one/Launcher/Launcher.lua", "/two/Launcher/Launcher.lua"}));
}

class ScriptLoaderFiles : public ScriptFixture {};

TEST_F(ScriptLoaderFiles, TheFirstFolderWithTheFileWinsAndItsBytesAreDeciphered) {
    auto first = root / "dev1";
    auto second = root / "dev2";
    WriteFile(second / "Launcher/Launcher.lua", "second");
    std::vector<std::string> seen;
    // The callback records each path it is given and marks the bytes, which shows both that it ran
    // and on which file.
    ScriptLoader loader({first.string(), second.string()}, [&](const std::string& bytes, const std::string& path) {
        seen.push_back(path);
        return "deciphered:" + bytes;
    });
    auto script = loader.Load("Launcher/Launcher");
    EXPECT_EQ(script.file, (second / "Launcher/Launcher.lua").string());
    EXPECT_EQ(script.code, "deciphered:second");
    // One entry proves that the folder without the file caused no decipher call, and that the
    // callback got the same path the result reports.
    EXPECT_EQ(seen, std::vector<std::string>{script.file});

    // The same loader is used again after a file appears in the earlier folder, so a remembered
    // search result would fail this check.
    WriteFile(first / "Launcher/Launcher.lua", "first");
    EXPECT_EQ(loader.Load("Launcher/Launcher.lua").code, "deciphered:first");
}

TEST_F(ScriptLoaderFiles, AByteOrderMarkIsDroppedAndAFolderIsNotAFile) {
    // The last hex escape ends at the "r" because that is not a hex digit. Code starting with a
    // letter from a to f would be read as part of the escape.
    WriteFile(luaFolder / "Bom.lua", "\xEF\xBB\xBFreturn 1");
    std::filesystem::create_directories(luaFolder / "Dir.lua");
    ScriptLoader loader({luaFolder.string()}, nullptr);
    EXPECT_EQ(loader.Load("Bom").code, "return 1");
    EXPECT_FALSE(loader.Find("Dir").has_value());
}

TEST_F(ScriptLoaderFiles, FailuresNameTheScriptAndTheFile) {
    WriteFile(luaFolder / "Plain.lua", "return 1");
    // Decipher throws a plain runtime_error for text without its prefix. The test expects the
    // loader to turn that into a ScriptLoadError which keeps the reason at the end.
    ScriptLoader loader({luaFolder.string()},
                        [](const std::string& bytes, const std::string&) { return Decipher(bytes, kKey); });
    std::string file = (luaFolder / "Plain.lua").string();
    try {
        loader.Load("Plain");
        // FAIL leaves the test function at once, so the missing-file half below runs only if this
        // load threw.
        FAIL() << "a plain file loaded";
    } catch (const ScriptLoadError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot load script 'Plain' from '" + file + "': not an enciphered script");
    }
    try {
        loader.Load("Missing");
        FAIL() << "a missing file loaded";
    } catch (const ScriptLoadError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot find script 'Missing' (tried " + (luaFolder / "Missing.lua").string() + ")");
    }
}

}  // namespace
}  // namespace brimble::script::test
