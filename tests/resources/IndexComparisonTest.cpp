// The update list of an index, from the data folder's files: what is listed, what is deleted
// and what is left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "LocalServers.h"
#include "framework/ThreadManager.h"
#include "resources/FileDigest.h"
#include "resources/IndexComparison.h"

namespace brimble {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The whole comparison runs twice, once with a null pool and once with two workers, and must give
// the same result. Each pass builds its own folder because the comparison deletes files from it.
TEST(IndexComparison, ListsMissingAndChangedFilesDeletesOnlyTheChanged) {
    for (bool withWorkers : {false, true}) {
        SCOPED_TRACE(withWorkers ? "on workers" : "on threads of its own");
        TempDir dir;
        const std::string data = dir.Path() + "/data/";
        dir.Write("data/current.txt", "same");
        dir.Write("data/changed.txt", "old bytes");
        dir.Write("data/launch.dat", "the stored index");
        dir.Write("outside.txt", "not the game's");
        // A blocking open of a pipe for reading waits for a writer, and none ever comes here, so
        // trying to digest it like a plain file would hang the test.
        ASSERT_EQ(::mkfifo((data + "pipe").c_str(), 0600), 0);  // cannot be read for a digest
        const std::string same = FileDigest::OfBytes("same");
        const std::string fresh = FileDigest::OfBytes("new bytes");
        // Each row is path, digest and size. Apart from the first row, the sizes are markers that
        // tell rows apart, not the lengths of real files.
        const std::string index = "current.txt|" + same + "|4\n" +         // current: not listed
                                  "changed.txt|" + fresh + "|1\n" +        // listed, deleted
                                  "missing.txt|" + fresh + "|2\n" +        // listed
                                  "no-folder/x.txt|" + fresh + "|3\r\n" +  // listed, no digest taken
                                  "../outside.txt|" + fresh + "|5\n" +     // rejected
                                  "launch.dat|" + fresh + "|6\n" +         // reserved
                                  "pipe|" + fresh + "|7\n" +               // unreadable: fetched again
                                  "changed.txt|" + same + "|9\n";          // again: last size and digest
        // Declared after dir, so it is destroyed before the folder is.
        std::unique_ptr<WorkerPool> pool = withWorkers ? std::make_unique<WorkerPool>(2) : nullptr;
        const UpdateList list = IndexComparison::Compare(data, "game.dat", index, {"launch.dat"}, pool.get());

        // These four stand in the order of the index and also in alphabetical order, so this check
        // does not tell which of the two Paths follows.
        EXPECT_EQ(list.Paths(), (std::vector<std::string>{"changed.txt", "missing.txt", "no-folder/x.txt", "pipe"}));
        EXPECT_EQ(list.SizeOf("changed.txt"), 9);
        EXPECT_EQ(list.DigestOf("changed.txt"), same);
        EXPECT_EQ(list.DigestOf("no-folder/x.txt"), fresh);
        // The digest of "old bytes" matches neither row for this path, so the file goes whichever
        // row is used.
        EXPECT_FALSE(fs::exists(data + "changed.txt"));
        EXPECT_FALSE(fs::exists(data + "pipe"));
        EXPECT_EQ(dir.Read("data/current.txt"), "same");
        EXPECT_EQ(dir.Read("data/launch.dat"), "the stored index");
        // Its digest differs from the row's, so following "../" out of the data folder would have
        // deleted it.
        EXPECT_EQ(dir.Read("outside.txt"), "not the game's");
        EXPECT_FALSE(fs::exists(data + "no-folder"));
    }
}

TEST(UpdateList, TotalSizeCountsEachPathOnceAndStopsAtTheLargestValue) {
    UpdateList list;
    EXPECT_EQ(list.TotalSize(), 0);
    list.Put("a", 5, "d");
    list.Put("b", 7, "d");
    list.Put("a", 1, "d");  // listed twice: its last size
    // 1 + 7 = 8; adding up every Put would give 13.
    EXPECT_EQ(list.TotalSize(), 8);
    list.Put("huge", INT64_MAX, "d");
    // The sum is already past the range with "huge", so this checks that it stays at the cap when
    // yet another size follows.
    list.Put("more", 10, "d");
    EXPECT_EQ(list.TotalSize(), INT64_MAX);
}

}  // namespace
}  // namespace brimble
