/*
 * Checks that scheduled notifications are kept, ordered by due time, cancelled and shown exactly
 * once, whether the running game or the separate brimble-notify program delivers them. The fixture
 * gives each test an empty data folder, a recording presenter and a fixed clock; tests whose times
 * must agree with the delivery component or with the program switch back to the real clock.
 * Changes made through NotificationScheduler are visible in Pending at once but reach the Prefs
 * file only under the delivery claim. A test that starts the program therefore flushes and
 * releases the claim first, then reads the outcome from the output, the store or a recording
 * service.
 */
#include "FixedNow.h"
#include "diag/DiagLua.h"
#include "diag/NotificationScheduler.h"
#include "diag/WatchAppManager.h"
#include "platform/device/LocalNotifications.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Prefs.h"
#include "platform/script/LuaState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace brimble;
using device::LocalNotifications;
using device::PendingNotification;
using engine::Engine;
using engine::GameObject;
using engine::Prefs;
namespace fs = std::filesystem;

namespace {

using brimble::testing::FixedNow;
using brimble::testing::kNow;

// The desktop's notification service as the tests see it: records what it is asked to show.
class RecordingDesktop : public device::NotificationPresenter {
public:
    bool Show(const PendingNotification& n) override {
        // Stores a copy in call order, so comparing the ids checks the order of delivery as well
        // as the set.
        shown.push_back(n);
        return true;
    }
    std::vector<PendingNotification> shown;
};

// Reduces a list to its ids without sorting, so comparisons also pin the order in which Pending or
// the presenter gave them.
std::vector<std::int32_t> Ids(const std::vector<PendingNotification>& list) {
    std::vector<std::int32_t> ids;
    for (auto& n : list) ids.push_back(n.id);
    return ids;
}

// The ids of the list in the store file, in its order.
std::vector<std::int32_t> StoredIds() {
    // Without the reload the ids would come from the copy this process holds in memory, and a
    // change made by brimble-notify, or one not yet written, would be misread.
    Prefs::Reload(LocalNotifications::StoreKey);
    std::vector<std::int32_t> ids;
    // A missing key counts as an empty list through the "[]" default. Malformed JSON or an entry
    // without an id throws and fails the test.
    for (const auto& entry : nlohmann::json::parse(Prefs::GetString(LocalNotifications::StoreKey, "[]")))
        ids.push_back(entry.at("id").get<std::int32_t>());
    return ids;
}

// The caller of ScheduleNotification passes no look, so these values come from the scheduler and
// must come back unchanged from the store. An unset soundName is a different state from an empty
// string, which is why it is checked with has_value while largeIcon is compared with "".
void ExpectFixedLook(const PendingNotification& n) {
    const auto& l = n.look;
    EXPECT_EQ((std::vector<int>{l.red, l.green, l.blue, l.alpha}), (std::vector<int>{128, 128, 128, 255}));
    EXPECT_TRUE(l.sound);
    EXPECT_FALSE(l.vibration);
    EXPECT_FALSE(l.lights);
    EXPECT_EQ(l.largeIcon, "");
    EXPECT_FALSE(l.soundName.has_value());
    EXPECT_EQ(l.channel, "default");
}

// Owns the temporary data root and the process-wide notification settings. Engine, Prefs and
// LocalNotifications are reached through static calls, so whatever SetUp installs has to be taken
// out again in TearDown.
class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        // The process id keeps test processes that run side by side out of each other's folder.
        // The folder is removed before it is created because an aborted run with the same id may
        // have left files behind.
        root = fs::temp_directory_path() / ("brimble-notify-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        engine::Paths::SetDataRoot(root.string());
        // Must follow SetDataRoot, because the path of the preferences file is derived from the
        // data root.
        Prefs::Open(engine::Paths::PrefsFile());
        // The fixture keeps its own shared pointer so that a test can read the record after
        // handing the presenter over.
        desktop = std::make_shared<RecordingDesktop>();
        LocalNotifications::SetPresenter(desktop);
        LocalNotifications::SetClock(&FixedNow);
    }
    void TearDown() override {
        // The engine goes first, while the presenter, the clock and Prefs are still in place:
        // destroying a NotificationDelivery writes its last changes and needs the open store. The
        // folder goes last, once Prefs is closed.
        Engine::Reset();
        LocalNotifications::SetPresenter(nullptr);
        LocalNotifications::SetClock(nullptr);
        Prefs::Close();
        fs::remove_all(root);
    }
    // Stands for a new start of the game as far as the store is concerned: what is read afterwards
    // has to come from the file. Presenter and clock stay as they are.
    void Restart() {
        Prefs::Close();
        Prefs::Open(engine::Paths::PrefsFile());
    }
    // The delivery claim, as the running game holds it.
    std::unique_ptr<LocalNotifications::Claim> Claim() {
        // A null result means another holder has the claim. The claim lasts as long as the
        // returned pointer, so a caller must keep it in a variable; a discarded result would
        // release it at once.
        auto claim = LocalNotifications::TryClaim(root.string());
        EXPECT_NE(claim, nullptr);
        return claim;
    }
    // Schedules (or cancels) as the running game does: under the claim, the list written
    // before the claim goes.
    template <class Changes>
    void AsTheGame(Changes changes) {
        // Declared first so that it is destroyed last, on return. Flush fails without the claim,
        // and releasing it before the write would let another deliverer read the old list.
        auto claim = Claim();
        changes();
        EXPECT_TRUE(LocalNotifications::Flush());
    }
    // Runs brimble-notify with a clean environment (no session bus unless `bus` is given);
    // returns its status.
    int RunNotify(const std::string& args, std::string& output, const std::string& bus = "") {
        // std::system hands back only a status, so the output takes the way through a file. The
        // shell truncates it on each run, and stderr is merged in because the tests look for log
        // lines and error messages as well.
        const std::string out = (root / "notify.out").string();
        const std::string env = bus.empty() ? "env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR "
                                            : "env -u XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS=" + bus + " ";
        const std::string cmd =
            env + std::string(BRIMBLE_NOTIFY) + " --data-root " + root.string() + " " + args + " > " + out + " 2>&1";
        // The raw value is a wait status, not an exit code: an exit with 2 arrives as 512 on Linux
        // and WEXITSTATUS turns it back into 2. A run that did not end normally gives -1, which no
        // exit code can equal.
        int status = std::system(cmd.c_str());
        std::ifstream in(out);
        std::stringstream ss;
        ss << in.rdbuf();
        output = ss.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path root;
    std::shared_ptr<RecordingDesktop> desktop;
};

// Starts a program with the session bus set (or cleared) and its output discarded.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& bus) {
    // Returns in the parent at once, so callers must wait for a sign that the program is ready. A
    // failed fork gives -1, which Stop ignores.
    pid_t pid = ::fork();
    if (pid == 0) {
        if (bus.empty())
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        // Done in the child only, so the test's own output stays visible.
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> args;
        // execv wants an array of mutable char pointers ended by a null. The pointers refer to the
        // strings in argv, which live until the program image is replaced. execv returns only on
        // failure; the child then leaves with 127 through _exit, so it never runs on into the
        // remaining tests.
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Polls every 10 ms, so 10 seconds means up to 1000 checks. It returns as soon as the file exists,
// whatever its content, and false after the last try.
bool WaitForFile(const fs::path& p, double seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (fs::exists(p)) return true;
        ::usleep(10000);
    }
    return false;
}

void Stop(pid_t pid) {
    // kill treats 0 as the caller's process group and -1 as every process it may signal, so the
    // result of a failed fork must not get through.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Waiting reaps the child, so no zombie remains and the process has ended before the test goes
    // on.
    int status;
    ::waitpid(pid, &status, 0);
}

}  // namespace

TEST_F(NotificationTest, ScheduledNotificationsSurviveARestartWithTheFixedLook) {
    AsTheGame([] {
        // Scheduled in the opposite order to the due times: 7 is due after 600 seconds and 3 after
        // 60, so the expected list 3, 7 shows sorting by due time rather than by insertion or id.
        NotificationScheduler::ScheduleNotification(7, "Energy full", "Come back and play", 600);
        NotificationScheduler::ScheduleNotification(3, "Chest ready", "Open it", 60);
    });
    Restart();
    auto pending = LocalNotifications::Pending();
    ASSERT_EQ(Ids(pending), (std::vector<std::int32_t>{3, 7}));  // due first
    EXPECT_EQ(pending[1].title, "Energy full");
    EXPECT_EQ(pending[1].message, "Come back and play");
    EXPECT_EQ(pending[1].delaySeconds, 600);
    // The due time is fixed when scheduling, from the clock plus the delay, so the restart must
    // not move it.
    EXPECT_EQ(pending[1].dueTime, kNow + 600);
    for (auto& n : pending) ExpectFixedLook(n);
}

TEST_F(NotificationTest, DueNotificationsAreShownOnceAndCancelledOnesNever) {
    // Kept for the whole test, since deliveries and changes are both made here as the game.
    auto claim = Claim();
    NotificationScheduler::ScheduleNotification(1, "a", "first", 10);
    NotificationScheduler::ScheduleNotification(2, "b", "second", 20);
    NotificationScheduler::ScheduleNotification(3, "c", "third", 30);
    NotificationScheduler::CleanNotification({2, 99});  // 99 was never scheduled
    NotificationScheduler::CleanNotification({});       // cancels nothing
    // Cancelling an unknown id leaves the others alone, and an empty list of ids does not mean all
    // of them.
    EXPECT_EQ(Ids(LocalNotifications::Pending()), (std::vector<std::int32_t>{1, 3}));

    // Due times are kNow+10 and kNow+30 once 2 is cancelled. At +9 nothing is due; at +30 both
    // are, so the limit is inclusive; at +1000 nothing is left to show a second time.
    EXPECT_EQ(LocalNotifications::DeliverDue(kNow + 9), 0);
    EXPECT_EQ(LocalNotifications::DeliverDue(kNow + 30), 2);
    EXPECT_EQ(LocalNotifications::DeliverDue(kNow + 1000), 0);
    EXPECT_EQ(Ids(desktop->shown), (std::vector<std::int32_t>{1, 3}));
    Restart();
    EXPECT_TRUE(LocalNotifications::Pending().empty());
    // When the list has become empty the key itself is gone, rather than holding an empty array.
    EXPECT_FALSE(Prefs::HasKey(LocalNotifications::StoreKey));
}

TEST_F(NotificationTest, DelaysAreHandedOnAsGivenAndARepeatedIdReplaces) {
    auto claim = Claim();
    NotificationScheduler::ScheduleNotification(5, "zero", "now", 0);
    NotificationScheduler::ScheduleNotification(6, "negative", "in the past", -30);
    // The same id twice: the second call replaces title and due time, so 8 appears once, at
    // kNow+200.
    NotificationScheduler::ScheduleNotification(8, "old", "replaced", 100);
    NotificationScheduler::ScheduleNotification(8, "new", "replacement", 200);
    NotificationScheduler::ScheduleNotification(9, "far", "the largest delay", INT32_MAX);
    auto pending = LocalNotifications::Pending();
    // Ordered by due time: 6 at kNow-30, 5 at kNow, 8 at kNow+200, and 9 last with the largest
    // 32-bit delay, which must neither wrap nor be clamped.
    ASSERT_EQ(Ids(pending), (std::vector<std::int32_t>{6, 5, 8, 9}));
    EXPECT_EQ(pending[0].delaySeconds, -30);
    EXPECT_EQ(pending[0].dueTime, kNow - 30);
    EXPECT_EQ(pending[1].delaySeconds, 0);
    EXPECT_EQ(pending[2].title, "new");
    EXPECT_EQ(pending[3].dueTime, kNow + INT32_MAX);
    EXPECT_EQ(LocalNotifications::DeliverDue(kNow), 2);  // delay 0 and the negative one
    // Delivery follows the due times too, so 6 comes before 5 although 5 was scheduled first.
    EXPECT_EQ(Ids(desktop->shown), (std::vector<std::int32_t>{6, 5}));
}

TEST_F(NotificationTest, AnUnreadableStoredListIsIgnoredNotFatal) {
    // Written past the scheduler, straight into the store, to get text that does not parse.
    Prefs::SetString(LocalNotifications::StoreKey, "{not json");
    Prefs::Save();
    // The messages expected from reading the bad list are kept off the test output, and switched
    // on again before the last check.
    engine::Log::SetStderr(false);
    EXPECT_TRUE(LocalNotifications::Pending().empty());
    NotificationScheduler::ScheduleNotification(1, "t", "m", 5);  // starts a fresh list
    engine::Log::SetStderr(true);
    EXPECT_EQ(Ids(LocalNotifications::Pending()), (std::vector<std::int32_t>{1}));
}

TEST_F(NotificationTest, TheRunningHostShowsWhatFellDueAndHoldsTheDeliveryClaim) {
    LocalNotifications::SetClock(nullptr);  // the component uses the real time
    // Five seconds in the past by the real clock, so it is due on the first delivery. The hour of
    // the second keeps it out of reach however slowly the test runs.
    NotificationScheduler::ScheduleNotification(4, "while away", "due already", -5);
    NotificationScheduler::ScheduleNotification(5, "later", "not yet", 3600);
    auto* services = GameObject::Create("HostServices");
    services->AddComponent<NotificationDelivery>();
    // A second frame would show 4 again if delivery did not remove it from the list.
    Engine::Instance().StepFrames(2, 0.016f);
    EXPECT_EQ(Ids(desktop->shown), (std::vector<std::int32_t>{4}));
    // While the host holds the claim, another deliverer (brimble-notify) cannot take it.
    EXPECT_EQ(LocalNotifications::TryClaim(root.string()), nullptr);
    GameObject::DestroyImmediate(services);
    // Destroying the component released the claim. This new one is a temporary and is gone at the
    // end of the statement.
    EXPECT_NE(LocalNotifications::TryClaim(root.string()), nullptr);
}

// The scripts' changes of a frame cost little each and are written once, at the next frame
// (until then the store holds the list of the last write); the deliverer's end writes the
// changes of the last frame.
TEST_F(NotificationTest, AFramesChangesAreWrittenOnceAtTheNextFrame) {
    // The delays start at one hour, so nothing falls due during the test and only scheduling and
    // writing are observed.
    LocalNotifications::SetClock(nullptr);
    auto* services = GameObject::Create("HostServices");
    services->AddComponent<NotificationDelivery>();
    Engine::Instance().StepFrames(1, 0.016f);  // takes the claim
    constexpr int kCount = 2000;
    std::vector<std::int32_t> odd, even;
    for (int id = 1; id <= kCount; ++id) {
        // The delay grows with the id, so order by due time equals order by id and the result can
        // be compared with the even ids as they were collected.
        NotificationScheduler::ScheduleNotification(id, "t", "m", 3600 + id);
        (id % 2 ? odd : even).push_back(id);
    }
    NotificationScheduler::CleanNotification(odd);
    // 2000 schedules and 1000 cancels have not touched the file yet, while Pending already
    // reflects them.
    EXPECT_TRUE(StoredIds().empty());
    EXPECT_EQ(Ids(LocalNotifications::Pending()), even);
    Engine::Instance().StepFrames(1, 0.016f);
    EXPECT_EQ(StoredIds(), even);

    // No frame follows this change, so only the destruction of the component can write it.
    NotificationScheduler::CleanNotification({2});
    GameObject::DestroyImmediate(services);
    // Drops id 2, the first of the even ids, to match the cancel above.
    even.erase(even.begin());
    EXPECT_EQ(StoredIds(), even);
}

// The game started while brimble-notify held the claim and went on without it. What the
// program delivered meanwhile is neither written back nor shown again; what the game changed
// without the claim waits, and is applied to the list read again once the game has it.
TEST_F(NotificationTest, WithoutTheClaimTheGameNeverWritesBackWhatTheProgramDelivered) {
    LocalNotifications::SetClock(nullptr);
    AsTheGame([] {
        // A delay of -1 makes 41 due before the program starts; the other two are an hour and more
        // away.
        NotificationScheduler::ScheduleNotification(41, "Raid", "starts soon", -1);
        NotificationScheduler::ScheduleNotification(42, "Daily", "reward", 3600);
        NotificationScheduler::ScheduleNotification(44, "Shop", "sale", 5400);
    });
    // The game's store is open, 41, 42 and 44 in its memory; the program delivers 41 now.
    std::string out;
    ASSERT_EQ(RunNotify("", out), 0) << out;
    ASSERT_NE(out.find("notification 41: Raid: starts soon"), std::string::npos) << out;

    NotificationScheduler::ScheduleNotification(43, "Guild", "call", 7200);
    NotificationScheduler::CleanNotification({44});
    // 41 is gone because the program delivered it, 43 is added and 44 hidden by the waiting
    // changes, though none of this is in the file.
    EXPECT_EQ(Ids(LocalNotifications::Pending()), (std::vector<std::int32_t>{42, 43}));
    EXPECT_FALSE(LocalNotifications::Flush());
    // The file still has 44 and lacks 43: it is exactly what the program left.
    EXPECT_EQ(StoredIds(), (std::vector<std::int32_t>{42, 44})) << "written without the claim";

    auto* services = GameObject::Create("HostServices");
    services->AddComponent<NotificationDelivery>();
    Engine::Instance().StepFrames(2, 0.016f);
    // front() is evaluated only if the check fails, and then the list is not empty.
    EXPECT_TRUE(desktop->shown.empty()) << "shown again: " << desktop->shown.front().id;
    EXPECT_EQ(StoredIds(), (std::vector<std::int32_t>{42, 43}));
    GameObject::DestroyImmediate(services);
}

TEST_F(NotificationTest, NotifyProgramListsAndShowsWhatIsDueWithoutTheGame) {
    LocalNotifications::SetClock(nullptr);
    AsTheGame([] {
        NotificationScheduler::ScheduleNotification(11, "Raid", "starts soon", -1);
        NotificationScheduler::ScheduleNotification(12, "Daily", "reward", 7200);
    });
    // The program works on the file alone; the store is opened again later to read what it left
    // there.
    Prefs::Close();

    std::string out;
    ASSERT_EQ(RunNotify("--list", out), 0) << out;
    EXPECT_NE(out.find("11\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\tRaid\tstarts soon\n"), std::string::npos) << out;
    // Listed by due time, and --list delivers nothing, which the next run shows by still finding
    // 11.
    EXPECT_LT(out.find("11\t"), out.find("12\t")) << out;

    // No session bus: the due one becomes a log line; it is gone from the store after.
    ASSERT_EQ(RunNotify("", out), 0) << out;
    EXPECT_NE(out.find("notification 11: Raid: starts soon"), std::string::npos) << out;
    EXPECT_EQ(out.find("Daily"), std::string::npos) << out;
    // A run with nothing due still succeeds with status 0; 11 must not turn up again.
    ASSERT_EQ(RunNotify("", out), 0) << out;
    EXPECT_EQ(out.find("notification 11"), std::string::npos) << out;

    // While the game holds the claim, the program leaves the store alone.
    Prefs::Open(engine::Paths::PrefsFile());
    // The claim is released when this call returns, otherwise the TryClaim below would find it
    // taken.
    AsTheGame([] { NotificationScheduler::ScheduleNotification(13, "Guild", "call", -1); });
    Prefs::Close();
    {
        auto claim = LocalNotifications::TryClaim(root.string());
        ASSERT_NE(claim, nullptr);
        // A held claim is no error for the program: it reports the running game and leaves with 0.
        // The claim ends with this block.
        ASSERT_EQ(RunNotify("", out), 0) << out;
        EXPECT_NE(out.find("the game is running"), std::string::npos) << out;
    }
    Prefs::Open(engine::Paths::PrefsFile());
    // 13 was due but stayed in the store, ahead of 12 with its two hours.
    EXPECT_EQ(Ids(LocalNotifications::Pending()), (std::vector<std::int32_t>{13, 12}));

    // A wrong option is told apart from an ordinary run by status 2.
    EXPECT_EQ(RunNotify("--bogus", out), 2);
    EXPECT_NE(out.find("unknown option '--bogus'"), std::string::npos) << out;
}

TEST_F(NotificationTest, ScriptsScheduleCancelAndReachTheWatchBridge) {
    auto* services = GameObject::Create("HostServices");
    auto* watch = services->AddComponent<WatchAppManager>();
    // The component makes itself the instance when it is added; the script reaches it through the
    // same accessor.
    EXPECT_EQ(WatchAppManager::Instance(), watch);
    script::LuaState lua(script::LuaState::Options{});
    BindDiag(lua);
    // A failed assert or a call to an unbound method raises a Lua error, so the watch calls are
    // tested by getting through them. The two CleanNotification calls cover a table with one id
    // and an empty one.
    lua.DoString(R"(
        NotificationScheduler.ScheduleNotification(21, "t1", "m1", 60)
        NotificationScheduler.ScheduleNotification(22, "t2", "m2", 0)
        NotificationScheduler.CleanNotification({21})
        NotificationScheduler.CleanNotification({})
        local w = WatchAppManager.Instance
        assert(w ~= nil)
        w:InitInfo("u", "p", "1.0", "1", "2", "mac", "host", "9000", "conf", "name")
        w:Gain("k")
        w:WatchAppGain("v")
    )");
    EXPECT_EQ(Ids(LocalNotifications::Pending()), (std::vector<std::int32_t>{22}));
    // Kept across a scene load.
    Engine::Instance().RegisterScene(1, [] {});
    // The test never marks the object to outlive scene loads, so surviving this one has to come
    // from the component.
    Engine::Instance().LoadSceneNow(1);
    EXPECT_EQ(WatchAppManager::Instance(), watch);
    GameObject::DestroyImmediate(services);
    EXPECT_EQ(WatchAppManager::Instance(), nullptr);
}

TEST_F(NotificationTest, WithASessionBusTheDesktopServiceShowsThem) {
    // A private session bus of this test, with a stand-in notification service on it.
    const std::string bus = "unix:path=" + (root / "bus").string();
    // The service cannot connect before the daemon listens, so the socket file is awaited first.
    // The daemon stays in the foreground so that the pid from Spawn is the one to stop.
    pid_t daemon = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, "");
    ASSERT_TRUE(WaitForFile(root / "bus", 10)) << "dbus-daemon did not start";
    const fs::path record = root / "shown.txt";
    pid_t server = Spawn({BRIMBLE_FAKE_NOTIFYD, record.string()}, bus);
    // Kept in a variable instead of asserted here, because an assertion returns at once and would
    // leave both processes running.
    const bool ready = WaitForFile(record, 10);

    LocalNotifications::SetClock(nullptr);
    AsTheGame([] {
        NotificationScheduler::ScheduleNotification(31, "Raid", "starts soon", -1);
        NotificationScheduler::ScheduleNotification(32, "Later", "not yet", 3600);
    });
    Prefs::Close();
    std::string out;
    // The program is run only with the service ready; otherwise it could fall back to a log line
    // and hide the real cause.
    const int status = ready ? RunNotify("", out, bus) : -1;
    Stop(server);
    Stop(daemon);
    ASSERT_TRUE(ready) << "the stand-in service did not take its name";
    ASSERT_EQ(status, 0) << out;
    // A notification goes to the desktop or to the log, not to both.
    EXPECT_EQ(out.find("notification 31"), std::string::npos) << "shown on the desktop, not logged: " << out;
    std::ifstream in(record);
    std::stringstream shown;
    shown << in.rdbuf();
    EXPECT_NE(shown.str().find("app=Brimble;summary=Raid;body=starts soon;"), std::string::npos) << shown.str();
    // The channel of the fixed look travels as the category hint, and since sound is on no hint to
    // suppress it may be sent.
    EXPECT_NE(shown.str().find("'category': <'default'>"), std::string::npos) << shown.str();
    EXPECT_EQ(shown.str().find("suppress-sound"), std::string::npos) << "sound is on: " << shown.str();
    EXPECT_EQ(shown.str().find("Later"), std::string::npos) << shown.str();
    Prefs::Open(engine::Paths::PrefsFile());
    EXPECT_EQ(Ids(LocalNotifications::Pending()), (std::vector<std::int32_t>{32}));
}
