// The packer on a small game source folder: both indexes, enciphered scripts, bundles, the
// gate answer, the server-side overlay, and the errors for a bad source or settings file.
#include <gtest/gtest.h>

#include <set>

#include "PackFixture.h"
#include "Packer.h"
#include "ToolsTestSupport.h"
#include "codec/DataDecode.h"
#include "platform/bundlewriter/BundleWriter.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/Assets.h"

namespace brimble::tooltest {
namespace {

using tools::PackError;

// Each test gets its own Scratch, a freshly written fixture game and loaded settings from
// PackFixture, so it may spoil the source or change settings before it calls Pack(). Both outputs
// lie under out/, apart from each other and from the source in dir/game, because the packer
// refuses folders that overlap.
class PackerTest : public PackFixture {
protected:
    fs::path content() const { return dir / "out/content"; }
    fs::path server() const { return dir / "out/server"; }
    // Takes the source and settings as they stand at the call. Calling it again packs over the
    // same two output folders, which the repack and bad source tests rely on.
    tools::PackResult Pack() {
        return tools::Pack(source().string(), settings, content().string(), server().string(), BuildBundle);
    }
    // Every file below a folder, by relative path.
    static std::set<std::string> FilesBelow(const fs::path& root) {
        // A set, because directory iteration has no fixed order. Paths are relative with forward
        // slashes, so they compare directly with index paths. Folders are not listed, so an empty
        // one left behind would not show here.
        std::set<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
        return out;
    }
    // Keeps the order and any repeated line of the index, so comparing the result with a vector
    // also checks the sorting.
    static std::vector<std::string> PathsOf(const std::vector<IndexLine>& index) {
        std::vector<std::string> out;
        for (auto& line : index) out.push_back(line.path);
        return out;
    }
};

// Each tree (content, and the server's under the postfix) holds exactly the two indexes and
// the files they list, with the digest and size of the bytes stored; lines sorted by path.
TEST_F(PackerTest, IndexesListEveryStoredFileWithItsDigestAndSize) {
    auto result = Pack();
    const std::vector<std::string> launch = {"lua/Launcher/Launcher.lua", "lua/Main.lua"};
    const std::vector<std::string> gameContent = {"data/a.txt", "data/empty.bin", "lua/Game/Game.lua", "lua/notes.txt",
                                                  "mixed.bnd"};
    // The overlay adds data/new.txt, whose sorted place is index 2: after data/empty.bin and
    // before the lua/ files. It also replaces lua/Game/Game.lua, but that path is in the list
    // already.
    std::vector<std::string> gameServer = gameContent;
    gameServer.insert(gameServer.begin() + 2, "data/new.txt");
    // The result's lists describe the content side, so data/new.txt is not among gameFiles.
    EXPECT_EQ(result.launchFiles, launch);
    EXPECT_EQ(result.gameFiles, gameContent);

    struct Tree {
        fs::path root;
        std::vector<std::string> game;
    };
    // The server tree is read from its res folder, the postfix, and not from server() itself: the
    // gate answer lies outside res and no index lists it.
    for (const Tree& tree : {Tree{content(), gameContent}, Tree{server() / "res", gameServer}}) {
        SCOPED_TRACE(tree.root.string());
        auto launchIndex = ReadIndex(tree.root / "gamelaunchfiles.dat");
        auto gameIndex = ReadIndex(tree.root / "gamefiles.dat");
        EXPECT_EQ(PathsOf(launchIndex), launch);
        EXPECT_EQ(PathsOf(gameIndex), tree.game);

        // The indexes do not list themselves, so their names go in by hand before the listed paths
        // are added.
        std::set<std::string> expected = {"gamelaunchfiles.dat", "gamefiles.dat"};
        for (auto* index : {&launchIndex, &gameIndex}) {
            for (auto& line : *index) {
                SCOPED_TRACE(line.path);
                // Digest and size are taken from the stored bytes. For a script that means the
                // enciphered text, not the source, since a client checks what it downloaded.
                std::string bytes = ReadFile(tree.root / line.path);
                EXPECT_EQ(line.digest, Md5Hex(bytes));
                EXPECT_EQ(line.size, static_cast<long long>(bytes.size()));
                expected.insert(line.path);
            }
        }
        // Nothing else: no temporary names, no scratch folder, no stale files.
        EXPECT_EQ(FilesBelow(tree.root), expected);
    }
    // The loop looked below res only; this covers the whole server folder, so a stray file beside
    // res or Vendrel fails here.
    EXPECT_EQ(
        FilesBelow(server()),
        (std::set<std::string>{"Vendrel/ServerInfo", "res/data/a.txt", "res/data/empty.bin", "res/data/new.txt",
                               "res/gamefiles.dat", "res/gamelaunchfiles.dat", "res/lua/Game/Game.lua",
                               "res/lua/Launcher/Launcher.lua", "res/lua/Main.lua", "res/lua/notes.txt", "res/mixed.bnd"}));
    // The scratch folder is named after the content folder, out/content giving
    // out/.content.pack-scratch. It would lie beside the output and not in it, so FilesBelow would
    // not find it.
    EXPECT_FALSE(fs::exists(dir / "out/.content.pack-scratch"));
}

// Scripts below lua/ are stored as Base64 AES text the host's loader deciphers under the
// script key; everything else is copied byte for byte.
TEST_F(PackerTest, ScriptsAreStoredEncipheredUnderTheScriptKey) {
    Pack();
    const std::string stored = ReadFile(content() / "lua/Main.lua");
    EXPECT_NE(stored, FixtureGame::kMainScript);
    // npos means no character falls outside the Base64 alphabet, so the stored text holds no line
    // breaks either.
    EXPECT_EQ(stored.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(DataDecode::DecryptLuaBuffer(stored, kScriptKey), FixtureGame::kMainScript);
    // The two keys must not be interchangeable: deciphering with the protocol key throws, so a
    // pack that mixed up the keys could not pass both checks.
    EXPECT_ANY_THROW(DataDecode::DecryptLuaBuffer(stored, kProtoKey));

    EXPECT_EQ(ReadFile(content() / "lua/notes.txt"), "not a script\n");  // below lua/, but not a script
    EXPECT_EQ(ReadFile(content() / "data/a.txt"), "alpha\n");
    EXPECT_EQ(ReadFile(content() / "data/empty.bin"), "");
}

// The source is a folder, files/Mixed.bnd, and the output is one file, mixed.bnd. Just the
// bundle's name is lowered; the asset inside is still found as "Tip". Loading through the engine's
// own class checks the format without fixing its bytes.
TEST_F(PackerTest, BundleSourceFolderBecomesALowerCaseBundleTheEngineReads) {
    Pack();
    EXPECT_FALSE(fs::exists(content() / "Mixed.bnd"));
    auto bundle = engine::AssetBundle::LoadFromFile((content() / "mixed.bnd").string());
    // ASSERT and not EXPECT, here and for the child count below, because the lines that follow
    // dereference the pointer or index the list and would crash on a failed check.
    ASSERT_NE(bundle, nullptr);
    auto tip = bundle->LoadAsset<engine::ObjectTemplate>("Tip");
    ASSERT_NE(tip, nullptr);
    ASSERT_EQ(tip->root.children.size(), 1u);
    EXPECT_EQ(tip->root.children[0].name, "Text");
}

// The overlay replaces and adds files on the server side only; every other file is the
// same bytes on both sides, so a first run extracts and then downloads just the overlay.
TEST_F(PackerTest, UpdateOverlayChangesOnlyTheServerSide) {
    auto result = Pack();
    // Holds added and replaced files alike, in path order and without the update/ prefix.
    EXPECT_EQ(result.updatedOnServer, (std::vector<std::string>{"data/new.txt", "lua/Game/Game.lua"}));

    EXPECT_EQ(DataDecode::DecryptLuaBuffer(ReadFile(content() / "lua/Game/Game.lua"), kScriptKey), FixtureGame::kGameScript);
    EXPECT_EQ(DataDecode::DecryptLuaBuffer(ReadFile(server() / "res/lua/Game/Game.lua"), kScriptKey),
              FixtureGame::kGameScriptOnServer);
    EXPECT_FALSE(fs::exists(content() / "data/new.txt"));

    // Works out from the two indexes what a client holding the package would have to download:
    // every served path that is absent from the package or has another digest there.
    std::set<std::string> differing;
    auto packaged = ReadIndex(content() / "gamefiles.dat");
    auto served = ReadIndex(server() / "res/gamefiles.dat");
    for (auto& s : served) {
        auto same = std::find_if(packaged.begin(), packaged.end(), [&](auto& p) { return p.path == s.path; });
        // The end() test must come first, since same may not be dereferenced when the path was not
        // found.
        if (same == packaged.end() || same->digest != s.digest) differing.insert(s.path);
    }
    EXPECT_EQ(differing, (std::set<std::string>{"data/new.txt", "lua/Game/Game.lua"}));
    // The overlay touches no launch file, so the launch indexes must agree byte for byte, order
    // included.
    EXPECT_EQ(ReadFile(content() / "gamelaunchfiles.dat"), ReadFile(server() / "res/gamelaunchfiles.dat"));
}

TEST_F(PackerTest, BuiltInResourcesAreCopiedIntoThePackageOnly) {
    // This replaces the fixture's pack.json as a whole, so the launch list and the postfix are
    // given again; without "res" as postfix the server paths used below would not fit.
    WriteFile(source() / "pack.json",
              R"({"launch": ["lua/Main.lua", "lua/Launcher/"], "postfix": "res", "resources": "res"})");
    // This res is the source folder named by "resources". It has nothing to do with the postfix
    // "res", which names the folder on the server side.
    WriteFile(source() / "res/Sound/bgm.wav", "RIFF....");
    WriteFile(source() / "res/UI/logo.png", "png bytes");
    Pack();
    EXPECT_EQ(ReadFile(content() / "Resources/Sound/bgm.wav"), "RIFF....");
    EXPECT_EQ(ReadFile(content() / "Resources/UI/logo.png"), "png bytes");
    // The copied files are in the package but in neither index, so the comparison of indexes never
    // concerns them.
    for (const char* index : {"gamefiles.dat", "gamelaunchfiles.dat"})
        EXPECT_EQ(ReadFile(content() / index).find("Resources"), std::string::npos) << index;
    EXPECT_FALSE(fs::exists(server() / "res/Resources"));

    // No folder called "none" exists in the source, and a named resources folder that is missing
    // must be an error, not an empty copy.
    WriteFile(source() / "pack.json", R"({"launch": ["lua/Main.lua"], "resources": "none"})");
    try {
        Pack();
        // Reached when Pack() returns normally. Without it a pack that wrongly succeeds would skip
        // the catch block and the test would pass.
        ADD_FAILURE() << "no error";
    } catch (const PackError& e) {
        EXPECT_NE(std::string(e.what()).find("the resources folder"), std::string::npos) << e.what();
    }
}

TEST_F(PackerTest, GateAnswerIsEncipheredUnderTheProtocolKey) {
    Pack();
    const std::string stored = ReadFile(server() / "Vendrel/ServerInfo");
    EXPECT_EQ(stored.find("android"), std::string::npos);
    EXPECT_EQ(DataDecode::DecryptLuaProto(stored, false, kProtoKey), FixtureGame::kGateAnswer);
    // A wrong key gives an empty text here, where DecryptLuaBuffer throws, so this check compares
    // with "" and does not expect an exception.
    EXPECT_EQ(DataDecode::DecryptLuaProto(stored, false, kScriptKey), "");
    EXPECT_FALSE(fs::exists(content() / "Vendrel"));
}

// A second pack publishes both outputs whole: a file gone from the source is gone from them.
TEST_F(PackerTest, RepackDropsFilesGoneFromTheSource) {
    Pack();
    // One file goes from files/ and one from the overlay, so leftovers from either origin would be
    // noticed.
    fs::remove(source() / "files/data/a.txt");
    // Removes the data folder alone: update/ itself has to stay, since a pack without the update
    // folder is an error.
    fs::remove_all(source() / "update/data");
    Pack();
    for (const fs::path& root : {content(), server() / "res"}) {
        EXPECT_FALSE(fs::exists(root / "data/a.txt")) << root;
        EXPECT_FALSE(fs::exists(root / "data/new.txt")) << root;
        auto paths = PathsOf(ReadIndex(root / "gamefiles.dat"));
        // The index is checked as well as the disk, because a stale line would announce a file
        // that is no longer there.
        EXPECT_EQ(std::count(paths.begin(), paths.end(), "data/a.txt"), 0) << root;
    }
}

// A bad source stops the pack with an error naming the fault, and leaves the outputs of the
// previous good pack as they were.
TEST_F(PackerTest, BadSourceIsAClearErrorAndLeavesThePreviousOutput) {
    // spoil damages a fresh copy of the game, and error is a part of the message, so the wording
    // around it may change.
    struct Case {
        const char* name;
        std::function<void(const fs::path& game)> spoil;
        const char* error;
    };
    // Makes a spoil step that overwrites pack.json. The lambda keeps just the pointer, so text
    // must outlive it; string literals do.
    auto packJson = [](const char* text) { return [text](const fs::path& g) { WriteFile(g / "pack.json", text); }; };
    // The bundle, file name and JSON faults are planted in files/ and in update/ by turns, because
    // both folders must be checked. The last three names are ones an index cannot carry: with a
    // '|', with a line break, and ending in white space.
    const Case cases[] = {
        {"no pack.json", [](const fs::path& g) { fs::remove(g / "pack.json"); }, "cannot read"},
        {"pack.json not JSON", packJson("{\"launch\": ["), "pack.json is not JSON"},
        {"pack.json not an object", packJson("[\"lua/Main.lua\"]"), "must hold a JSON object"},
        {"misspelt member", packJson(R"({"lauch": ["lua/Main.lua"]})"), "unknown member 'lauch'"},
        {"launch not a list of texts", packJson(R"({"launch": "lua/Main.lua"})"), "pack.json: "},
        {"absolute postfix", packJson(R"({"postfix": "/res"})"), "postfix must be a relative path"},
        {"postfix leaving the root", packJson(R"({"postfix": "../res"})"), "postfix must be a relative path"},
        {"launch entry naming nothing", packJson(R"({"launch": ["lua/Missing.lua"]})"),
         "launch entry 'lua/Missing.lua' names no file"},
        {"gate answer not JSON", [](const fs::path& g) { WriteFile(g / "gate.json", "status: ok"); },
         "gate.json is not JSON"},
        {"gate answer missing", [](const fs::path& g) { fs::remove(g / "gate.json"); }, "gate.json"},
        {"update folder missing", [](const fs::path& g) { fs::remove_all(g / "update"); }, "update folder"},
        {"no files", [](const fs::path& g) { fs::remove_all(g / "files"); }, "no files under"},
        {"bad bundle source", [](const fs::path& g) { WriteFile(g / "files/Mixed.bnd/bundle.json", "{\"assets\": 3}"); },
         "bundle Mixed.bnd: "},
        {"bad bundle source in the overlay", [](const fs::path& g) { WriteFile(g / "update/Broken.bnd/bundle.json", "{}"); },
         "bundle Broken.bnd: "},
        {"file name holding '|'", [](const fs::path& g) { WriteFile(g / "files/data/a|b.txt", "x"); },
         "cannot be listed in an index"},
        {"file name with a line break", [](const fs::path& g) { WriteFile(g / "update/data/a\nb.txt", "x"); },
         "cannot be listed in an index"},
        {"file name ending in a space", [](const fs::path& g) { WriteFile(g / "files/data/a.txt ", "x"); }, "white space"},
    };
    // One good pack first, so that every case below has outputs it could damage; goodIndex is what
    // they are measured against.
    Pack();
    const std::string goodIndex = ReadFile(content() / "gamefiles.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writing the fixture again would not remove extra files such as data/a|b.txt. Without the
        // wipe the faults would pile up, and a case could meet the error of an earlier one.
        fs::remove_all(source());
        FixtureGame::Write(source());
        c.spoil(source());
        try {
            Pack();
            ADD_FAILURE() << "packed";
        } catch (const PackError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        } catch (const std::exception& e) {
            // Another exception type fails the case even if its text fits, as callers tell a bad
            // source by the type. Catching it here lets the remaining cases run.
            ADD_FAILURE() << "not a PackError: " << e.what();
        }
        EXPECT_EQ(ReadFile(content() / "gamefiles.dat"), goodIndex);
        EXPECT_TRUE(fs::exists(server() / "Vendrel/ServerInfo"));
    }
}

// The checks before shipping list every fault at once, each naming its file and line; the same
// faults stop a pack.
TEST_F(PackerTest, CheckListsEveryFaultWithItsFileAndLine) {
    // The untouched fixture must give no faults, or the exact lists compared below would hold
    // extra entries.
    EXPECT_EQ(tools::CheckSource(source().string(), BuildBundle), std::vector<std::string>{});

    WriteFile(source() / "update/lua/Game/Game.lua", "Game = {}\nfunction Game.Update(dt)\n  if dt then\nend\n");
    WriteFile(source() / "files/Mixed.bnd/bundle.json", "{\n  \"assets\": [\n    {\"name\": \"Tip\",}\n  ]\n}\n");
    WriteFile(source() / "gate.json", R"({"StatusCode": 0, "Debug": "", "ServerInfo": {"PackageUpdate": [], "ServerList": [
  {"ServerKey": "a", "GameVersion": "1.0:1.5:1.6:7", "Platform": "ios", "Name": "", "GameServer": "h:1",
   "Resource": "r", "MaintainDesc": "", "Status": 1, "ProxyAddress": "", "WhiteList": "", "SpecialSwitch": ""},
  {"ServerKey": "b", "GameVersion": "1.0:1.5:1.6", "Platform": "android", "Name": "", "GameServer": "h:1",
   "Resource": "r", "MaintainDesc": "", "Status": 1, "ProxyAddress": "", "WhiteList": "", "SpecialSwitch": ""}]}})");
    // The order is part of the check: bundles, then scripts, then the gate answer. The bundle
    // fault gives the full path of its file, the script fault a path relative to the source
    // folder.
    const std::vector<std::string> expected = {
        "bundle Mixed.bnd: " + (source() / "files/Mixed.bnd/bundle.json").string() +
            " is not valid JSON at line 3, column 20",
        "update/lua/Game/Game.lua:5: 'end' expected (to close 'function' at line 2) near '<eof>'",
        "gate.json line 4: server entry 2: gate answer: entry for android: GameVersion \"1.0:1.5:1.6\" has 3 pieces; four "
        "are "
        "needed",
    };
    EXPECT_EQ(tools::CheckSource(source().string(), BuildBundle), expected);
    try {
        Pack();
        ADD_FAILURE() << "packed";
    } catch (const PackError& e) {
        // Pack() reports the same list in one exception, joined by line breaks and with none at
        // the end.
        EXPECT_EQ(std::string(e.what()), expected[0] + "\n" + expected[1] + "\n" + expected[2]);
    }

    WriteFile(source() / "gate.json", "{\n  \"StatusCode\": 0,\n  oops\n}");
    EXPECT_EQ(tools::CheckSource(source().string(), BuildBundle).back(), "gate.json is not JSON (line 3)");
}

// The checks look at what the pack takes: broken files that .brimbleignore or the defaults
// leave out (a work-in-progress folder, an editor backup, a bundle draft, a file in a version
// control folder) are not faults, and the source packs; a broken file kept with "!" is one.
TEST_F(PackerTest, CheckSkipsWhatTheIgnoreRulesLeaveOut) {
    const std::string broken = "function Broken(\n";
    // The patterns are relative to files/ and update/, not to the source folder: lua/WIP/ matches
    // files/lua/WIP, and *.old.lua also leaves out a file of the overlay. The "!" line stands
    // after the pattern it makes an exception to.
    WriteFile(source() / ".brimbleignore", "lua/WIP/\nDraft.bnd/\n*.old.lua\n!Kept.old.lua\n");
    WriteFile(source() / "files/lua/WIP/Half.lua", broken);
    WriteFile(source() / "update/lua/Game/Game.old.lua", broken);
    // Neither this backup nor the .git file below is named in .brimbleignore, so it is the default
    // rules that must leave them out.
    WriteFile(source() / "files/lua/Main.lua~", broken);
    WriteFile(source() / "files/.git/hooks/hook.lua", broken);
    WriteFile(source() / "files/Draft.bnd/bundle.json", "{ not json");
    EXPECT_EQ(tools::CheckSource(source().string(), BuildBundle), std::vector<std::string>{});
    // Pack() is run as well as CheckSource, since both have to follow the same ignore rules.
    EXPECT_NO_THROW(Pack());

    // Now the "!" rule has a file to act on. The other broken files are still there, so a list of
    // exactly one fault shows that they stay ignored.
    WriteFile(source() / "files/lua/Kept.old.lua", broken);
    EXPECT_EQ(tools::CheckSource(source().string(), BuildBundle),
              std::vector<std::string>{"files/lua/Kept.old.lua:2: <name> or '...' expected near '<eof>'"});
}

// Outputs are wiped before they are written: one that overlaps the source or the other
// output is refused before anything is removed.
// An output that overlaps the source or the other output is refused before anything is
// written.
TEST_F(PackerTest, OutputsOverlappingTheSourceOrEachOtherAreRefused) {
    struct Case {
        fs::path content, server;
        const char* error;
    };
    // In order: the source itself, a folder inside it, the folder that holds it, the same output
    // twice, and one output inside the other. The fourth differs by a trailing slash, so comparing
    // the paths as written would not be enough.
    const Case cases[] = {
        {dir / "game", dir / "out/server", "content output"},
        {dir / "game/files/out", dir / "out/server", "content output"},
        {dir / "out/content", dir.Path(), "server output"},
        {dir / "out/both", dir / "out/both/", "content and server outputs overlap"},
        {dir / "out/both", dir / "out/both/server", "content and server outputs overlap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.string() + " / " + c.server.string());
        try {
            // Calls the packer directly, because the Pack() helper uses fixed output folders.
            tools::Pack(source().string(), settings, c.content.string(), c.server.string(), BuildBundle);
            ADD_FAILURE() << "packed";
        } catch (const PackError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        // Losing the source is the worst outcome of an overlap, so after each refusal a script and
        // pack.json must still be there.
        EXPECT_EQ(ReadFile(source() / "files/lua/Main.lua"), FixtureGame::kMainScript);
        EXPECT_TRUE(fs::exists(source() / "pack.json"));
    }
}

// Keys the ciphers refuse must stop the pack: the codec's forgiving text operations would
// hand the plain script back, and the host could not load it.
TEST_F(PackerTest, KeyTheCipherRefusesStopsThePackInsteadOfStoringPlainScripts) {
    // Set in the loaded settings, so the key does not pass through LoadToolSettings and its
    // checks; the pack itself has to notice. It has 15 characters, where AES takes 16, 24 or 32
    // bytes.
    settings.keyValueLua = "fifteen-chars!!";
    try {
        Pack();
        ADD_FAILURE() << "packed";
    } catch (const PackError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot encipher lua/"), std::string::npos) << e.what();
    }
    // Nothing was packed earlier in this test, so a file here could come only from the refused
    // pack.
    EXPECT_FALSE(fs::exists(content() / "lua/Main.lua"));
}

TEST(ToolSettingsTest, BadSettingsFileNamesTheMember) {
    struct Case {
        const char* patch;
        const char* error;
    };
    // A null member counts as missing, while a number gets the message about its type. Lengths are
    // reported as found: "short" is 5 bytes where 16 are needed, "seven77" is 7 where 8 are.
    const Case cases[] = {
        {R"({"Global": {"KeyValueLua": null}})", "Global.KeyValueLua is missing"},
        {R"({"Global": {"KeyValueLua": 12}})", "Global.KeyValueLua must be a text"},
        {R"({"Global": {"KeyValueProto": "fifteen-chars!!"}})", "Global.KeyValueProto must be 16, 24 or 32 bytes, not 15"},
        {R"({"DataDecode": {"IV": "short"}})", "DataDecode.IV must be 16 bytes, not 5"},
        {R"({"NetworkFetcher": {"DPlusKey": "seven77"}})", "NetworkFetcher.DPlusKey must be 8 bytes, not 7"},
        {R"({"NetworkFetcher": {"DPlusEncryptEnabled": "yes"}})", "DPlusEncryptEnabled must be true or false"},
    };
    Scratch dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        auto file = WriteTestSettings(dir / "settings.json", c.patch);
        try {
            tools::LoadToolSettings(file.string());
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            // The message must name the file too, since a member name alone does not say which
            // settings file to correct.
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
    }
    // A file cut off in the middle and one that does not exist must fail with the same exception
    // type as a bad member.
    WriteFile(dir / "broken.json", "{\"Global\": ");
    EXPECT_THROW(tools::LoadToolSettings((dir / "broken.json").string()), std::runtime_error);
    EXPECT_THROW(tools::LoadToolSettings((dir / "absent.json").string()), std::runtime_error);
}

// The program: usage errors exit 2, pack errors exit 1 with the message, success prints
// what was packed.
TEST(PackProgramTest, ExitCodesAndMessages) {
    Scratch dir;
    FixtureGame::Write(dir / "game");
    const std::string settings = WriteTestSettings(dir / "settings.json").string();
    const std::string bad = WriteTestSettings(dir / "bad.json", R"({"DataDecode": {"IV": "short"}})").string();
    const std::string pack = ToolPath("brimble-pack");
    const std::string game = (dir / "game").string(), content = (dir / "content").string(),
                      server = (dir / "server").string();
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        const char* output;
    };
    // The cases run in order on shared folders. The refusals for usage and settings come before
    // the first good pack, and the repeat needs the outputs of that pack. In its message, 5 counts
    // the game files of the package; the 2 are data/new.txt, which only the server has, and the
    // replaced lua/Game/Game.lua.
    const Case cases[] = {
        {{pack}, 2, "usage: brimble-pack"},
        {{pack, game, "--config", settings}, 2, "nothing to do: give --content, --server or --diff"},
        {{pack, game, "--config"}, 2, "option --config needs a value"},
        {{pack, game, "--config", settings, "--content", content, "--server", server, "--bogus"},
         2,
         "unknown option '--bogus'"},
        {{pack, game, game, "--config", settings, "--content", content}, 2, "one source folder only"},
        {{pack, "--version"}, 0, "brimble-pack 1."},
        {{pack, "--help"}, 0, "exit status: 0 when packed"},
        {{pack, game, "--config", settings, "--content", game + "/files"}, 1, "overlaps the source folder"},
        {{pack, game, "--config", bad, "--content", content, "--server", server}, 1, "DataDecode.IV must be 16 bytes"},
        {{pack, (dir / "nothing").string(), "--config", settings, "--content", content, "--server", server},
         1,
         "brimble-pack: cannot read"},
        {{pack, game, "--config", settings, "--content", content, "--server", server},
         0,
         "packed 2 launch files and 5 game files; 2 files of the update overlay differ on the server (what a first run"},
        // Again over its own outputs; then an output the packer did not make.
        {{pack, game, "--config", settings, "--content", content, "--server", server}, 0, "server: "},
        {{pack, game, "--config", settings, "--server", (dir / "foreign").string()},
         1,
         "was not made by brimble-pack and is not empty"},
    };
    // Must exist before the loop: the last case needs a folder that is not empty and that the
    // packer did not make.
    WriteFile(dir / "foreign/keep.txt", "someone else's\n");
    for (const Case& c : cases) {
        auto result = RunProgram(c.argv);
        // Set after the run, so that a failed check shows all the program printed.
        SCOPED_TRACE(result.output);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.output.find(c.output), std::string::npos);
    }
    // An exit code of 1 alone would not show that the refusal came before any wiping; the file of
    // the foreign folder must be intact.
    EXPECT_EQ(ReadFile(dir / "foreign/keep.txt"), "someone else's\n");
}

}  // namespace
}  // namespace brimble::tooltest
