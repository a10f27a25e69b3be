// Extraction of the packaged files into the data folder, step by step, without the frame loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "LocalServers.h"
#include "TinyDisk.h"
#include "resources/PackageExtraction.h"

namespace brimble {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Status = PackageExtraction::Status;

// Handed to each extraction in these tests. Only launch.dat of the three is ever listed in an
// index here, and it must not be counted or copied as an ordinary file.
const std::vector<std::string> kReserved = {"launch.dat", "game.dat", "lua"};

// Two steps copy two files, and the index appears within the second step. Its presence in the data
// folder therefore means that the copy ran to its end, which is why the old index has to go in
// Open already.
TEST(PackageExtraction, OneFilePerStepAndTheIndexOnlyWithTheLast) {
    TempDir dir;
    // The path is the text before the first bar, or the whole line if there is none. Four lines
    // with mixed line endings give two files: a.txt and sub/b.txt.
    const std::string index = "a.txt\n../outside\nlaunch.dat|x|1\nsub/b.txt|x|1\r\n";
    dir.Write("content/launch.dat", index);
    dir.Write("content/a.txt", "A");
    dir.Write("content/sub/b.txt", "B");
    dir.Write("data/launch.dat", "the index of an earlier run");
    // A folder with something in it can't be replaced by a plain rename or by opening it for
    // writing, so the whole tree has to be removed first.
    fs::create_directories(dir.Path() + "/data/a.txt/in-the-way");  // replaced by the file

    PackageExtraction extraction(dir.Path() + "/content/", dir.Path() + "/data/", "launch.dat", kReserved);
    ASSERT_TRUE(extraction.Open());
    EXPECT_FALSE(fs::exists(dir.Path() + "/data/launch.dat"));  // gone before anything is copied
    EXPECT_EQ(extraction.Count(), 2);                           // the path outside and the index itself are skipped

    EXPECT_EQ(extraction.Next(), Status::Done);
    EXPECT_EQ(dir.Read("data/a.txt"), "A");
    EXPECT_FALSE(fs::exists(dir.Path() + "/data/launch.dat"));  // an interruption here extracts again

    EXPECT_EQ(extraction.Next(), Status::Done);
    EXPECT_EQ(dir.Read("data/sub/b.txt"), "B");
    EXPECT_EQ(dir.Read("data/launch.dat"), index);  // the packaged text, as it stands

    // Done is the answer both for a copied file and for a call with nothing left, so the status
    // alone doesn't tell a caller when to stop. Count() does.
    EXPECT_EQ(extraction.Next(), Status::Done);  // nothing left: nothing happens
    EXPECT_FALSE(fs::exists(dir.Path() + "/outside"));
}

// An index with no files still opens, and its first step writes the index. After a failure the
// object stays in that state, and the index is withheld for good.
TEST(PackageExtraction, AFailedStepEndsItWithoutTheIndex) {
    const struct {
        const char* name;
        std::string index;
        // When this is false the row ends after Open, and the three fields below are not looked
        // at.
        bool opens;
        std::int64_t count;
        Status first;
        bool indexWritten;
    } cases[] = {
        {"nothing listed", "\n", true, 0, Status::Done, true},
        {"a packaged file missing", "missing.txt\nthere.txt\n", true, 2, Status::ReadFailed, false},
        {"no packaged index", "", false, 0, Status::Done, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Without this write Open has no packaged index to read, which is what makes it return
        // false in the last row.
        if (c.opens) dir.Write("content/launch.dat", c.index);
        dir.Write("content/there.txt", "T");
        fs::create_directories(dir.Path() + "/data");
        PackageExtraction extraction(dir.Path() + "/content/", dir.Path() + "/data/", "launch.dat", kReserved);
        ASSERT_EQ(extraction.Open(), c.opens);
        if (!c.opens) continue;
        EXPECT_EQ(extraction.Count(), c.count);
        EXPECT_EQ(extraction.Next(), c.first);
        // missing.txt is listed before there.txt, so a second step that carried on would copy
        // there.txt. Its absence shows that the failure stops the rest of the list too.
        if (c.first != Status::Done) {
            EXPECT_NE(extraction.Error().find("missing.txt"), std::string::npos) << extraction.Error();
            EXPECT_EQ(extraction.Next(), c.first);  // later steps do nothing
            EXPECT_FALSE(fs::exists(dir.Path() + "/data/there.txt"));
        }
        EXPECT_EQ(fs::exists(dir.Path() + "/data/launch.dat"), c.indexWritten);
    }
}

TEST(PackageExtraction, AFullDiskIsAWriteFailureAndLeavesNoIndex) {
    TempDir dir;
    testing::TinyDisk disk(dir.Path() + "/data");
    // Without the mount, data would be an ordinary folder with plenty of room, and the second step
    // would succeed instead of failing.
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): full-disk case not run";
    dir.Write("content/launch.dat", "small.txt\nbig.txt\n");
    dir.Write("content/small.txt", "s");
    // 204800 bytes have to be more than the small disk can take, while the single byte of
    // small.txt still fits. The first step thus succeeds and the second runs out of space.
    dir.Write("content/big.txt", std::string(200 * 1024, 'b'));
    PackageExtraction extraction(dir.Path() + "/content/", dir.Path() + "/data/", "launch.dat", kReserved);
    ASSERT_TRUE(extraction.Open());
    EXPECT_EQ(extraction.Next(), Status::Done);
    EXPECT_EQ(extraction.Next(), Status::WriteFailed);
    EXPECT_NE(extraction.Error().find("No space left on device"), std::string::npos) << extraction.Error();
    EXPECT_FALSE(fs::exists(dir.Path() + "/data/launch.dat"));
    // A copy cut short must not stay under the real name, where it would look like a finished
    // file.
    EXPECT_FALSE(fs::exists(dir.Path() + "/data/big.txt"));
}

// Each incomplete row breaks one condition: an entry is absent, or it exists as the wrong kind, a
// file for a folder or a folder for a file.
TEST(PackageExtraction, DataFolderCompleteOnlyWithItsFoldersAndBothIndexes) {
    const struct {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        bool complete;
    } cases[] = {
        {"complete", {"data/launch.dat", "data/game.dat"}, {"data/lua"}, true},
        {"no lua folder", {"data/launch.dat", "data/game.dat"}, {}, false},
        {"lua is a file", {"data/launch.dat", "data/game.dat", "data/lua"}, {}, false},
        {"no game index", {"data/launch.dat"}, {"data/lua"}, false},
        {"an index that is a folder", {"data/launch.dat"}, {"data/lua", "data/game.dat"}, false},
        {"a file in place of the folder", {"data"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Folders come first, then files. Rows without folders rely on Write to make data itself,
        // and in the last row data becomes a regular file.
        for (const std::string& folder : c.folders) fs::create_directories(dir.Path() + "/" + folder);
        for (const std::string& file : c.files) dir.Write(file, "x");
        const std::string data = dir.Path() + "/data/";
        EXPECT_EQ(PackageExtraction::DataFolderComplete(data, "launch.dat", "game.dat"), c.complete);

        // Reset leaves an empty folder, whatever stood there.
        PackageExtraction::ResetDataFolder(data);
        // In the last row this means a regular file was removed and a folder made under the same
        // name.
        EXPECT_TRUE(fs::is_directory(data));
        EXPECT_TRUE(fs::is_empty(data));
    }
}

}  // namespace
}  // namespace brimble
