// Update passes with patches beside the index: a player whose copy is the patch's old
// version fetches the patch and ends with the new bytes; every kind of failure falls back to
// the whole file in the same pass; a pass without patches asks for nothing more than before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "../platform/engine/TestFiles.h"
#include "GameManagerHarness.h"
#include "UpdatePassFixture.h"
#include "codec/ZstdPatch.h"
#include "config/ConfigDefaults.h"
#include "config/ServerDirectory.h"
#include "framework/AppConst.h"
#include "framework/Util.h"
#include "platform/engine/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpClient.h"
#include "resources/AtomicFile.h"
#include "resources/FileDigest.h"
#include "resources/PatchList.h"

namespace brimble {
namespace {

namespace fs = std::filesystem;
using engine::Engine;
using engine::GameObject;
using testing::ReadFile;
using testing::ResourceServer;
using testing::RunUntil;
using testing::TempDir;
using testing::WriteFile;
using Files = std::vector<std::pair<std::string, std::string>>;

// Repeatable noise: the same size and seed give the same bytes. Such data hardly compresses, so a
// patch between two versions is small only because it draws on the old copy.
std::string Bytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    // The + 1 gives seed 0 a state other than zero. From zero, the shifts and xors below would
    // yield nothing but zeros.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (char& c : out) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    return out;
}

// `bytes` with a few runs replaced.
std::string Edited(std::string bytes, unsigned seed) {
    // Each run is replaced by one of equal length, so the size stays the same. For 307200 bytes
    // the step is 76800 and the runs start at 500, 77300, 154100 and 230900: 800 changed bytes in
    // all, each run with its own seed.
    for (std::size_t at = 500; at + 200 < bytes.size(); at += bytes.size() / 4) bytes.replace(at, 200, Bytes(200, seed++));
    return bytes;
}

// Looks for the suffix anywhere in the path, not just at its end, so names with something after
// the suffix are found as well.
bool NoTemporaryFiles(const std::string& folder) {
    for (auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().string().find(std::string(AtomicFile::TempSuffix)) != std::string::npos) return false;
    return true;
}

// Sets the static limit for one scope. The destructor puts back 1, not the value found before, and
// it also runs when a failed ASSERT leaves the test early.
struct Concurrency {
    explicit Concurrency(int n) { GameManager::UpdateConcurrency = n; }
    ~Concurrency() { GameManager::UpdateConcurrency = 1; }
};

class PatchedUpdateTest : public testing::UpdatePassFixture {
public:
    // The patch from `old` to `now` of `path` on the server; returns its list line.
    std::string ServePatch(const std::string& path, const std::string& old, const std::string& now) {
        // Only the patch itself is put on the server here. The caller decides whether the returned
        // line is published, and may change it first to build a failure.
        PatchEntry e;
        e.path = path;
        e.oldDigest = FileDigest::OfBytes(old);
        e.newDigest = FileDigest::OfBytes(now);
        const std::string patch = codec::MakePatch(old, now, 3);
        // The name is made of both digests, and the first test below builds the same name again to
        // count the requests for it.
        e.patchFile = "patches/" + e.oldDigest + "-" + e.newDigest + ".patch";
        e.patchDigest = FileDigest::OfBytes(patch);
        e.patchSize = static_cast<std::int64_t>(patch.size());
        server.Put(e.patchFile, patch);
        return PatchList::Line(e) + "\n";
    }
    int Requested(const std::string& prefix) {
        int n = 0;
        // rfind with position 0 is a test for the prefix; the comparison adds 1 or 0.
        for (const std::string& path : server.Paths()) n += path.rfind(prefix, 0) == 0;
        return n;
    }
};

// The list has the name of its index with a suffix. The game index gets its own list in the same
// way further down.
const std::string kList = std::string(AppConst::LAUNCH_FILE_NAME) + ".patches";

// v1 -> v2 of a large file beside a small changed file, an added one and one the player
// lacks: what each player fetches, in both modes, for every way a patch can fail.
TEST_F(PatchedUpdateTest, PatchOrWholeFileAndEveryFailureFallsBack) {
    // All three big versions have the same length, so only their digests tell them apart. The
    // edits for v2 use seeds 100 to 103 and those for `other` 200 to 203, so the two differ from
    // each other as well as from v1.
    const std::string v1 = Bytes(300 * 1024, 1), v2 = Edited(v1, 100), other = Edited(v1, 200);
    const std::string small1 = "small v1", small2 = "small v2";
    struct Case {
        const char* name;
        // An empty string means that the player has no such file.
        std::string local;                              // the player's copy of data/big.bin
        std::function<void(PatchedUpdateTest&)> serve;  // what the server offers beyond the files
        bool patched;                                   // the patch was used, the whole file not fetched
        // False only where the player lacks big.bin. small.txt is changed in that row too, so a
        // changed small file alone is no reason to ask for the list.
        bool listAsked;
    };
    auto list = [&](PatchedUpdateTest& t, const std::string& text) { t.server.Put(kList, text); };
    auto good = [&](PatchedUpdateTest& t) { list(t, "# patches\n" + t.ServePatch("data/big.bin", v1, v2)); };
    const Case cases[] = {
        {"the player has v1: the patch", v1, good, true, true},
        {"a copy that is neither v1 nor v2: the whole file", other, good, false, true},
        {"no copy at all: no list asked for", "", good, false, false},
        {"no patch list (404)", v1, [](PatchedUpdateTest&) {}, false, true},
        {"patch list answer 500", v1, [&](PatchedUpdateTest& t) { good(t), t.server.Status(kList, 500); }, false, true},
        {"the patch is missing (404)", v1,
         [&](PatchedUpdateTest& t) {
             // The patch's name depends on the digests, so it is read back from the line. The list
             // stays correct and only the patch request fails.
             const std::string line = t.ServePatch("data/big.bin", v1, v2);
             list(t, line);
             t.server.Status(PatchList::Parse(line).entries[0].patchFile, 404);
         },
         false, true},
        {"a damaged patch", v1,
         [&](PatchedUpdateTest& t) {
             const std::string line = t.ServePatch("data/big.bin", v1, v2);
             list(t, line);
             const std::string file = PatchList::Parse(line).entries[0].patchFile;
             std::string patch = codec::MakePatch(v1, v2, 3);
             // Flips one bit and keeps the length. The published line still has the digest of the
             // undamaged patch, so the size agrees and the digest does not.
             patch[patch.size() / 2] ^= 0x20;
             t.server.Put(file, patch);
         },
         false, true},
        {"a list naming a wrong old digest", v1,
         [&](PatchedUpdateTest& t) {
             std::string line = t.ServePatch("data/big.bin", v1, v2);
             // 32 is the length of a digest in hex. The first match is the old digest field, as it
             // stands before the file name that contains the same digest. The name stays valid,
             // but the entry now starts from bytes the player doesn't have.
             line.replace(line.find(FileDigest::OfBytes(v1)), 32, FileDigest::OfBytes(other));
             list(t, line);
         },
         false, true},
        {"a patch that verifies but gives other bytes than the index's", v1,
         [&](PatchedUpdateTest& t) {
             // The list claims v1 -> v2, the patch (with its own digest and size) gives `other`.
             std::string line = t.ServePatch("data/big.bin", v1, v2);
             // The new digest stays that of v2 while the patch's digest and size are true. The
             // download therefore passes its checks, and the mismatch shows only in the bytes the
             // patch produces.
             const PatchEntry e = PatchList::Parse(line).entries[0];
             const std::string wrong = codec::MakePatch(v1, other, 3);
             PatchEntry lie = e;
             lie.patchDigest = FileDigest::OfBytes(wrong);
             lie.patchSize = static_cast<std::int64_t>(wrong.size());
             t.server.Put(e.patchFile, wrong);
             list(t, PatchList::Line(lie) + "\n");
         },
         false, true},
        {"a list line that is not one", v1, [&](PatchedUpdateTest& t) { list(t, "data/big.bin|x|y\n"); }, false, true},
    };
    // Both update modes must give the same result for each row: one file at a time, and up to
    // four.
    for (int n : {1, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (n == 1 ? ", sequential" : ", 4 at once"));
            Fresh();
            Concurrency concurrency(n);
            // gone.txt is in the player's folder but not in the new index, so the pass has to
            // delete it.
            Files local = {{"data/small.txt", small1}, {"data/gone.txt", "left the game"}};
            if (!c.local.empty()) local.push_back({"data/big.bin", c.local});
            CompleteDataFolder(local);
            const Files v2Files = {{"data/added.txt", "added"}, {"data/big.bin", v2}, {"data/small.txt", small2}};
            Serve(AppConst::LAUNCH_FILE_NAME, v2Files);
            // Runs after the plain files are served, so in each row the whole big.bin is there to
            // fall back on.
            c.serve(*this);
            Launch();
            // The comparison is inside EXPECT_TRUE, so a mismatch prints the path and not 300 KB
            // of binary data.
            for (auto& [path, bytes] : v2Files) EXPECT_TRUE(Data(path) == bytes) << path;
            EXPECT_FALSE(fs::exists(DataPath() + "data/gone.txt"));
            EXPECT_EQ(server.Count("data/big.bin"), c.patched ? 0 : 1);
            // With a used patch there is exactly one request. Otherwise the number is left open
            // and must only equal the requests for the v1 to v2 name, so a request for a patch
            // under any other name fails the row.
            EXPECT_EQ(Requested("patches/"), c.patched ? 1
                                                       : server.Count("patches/" + FileDigest::OfBytes(v1) + "-" +
                                                                      FileDigest::OfBytes(v2) + ".patch"));
            EXPECT_EQ(server.Count(kList), c.listAsked ? 1 : 0);
            EXPECT_EQ(server.Count("data/small.txt"), 1) << "a small file is always fetched whole";
            // The log line belongs to a patch that was really used; a fallback must not write it.
            EXPECT_EQ(Logged("patched data/big.bin from the copy it had"), c.patched);
            EXPECT_TRUE(NoTemporaryFiles(DataPath())) << "the kept copy and staging files are gone";
        }
    }
}

// The game phase: the scripts see one file per listed file, the patch's progress as that
// file's, and no error for a patch that failed when the whole file came instead.
TEST_F(PatchedUpdateTest, ScriptsSeeThePatchAsTheFilesDownload) {
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged patch" : "good patch");
        Fresh();
        const std::string v1 = Bytes(512 * 1024, 3), v2 = Edited(v1, 300);
        CompleteDataFolder({}, {{"data/big.bin", v1}, {"data/a.txt", "a1"}});
        // The launch index lists no files, so the changes to fetch are all in the game index and
        // fall into the phase the scripts watch.
        Serve(AppConst::LAUNCH_FILE_NAME, {});
        Serve(AppConst::GAME_FILE_NAME, {{"data/a.txt", "a2"}, {"data/big.bin", v2}});
        std::string line = ServePatch("data/big.bin", v1, v2);
        // The list line still has the real patch's digest and size, so this short text can't pass
        // for it.
        if (damaged) server.Put(PatchList::Parse(line).entries[0].patchFile, "not the patch");
        server.Put(std::string(AppConst::GAME_FILE_NAME) + ".patches", line);
        Launch();
        std::vector<ScriptArgs> progress, errors;
        // The script function keeps a reference to the vector, not a copy. Both vectors must
        // therefore live until the phase has made its last call.
        auto record = [](std::vector<ScriptArgs>& into) {
            return std::make_shared<NativeScriptFunction>([&into](const ScriptArgs& args) { into.push_back(args); });
        };
        gm->CheckExtractGameResource(nullptr, record(progress), record(errors), nullptr);
        ASSERT_TRUE(RunUntil([&] { return gm->currentState() == ResourceState::WaitFinish; }));
        EXPECT_TRUE(errors.empty());
        EXPECT_TRUE(Data("data/big.bin") == v2);
        ASSERT_FALSE(progress.empty());
        const auto& last = progress.back();
        // Two files are listed, and both numbers end at 2. A patch counted as a file of its own,
        // or a fallback counted again, would push them past that.
        EXPECT_EQ(std::get<std::int64_t>(last.at(0)), 2);
        EXPECT_EQ(std::get<std::int64_t>(last.at(1)), 2);
        // With the good patch, the last two numbers must meet. After a damaged one they are not
        // compared, since the whole file was fetched as well.
        if (!damaged) {
            EXPECT_DOUBLE_EQ(std::get<double>(last.at(2)), std::get<double>(last.at(3))) << "received ends at the total";
        }
        EXPECT_EQ(server.Count("data/big.bin"), damaged ? 1 : 0);
        EXPECT_TRUE(NoTemporaryFiles(DataPath()));
    }
}

// Killed with the patched file verified and about to be renamed: nothing unverified is under
// a real name, and the next start completes (fetching the whole file: the kept copy is gone).
TEST_F(PatchedUpdateTest, KillWhileAPatchIsAppliedLeavesNoUnverifiedFile) {
    // The update runs in a child process, because SIGKILL gives a process no chance to clean up,
    // and the test itself has to live on to look at the folder.
    for (const char* mode : {"sequential", "concurrent"}) {
        SCOPED_TRACE(mode);
        Fresh();
        const std::string v1 = Bytes(400 * 1024, 5), v2 = Edited(v1, 500);
        CompleteDataFolder({{"data/big.bin", v1}, {"data/b.txt", "b1"}});
        Serve(AppConst::LAUNCH_FILE_NAME, {{"data/b.txt", "b2"}, {"data/big.bin", v2}});
        server.Put(kList, ServePatch("data/big.bin", v1, v2));
        const std::string marker = dir.Path() + "/held";
        // A marker left from an earlier round would end the wait below before this child had got
        // that far.
        fs::remove(marker);
        std::vector<std::string> args{dir.Path() + "/root", dir.Path() + "/content", server.Address()};
        if (std::string(mode) == "concurrent") args.push_back("concurrent");
        // Names the file to stop at and the marker to wait for. The kill then falls at a known
        // point and does not depend on timing.
        args.push_back("hold=data/big.bin:" + marker);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // execv wants pointers that are not const and a null pointer at the end. If it fails,
            // _exit leaves without running the parent's cleanup in the copy; the marker then never
            // appears and the test fails after its wait.
            std::vector<char*> argv{const_cast<char*>(BRIMBLE_GAMEMANAGER_CHILD)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(BRIMBLE_GAMEMANAGER_CHILD, argv.data());
            ::_exit(127);
        }
        // Has to come before the kill: fork returns -1 on failure, and kill with -1 would signal
        // every process this user may signal.
        ASSERT_GT(pid, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(marker) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(pid, SIGKILL);
        int status = 0;
        // Once this returns, the child is gone and can't change the folder any more, so the checks
        // below see a settled state.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Checked only after the kill and the wait, so a failure here leaves no child running.
        ASSERT_TRUE(fs::exists(marker)) << "the child never reached the commit";
        EXPECT_FALSE(fs::exists(DataPath() + "data/big.bin")) << "neither the old copy nor the result under the name";

        // The child was given this same server's address, so its requests are counted here. Taken
        // before the next start, the number shows that the child itself fetched the patch.
        const int patches = Requested("patches/");
        EXPECT_EQ(patches, 1);
        Launch();
        EXPECT_TRUE(Data("data/big.bin") == v2);
        EXPECT_TRUE(Data("data/b.txt") == "b2");
        // One request over both runs: the killed child didn't need the whole file, and the new
        // start fetched it once.
        EXPECT_EQ(server.Count("data/big.bin"), 1);
        EXPECT_TRUE(NoTemporaryFiles(DataPath()));
    }
}

}  // namespace
}  // namespace brimble
