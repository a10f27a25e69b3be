// An update of a game killed with SIGKILL at points spread over the whole pass, then started
// again: after the kill every file of the packaged and the server indexes is missing or one
// of its versions, the store is sound, and the next start completes the pass with every file
// at its final version (the server's; a file the server no longer lists removed) and nothing
// temporary left.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ReliabilitySupport.h"
#include "framework/Util.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Prefs.h"

namespace brimble::reliability {
namespace {

// Where a run is killed. The server's triggers are exact (the pass has one request in
// flight, and a file is committed before the next one is asked for); the file triggers are
// seen by polling the data folder, or, for files that live only for a moment (the store's
// journal, a temporary file), by inotify on their folder.
struct KillPoint {
    const char* name;
    enum Kind { Request, Sent, Appears, Created } kind;
    std::string path;     // request path, streamed path, or file under the data root
    double fraction = 0;  // Sent: share of the body sent
    int occurrence = 1;   // Created: which creation; Request: which request of the path
    std::string after;    // Created, Appears: only once this path has been asked for
};

KillPoint Request(const char* name, std::string path) { return {name, KillPoint::Request, std::move(path), 0, 1, ""}; }
KillPoint Sent(const char* name, std::string path, double fraction) {
    return {name, KillPoint::Sent, std::move(path), fraction, 1, ""};
}
KillPoint Appears(const char* name, std::string path, std::string after = "") {
    return {name, KillPoint::Appears, std::move(path), 0, 1, std::move(after)};
}
// `path` under the data root is created (its folder is watched from when it exists).
KillPoint Created(const char* name, std::string path, int occurrence, std::string after) {
    return {name, KillPoint::Created, std::move(path), 0, occurrence, std::move(after)};
}
KillPoint Journal(const char* name, int occurrence, std::string after) {
    return Created(name, "prefs.sqlite3-journal", occurrence, std::move(after));
}

const KillPoint kPoints[] = {
    Journal("at start-up, when the store is first saved", 1, ""),
    Appears("during extraction of the launch files", "brimble/lua/Main.lua"),
    Appears("after the extracted launch index is written", "brimble/gamelaunchfiles.dat"),
    Request("when the launch index is asked for", "gamelaunchfiles.dat"),
    Request("after the launch index is stored", "lua/Main.lua"),
    Request("between the first two launch files", "lua/common.lua"),
    Request("before the last launch file", "lua/extra.lua"),
    Journal("during a store save in the launch phase", 1, "gamelaunchfiles.dat"),
    Appears("during extraction of the game files", "brimble/lua/Game/G1.lua"),
    Appears("after the extracted game index is written", "brimble/gamefiles.dat"),
    Request("when the game index is asked for", "gamefiles.dat"),
    Request("after the game index is stored", "lua/Game/G0.lua"),
    Request("between two game files", "res/small.bnd"),
    Request("before the large file", "res/big.bnd"),
    Sent("inside the large file, a tenth received", "res/big.bnd", 0.1),
    Sent("inside the large file, half received", "res/big.bnd", 0.5),
    Sent("inside the large file, all sent", "res/big.bnd", 1.0),
    // A large download is staged under a numbered name in the data folder, checked, then renamed.
    Created("between the digest and the rename of the large file", "brimble/~download.*.~part", 1, "res/big.bnd"),
    Request("before the last game file", "res/late.bnd"),
    Journal("during a store save in the game phase", 2, "gamefiles.dat"),
};

pid_t Spawn(const std::vector<std::string>& args) { return testing::StartProgram(BRIMBLE_UPDATE_CHILD, args); }

class KillPointTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        root = dir.Path() + "/root";
        content = dir.Path() + "/content";
        fs::create_directories(root);
        game.Package(content);
        server.Put(game.serverLaunch, AppConst::LAUNCH_FILE_NAME);
        server.Put(game.serverGame, AppConst::GAME_FILE_NAME);
        engine::Paths::SetDataRoot(root);
        data = Util::DataPath();
        // Something the player saved before: it must survive every kill.
        engine::Prefs::Open(root + "/prefs.sqlite3");
        engine::Prefs::SetString("player", "kept");
        engine::Prefs::Close();
    }

    std::vector<std::string> Args() const { return {root, content, server.Address()}; }

    // Every file of the indexes is missing or one of its versions; the store is sound.
    void ExpectConsistent(const std::string& when) {
        SCOPED_TRACE(when);
        for (auto& [path, versions] : game.Versions()) {
            if (!fs::exists(data + path)) continue;
            EXPECT_TRUE(versions.count(ReadAll(data + path))) << path << " is none of its versions";
        }
        EXPECT_EQ(StoreCheck(root + "/prefs.sqlite3"), "ok");
    }

    testing::TempDir dir;
    std::string root, content, data;
    Game game;
    FileServer server;
};

TEST_P(KillPointTest, KilledUpdateLeavesKnownVersionsAndTheNextStartCompletes) {
    const KillPoint& point = kPoints[GetParam()];
    SCOPED_TRACE(point.name);
    std::atomic<pid_t> child{-1};
    std::atomic<bool> killed{false};
    auto kill = [&] {
        if (pid_t pid = child.load(); pid > 0 && !killed.exchange(true)) ::kill(pid, SIGKILL);
    };
    std::atomic<int> requests{0};
    if (point.kind == KillPoint::Request)
        server.onRequest = [&](const std::string& path) {
            if (path == point.path && ++requests == point.occurrence) kill();
        };
    if (point.kind == KillPoint::Sent)
        server.onSent = [&](const std::string& path, std::size_t sent, std::size_t total) {
            if (path == point.path && sent >= static_cast<std::size_t>(point.fraction * static_cast<double>(total))) kill();
        };
    int watch = -1;
    const fs::path created = point.path;
    // A staging file is created ahead of its download: its point is when it is closed, after
    // its last byte and before its digest is compared and it is renamed. Journals count
    // from their creation.
    const uint32_t trigger = created.extension() == ".~part" ? IN_CLOSE_WRITE : IN_CREATE;
    auto addWatch = [&] {
        const std::string folder = root + "/" + created.parent_path().string();
        if (watch < 0 && fs::is_directory(folder)) {
            watch = ::inotify_init1(IN_NONBLOCK);
            if (::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE) < 0)
                ADD_FAILURE() << "cannot watch " << folder;
        }
    };
    if (point.kind == KillPoint::Created) addWatch();

    const pid_t pid = Spawn(Args());
    ASSERT_GT(pid, 0);
    child = pid;
    int status = 0, journals = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the run neither ended nor reached the point";
        if (point.kind == KillPoint::Appears && fs::exists(root + "/" + point.path) &&
            (point.after.empty() || server.Count(point.after) > 0))
            kill();
        if (point.kind == KillPoint::Created) addWatch();
        if (watch >= 0) {
            alignas(inotify_event) char buffer[4096];
            bool gone = false;  // the folder was removed (a data folder wiped at start)
            for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
                for (char* p = buffer; p < buffer + n;) {
                    auto* e = reinterpret_cast<inotify_event*>(p);
                    gone = gone || (e->mask & IN_IGNORED);
                    if (e->len && (e->mask & trigger) && ::fnmatch(created.filename().c_str(), e->name, 0) == 0 &&
                        (point.after.empty() || server.Count(point.after) > 0) && ++journals == point.occurrence)
                        kill();
                    p += sizeof(inotify_event) + e->len;
                }
            }
            if (gone) {
                ::close(watch);
                watch = -1;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (watch >= 0) ::close(watch);
    server.onRequest = nullptr;
    server.onSent = nullptr;
    ASSERT_TRUE(killed.load()) << "the run ended (status " << status << ") before the point";
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    ExpectConsistent("after the kill");

    // The next start completes the pass.
    const pid_t again = Spawn(Args());
    ASSERT_GT(again, 0);
    ASSERT_EQ(::waitpid(again, &status, 0), again);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "3: the store could not be opened; 1: the pass did not end";
    ExpectConsistent("after the next start");
    for (auto& [path, bytes] : game.Final()) EXPECT_TRUE(ReadAll(data + path) == bytes) << path << " is not final";
    for (auto& path : game.Removed()) EXPECT_FALSE(fs::exists(data + path)) << path << " has left the game but is kept";
    EXPECT_EQ(ReadAll(data + AppConst::LAUNCH_FILE_NAME), testing::IndexOf(game.serverLaunch));
    EXPECT_EQ(ReadAll(data + AppConst::GAME_FILE_NAME), testing::IndexOf(game.serverGame));
    EXPECT_EQ(Temporaries(data), std::vector<std::string>{});
    engine::Prefs::Open(root + "/prefs.sqlite3");
    EXPECT_EQ(engine::Prefs::GetString("player"), "kept");
    EXPECT_EQ(engine::Prefs::GetInt("passes"), 1);
    engine::Prefs::Close();
}

INSTANTIATE_TEST_SUITE_P(Points, KillPointTest, ::testing::Range(0, static_cast<int>(std::size(kPoints))),
                         [](const ::testing::TestParamInfo<int>& point) {
                             std::string name = "p" + std::to_string(point.param) + "_";
                             for (const char* c = kPoints[point.param].name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
}  // namespace brimble::reliability
