// Publishing with patches for the players of the version before: which changed files get a
// patch, the patch list beside the index, what --diff says they fetch, and the revision.
#include <gtest/gtest.h>

#include <random>

#include "../platform/engine/TestBytes.h"
#include "PackFixture.h"
#include "Packer.h"
#include "ToolsTestSupport.h"
#include "codec/ZstdPatch.h"
#include "platform/bundlewriter/BundleWriter.h"
#include "resources/PatchList.h"

namespace brimble::tooltest {
namespace {

using brimble::testing::RandomBytes;

// The same bytes with a few runs replaced.
std::string Edited(std::string bytes, unsigned seed) {
    // For 400 KiB the step is 136533, so runs start at 1000, 137533 and 274066, and the next
    // start, 410599, is past the end. Each run takes the next seed and swaps 300 bytes for 300, so
    // the length stays the same and the sizes printed by --diff can be written as constants. Input
    // of 1300 bytes or less comes back unchanged, which also keeps the step from being zero.
    for (std::size_t at = 1000; at + 300 < bytes.size(); at += bytes.size() / 3)
        bytes.replace(at, 300, RandomBytes(300, seed++));
    return bytes;
}

// Publishes repeatedly into one server folder, with that same folder as the old version to compare
// with and to patch from. The packer therefore has to read the old files before the new version
// takes their place.
class PatchPublishTest : public PackFixture {
protected:
    fs::path game() const { return source(); }
    fs::path server() const { return dir / "server"; }
    tools::PackResult Publish(bool patches = true) {
        tools::PackOutputs outputs;
        outputs.server = server().string();
        outputs.diffAgainst = server().string();
        // Left unset, patches.from means a publish without patches; the comparison still runs.
        if (patches) outputs.patches.from = server().string();
        return tools::Pack(game().string(), settings, outputs, BuildBundle);
    }
};

TEST_F(PatchPublishTest, ChangedLargeFilesGetAPatchTheOthersAreFetchedWhole) {
    // The three large files share no content, and their sizes are well over the smallest limit
    // --patch-min-size accepts, 65536 bytes, so size alone never rules out a patch for them.
    const std::string big = RandomBytes(400 * 1024, 1), damaged = RandomBytes(300 * 1024, 2),
                      replaced = RandomBytes(300 * 1024, 3);
    WriteFile(game() / "files/data/big.bin", big);
    WriteFile(game() / "files/data/damaged.bin", damaged);
    WriteFile(game() / "files/data/replaced.bin", replaced);
    WriteFile(game() / "files/data/small.bin", "small 1");
    WriteFile(game() / "files/data/gone.bin", "gone");
    Publish();
    // With no patch to offer, the list must be absent, not present and empty.
    EXPECT_FALSE(fs::exists(server() / "res/gamefiles.dat.patches")) << "nothing to patch on a first publish";

    // v2: big.bin edited in a few places (patched); damaged.bin edited too, but the old
    // folder's copy is not what its index lists; replaced.bin all new (a patch saves
    // nothing); small.bin below the minimum; one file added, one removed.
    const std::string big2 = Edited(big, 10), damaged2 = Edited(damaged, 20), replaced2 = RandomBytes(300 * 1024, 4);
    WriteFile(game() / "files/data/big.bin", big2);
    WriteFile(game() / "files/data/damaged.bin", damaged2);
    WriteFile(game() / "files/data/replaced.bin", replaced2);
    WriteFile(game() / "files/data/small.bin", "small 2");
    WriteFile(game() / "files/data/added.bin", "added");
    fs::remove(game() / "files/data/gone.bin");
    // The index in the server folder still lists the digest of the first damaged.bin. A patch made
    // from these bytes would not fit the copy players hold, so the packer has to check the old
    // file against the index before using it.
    WriteFile(server() / "res/data/damaged.bin", "someone wrote over the published copy");
    const tools::PackResult result = Publish();

    const auto list = PatchList::Parse(ReadFile(server() / "res/gamefiles.dat.patches"));
    // Checked before the entries, because a malformed line would otherwise show up only as a
    // missing entry.
    EXPECT_TRUE(list.rejected.empty()) << ::testing::PrintToString(list.rejected);
    ASSERT_EQ(list.entries.size(), 1u);
    const PatchEntry& e = list.entries[0];
    EXPECT_EQ(e.path, "data/big.bin");
    EXPECT_EQ(e.oldDigest, Md5Hex(big));
    EXPECT_EQ(e.newDigest, Md5Hex(big2));
    // The name holds both digests, old then new, so a patch for another pair of versions gets
    // another name.
    EXPECT_EQ(e.patchFile, "patches/" + Md5Hex(big) + "-" + Md5Hex(big2) + ".patch");
    const std::string patch = ReadFile(server() / "res" / e.patchFile);
    EXPECT_EQ(e.patchDigest, Md5Hex(patch));
    EXPECT_EQ(e.patchSize, static_cast<std::int64_t>(patch.size()));
    // The edits replaced 3 runs of 300 random bytes, 900 bytes that hardly compress. 8 KiB leaves
    // room for the patch format's own overhead, yet is far below the 409600 bytes of the whole
    // file.
    EXPECT_LT(patch.size(), 8 * 1024u);
    // Does what a player's side has to do: the old bytes, the patch and the expected new size must
    // give the new file exactly.
    EXPECT_EQ(codec::ApplyPatch(big, patch, big2.size()), big2);
    EXPECT_FALSE(fs::exists(server() / "res/gamelaunchfiles.dat.patches")) << "no launch file changed";

    // Printed as one string, so the searches below do not depend on the order or number of the
    // notes.
    const std::string notes = ::testing::PrintToString(result.patchNotes);
    EXPECT_NE(notes.find("data/damaged.bin: no patch, the old folder's copy is missing or not the one its index lists"),
              std::string::npos)
        << notes;
    // Stops at the bracket because the patch size that follows depends on the compressor. Bytes
    // from another seed have nothing in common with the old ones, so a patch has to carry
    // practically the whole file.
    EXPECT_NE(notes.find("data/replaced.bin: no patch, its patch ("), std::string::npos) << notes;
    EXPECT_EQ(notes.find("small.bin"), std::string::npos) << "below the minimum, not worth a note";

    // --diff: the patched file's line, and what a player of the old version fetches.
    ASSERT_TRUE(result.cost);
    const std::string diff = tools::DescribeCost(*result.cost);
    EXPECT_NE(diff.find("  changed data/big.bin (409600 bytes; patch " + std::to_string(patch.size()) + " bytes)\n"),
              std::string::npos)
        << diff;
    // The line ends right after the size: a file without a patch gets no patch part.
    EXPECT_NE(diff.find("  changed data/small.bin (7 bytes)\n"), std::string::npos) << diff;
    // 409600 + 614400 + 7 + 5 = 1024012 bytes for big, damaged, replaced, small and added. With
    // the patch, the 409600 of big.bin give way to the patch size, so 614412 plus the patch is
    // fetched. The removed file costs nothing.
    const std::int64_t whole = 409600 + 300 * 1024 * 2 + 7 + 5,
                       fetched = whole - 409600 + static_cast<std::int64_t>(patch.size());
    EXPECT_NE(diff.find("update: 5 files to download, " + std::to_string(whole) + " bytes, "), std::string::npos) << diff;
    EXPECT_NE(
        diff.find("; 1 removed; with 1 patch a player of the old version fetches " + std::to_string(fetched) + " bytes\n"),
        std::string::npos)
        << diff;

    // The same source again: nothing changed, so the patches for the players of v1 stay, and
    // so does the revision.
    const std::string revision = ReadFile(server() / "Vendrel/ServerInfo");
    // The folder compared with is now version 2 itself, so this run finds no difference to make a
    // patch from. The entry and its file must be carried over from the published folder, or
    // players still on version 1 would have to fetch big.bin whole.
    const tools::PackResult again = Publish();
    EXPECT_FALSE(again.serverChanged);
    EXPECT_EQ(ReadFile(server() / "Vendrel/ServerInfo"), revision);
    EXPECT_EQ(PatchList::Parse(ReadFile(server() / "res/gamefiles.dat.patches")).entries.size(), 1u);
    // e still refers to the list read after the second publish, so this also shows that the file
    // kept its name.
    EXPECT_EQ(ReadFile(server() / "res" / e.patchFile), patch);

    // Without --patches-from nothing of the kind is written.
    Publish(false);
    EXPECT_FALSE(fs::exists(server() / "res/gamefiles.dat.patches"));
    EXPECT_FALSE(fs::exists(server() / "res/patches"));
}

TEST(PatchProgramTest, OptionsAndOutput) {
    Scratch dir;
    FixtureGame::Write(dir / "game");
    WriteFile(dir / "game/files/data/big.bin", RandomBytes(300 * 1024, 5));
    const std::string settings = WriteTestSettings(dir / "settings.json").string();
    const std::string pack = ToolPath("brimble-pack"), game = (dir / "game").string(), server = (dir / "server").string();
    // Publishes without patches, as the old version the cases below start from. Its revision is
    // the 327 of the fixture's gate answer.
    ASSERT_EQ(RunProgram({pack, game, "--config", settings, "--server", server}).exitCode, 0);
    WriteFile(dir / "game/files/data/big.bin", Edited(ReadFile(dir / "game/files/data/big.bin"), 6));
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        const char* output;
    };
    // The order matters. The first three cases fail and must leave the server as it was, and the
    // two with --diff have no output, so big.bin still counts as changed in the sixth case. That
    // one publishes it and raises the revision from 327 to 328; the seventh finds nothing new and
    // keeps 328. A bad option value exits with 2, a missing folder with 1. A minimum of 400000 is
    // above the file's 307200 bytes, so its line shows no patch.
    const Case cases[] = {
        {{pack, game, "--config", settings, "--server", server, "--patches-from", server, "--patch-min-size", "1000"},
         2,
         "--patch-min-size needs a whole number of bytes, at least 65536 ('1000')"},
        {{pack, game, "--config", settings, "--server", server, "--patches-from", server, "--patch-min-size", "12k"},
         2,
         "--patch-min-size needs a whole number of bytes"},
        {{pack, game, "--config", settings, "--server", server, "--patches-from", (dir / "none").string()},
         1,
         "is not a folder"},
        {{pack, game, "--config", settings, "--diff", server, "--patches-from", server, "--patch-min-size", "400000"},
         0,
         "  changed data/big.bin (307200 bytes)\n"},
        {{pack, game, "--config", settings, "--diff", server, "--patches-from", server},
         0,
         "  changed data/big.bin (307200 bytes; patch "},
        {{pack, game, "--config", settings, "--server", server, "--patches-from", server},
         0,
         "patches: 1 listed in gamefiles.dat.patches\n"},
        {{pack, game, "--config", settings, "--server", server, "--patches-from", server},
         0,
         "revision of entry 1: 328 (kept: the server files did not change)"},
        {{pack, "--help"}, 0, "--patches-from OLD_SERVER_DIR"},
    };
    for (const Case& c : cases) {
        auto result = RunProgram(c.argv);
        SCOPED_TRACE(result.output);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Looks for a part of the output only, so other lines the program prints do not matter.
        EXPECT_NE(result.output.find(c.output), std::string::npos);
    }
}

}  // namespace
}  // namespace brimble::tooltest
