// The resource state machine driven through the frame loop with the manual clock: the
// manager host starts as the program starts it, files come from a resource server on
// loopback, the scripts are a recording stand-in, and the data and content folders are
// temporary folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "../platform/engine/TestFiles.h"
#include "DevHttpServer.h"
#include "GameManagerHarness.h"
#include "LocalServers.h"
#include "TinyDisk.h"
#include "UpdatePassFixture.h"
#include "config/ConfigDefaults.h"
#include "config/HintTexts.h"
#include "config/ServerDirectory.h"
#include "framework/AppConst.h"
#include "framework/Util.h"
#include "net/NetworkFetcher.h"
#include "platform/engine/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Prefs.h"
#include "platform/engine/Time.h"
#include "platform/http/HttpClient.h"
#include "platform/script/LuaState.h"
#include "resources/AtomicFile.h"
#include "resources/BeneathFolder.h"
#include "resources/GameManagerLua.h"
#include "resources/StagingFile.h"
#include "resources/UnlistedFiles.h"

namespace brimble {
namespace {

namespace fs = std::filesystem;
using engine::Engine;
using engine::GameObject;
using testing::MessageLog;
using testing::ReadFile;
using testing::ResourceServer;
using testing::RunUntil;
using testing::StubScriptHost;
using testing::TempDir;
using testing::WriteFile;
using Files = std::vector<std::pair<std::string, std::string>>;

// Fills a buffer by index arithmetic alone, so equal arguments give equal bytes and an expected
// file can be rebuilt anywhere in a test. A size of 0 gives an empty string.
std::string Bytes(size_t size, int seed) {
    std::string out(size, '\0');
    // The seed is added below the 13 bits that are shifted out, so near seeds change few bytes:
    // with seeds 1 and 2 the first difference is at index 350, where the low 13 bits are 8190 and
    // the sums 8191 and 8192 fall on two sides of a carry. Such a pair needs at least 351 bytes to
    // differ at all.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    return out;
}

// Starts the child program that runs the launch phase (GameManagerChild.cpp) with `args`.
pid_t StartChild(const std::vector<std::string>& args) { return testing::StartProgram(BRIMBLE_GAMEMANAGER_CHILD, args); }

// Regular files under `folder`, temporary ones left out.
int FilesUnder(const std::string& folder) {
    // Uses the error-code forms throughout, because the folder may not exist yet and another
    // process may be changing it during the walk. A missing folder gives 0, and an error half-way
    // ends the count with what was found so far.
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // The bool is added as 0 or 1. A file still under its temporary name is not finished, so
        // counting it would make the caller act one file too early.
        n += it->is_regular_file(ec) && it->path().string().find(AtomicFile::TempSuffix) == std::string::npos;
    }
    return n;
}

// Records the calls of one script function the game manager was given.
struct Recorder {
    // `calls` and `frames` grow together: entry i of one belongs to entry i of the other, which
    // lets a test compare the frames in which two calls came.
    std::vector<ScriptArgs> calls;
    std::vector<std::int64_t> frames;
    std::function<void(const ScriptArgs&)> then;
    // The function captures `this`, so a recorder must stay where it was created and outlive the
    // pass that may still call it. Copying one would leave the copy's function writing into the
    // original.
    ScriptFunction fn = std::make_shared<NativeScriptFunction>([this](const ScriptArgs& args) {
        calls.push_back(args);
        frames.push_back(engine::Time::frameCount());
        // Runs after the call is stored, so a `then` that throws still leaves its call in the list
        // for the test to find.
        if (then) then(args);
    });
};

// std::get throws when the value holds another type, so these three helpers check the type the
// script would receive as well as its value: a whole number passed as a double fails the test.
std::int64_t Int(const ScriptValue& v) { return std::get<std::int64_t>(v); }
double Real(const ScriptValue& v) { return std::get<double>(v); }
std::string Text(const ScriptValue& v) { return std::get<std::string>(v); }

class GameManagerTest : public testing::UpdatePassFixture {
protected:
    void PutContent(const std::string& path, const std::string& bytes) const {
        WriteFile(Util::ContentPath() + path, bytes);
    }
    // Packaged files with their index.
    void Package(const std::string& indexName, const Files& files) const {
        PutContent(indexName, testing::IndexOf(files));
        for (auto& [path, bytes] : files) PutContent(path, bytes);
    }
    bool StateIs(ResourceState state) { return gm->currentState() == state; }
};

// ------------------------------------------------------------------ launch phase

TEST_F(GameManagerTest, FirstStartExtractsLaunchFilesUpdatesThemAndRunsTheLauncher) {
    // The data folder is empty, so the packaged v1 files are extracted first. Comparing them with
    // the served index then finds Main.lua current and Launcher.lua different, which leaves one
    // file to download.
    const Files launch = {{"lua/Main.lua", "main v1"}, {"lua/Launcher/Launcher.lua", "launcher v1"}};
    const Files game = {{"lua/Game/Game.lua", "game v1"}};
    Package(AppConst::LAUNCH_FILE_NAME, launch);
    Package(AppConst::GAME_FILE_NAME, game);
    // The server has a newer launcher script.
    const Files served = {{"lua/Main.lua", "main v1"}, {"lua/Launcher/Launcher.lua", "launcher v2"}};
    Serve(AppConst::LAUNCH_FILE_NAME, served);
    // Starts at -1 so that a missing OnInitOK call cannot be mistaken for zero updates.
    int updatesBeforeInit = -1;
    Start();
    // The instance exists only after Start, so the hook is set here. It is still in time, because
    // the launcher has to wait for the index answer, which needs further frames.
    script->onCall = [&](const std::string& call, const ScriptArgs&) {
        if (call == "Launcher.OnInitOK") updatesBeforeInit = script->launcherUpdates;
    };
    ASSERT_TRUE(RunUntil([this] { return Launched(); }));

    EXPECT_EQ(messages->entries.at(0).name, NotiConst::RESOURCE_LOADING);
    EXPECT_EQ(Data("lua/Main.lua"), "main v1");
    EXPECT_EQ(Data("lua/Launcher/Launcher.lua"), "launcher v2");
    EXPECT_EQ(Data(AppConst::LAUNCH_FILE_NAME), testing::IndexOf(served));  // the downloaded index is stored
    EXPECT_FALSE(HasData(AppConst::GAME_FILE_NAME)) << "game files are extracted only in the game phase";
    EXPECT_FALSE(HasData("lua/Game/Game.lua"));

    // Only the changed file is fetched, after the index, with the resource host's name.
    auto requests = server.Requests();
    // Two requests are the index and the changed launcher script. A third would mean that the
    // unchanged Main.lua was fetched again.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, AppConst::LAUNCH_FILE_NAME);
    EXPECT_EQ(requests[0].version, "7");
    // The index request carries the plain address as its Host, unlike the file request checked
    // below, which carries ResourceHost.
    EXPECT_EQ(requests[0].host, server.Address());
    EXPECT_EQ(requests[1].path, "lua/Launcher/Launcher.lua");
    EXPECT_EQ(requests[1].host, "res.test");

    // The list can be compared exactly because the per-frame Update calls are counted apart and do
    // not appear in it.
    EXPECT_EQ(script->calls, (std::vector<std::string>{"StartMain", "DoFile Launcher/Launcher", "Launcher.OnInitOK"}));
    ASSERT_EQ(script->callArgs.back().size(), 1u);
    EXPECT_EQ(std::get<engine::Object*>(script->callArgs.back()[0]), host);
    EXPECT_EQ(updatesBeforeInit, 0) << "Launcher.Update before the launcher script ran";
    EXPECT_TRUE(StateIs(ResourceState::WaitGameLaunch));
    const int updates = script->launcherUpdates;
    Engine::Instance().StepFrames(3, 1.0f / 60);
    EXPECT_EQ(script->launcherUpdates, updates + 3);
    ASSERT_EQ(script->lastUpdateArgs.size(), 2u);  // frame time and unscaled frame time
    // The expected value is the float 1/60 widened to double. Written as 1.0 / 60 it would be a
    // different double, further away than EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(Real(script->lastUpdateArgs[0]), static_cast<double>(1.0f / 60));
    EXPECT_DOUBLE_EQ(Real(script->lastUpdateArgs[1]), static_cast<double>(1.0f / 60));
    EXPECT_EQ(script->gameUpdates, 0);
    EXPECT_TRUE(host->survivesSceneLoad());
}

TEST_F(GameManagerTest, DataFolderIsWipedOnlyWhenIncomplete) {
    struct Case {
        const char* name;
        bool lua, launchIndex, gameIndex;
        bool wiped;
    };
    const Case cases[] = {
        {"launch index but no game index", true, true, false, true},
        {"no lua folder", false, true, true, true},
        {"complete", true, true, true, false},
    };
    const Files launch = {{"lua/Main.lua", "main"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Package(AppConst::LAUNCH_FILE_NAME, launch);
        Serve(AppConst::LAUNCH_FILE_NAME, launch);
        if (c.lua) fs::create_directories(DataPath() + "lua");
        // An empty file is enough: whether an index is there decides about the wipe, not what it
        // lists.
        if (c.launchIndex) PutData(AppConst::LAUNCH_FILE_NAME, "");
        if (c.gameIndex) PutData(AppConst::GAME_FILE_NAME, "");
        // No index lists this file, so the removal of dropped files cannot touch it, and its
        // disappearance shows a wipe of the whole folder.
        PutData("stale.txt", "left from an earlier install");
        Launch();
        EXPECT_EQ(HasData("stale.txt"), !c.wiped);
        // Both ways lead to the same file. When the folder was wiped, the package supplies it and
        // the server is not asked for it; when the folder was kept, nothing is extracted, the file
        // is missing and one request fetches it.
        EXPECT_EQ(Data("lua/Main.lua"), "main");
        // Without extraction the launch file comes from the server.
        EXPECT_EQ(server.Count("lua/Main.lua"), c.wiped ? 0 : 1);
    }
}

TEST_F(GameManagerTest, FailedFileOfTheLaunchPhaseIsSkipped) {
    const Files files = {{"lua/a.lua", "a"}, {"lua/b.lua", "b"}, {"lua/c.lua", "c"}};
    CompleteDataFolder();
    Serve(AppConst::LAUNCH_FILE_NAME, files);
    server.Status("lua/b.lua", 404);
    Launch();
    EXPECT_EQ(server.Paths(), (std::vector<std::string>{AppConst::LAUNCH_FILE_NAME, "lua/a.lua", "lua/b.lua", "lua/c.lua"}));
    EXPECT_EQ(Data("lua/a.lua"), "a");
    EXPECT_FALSE(HasData("lua/b.lua"));
    EXPECT_EQ(Data("lua/c.lua"), "c");
    EXPECT_TRUE(Logged("current state: UpdateLaunchFile; request state: Finished; status code: 404"));
    EXPECT_TRUE(Logged("Resource Server:Update startup files,Error code: 404"));
    EXPECT_TRUE(StateIs(ResourceState::WaitGameLaunch));
}

TEST_F(GameManagerTest, SwitchesTurnOffExtractionOrUpdating) {
    const Files launch = {{"lua/Main.lua", "main"}};
    {
        SCOPED_TRACE("DebugMode: nothing is extracted, the server's files are fetched");
        AppConst::DebugMode = true;
        Package(AppConst::LAUNCH_FILE_NAME, launch);
        PutContent("lua/packaged-only.lua", "p");
        Serve(AppConst::LAUNCH_FILE_NAME, launch);
        Launch();
        EXPECT_FALSE(HasData("lua/packaged-only.lua"));
        // This count is what shows that extraction was skipped: an extracted Main.lua would have
        // matched the served digest and led to no request.
        EXPECT_EQ(server.Count("lua/Main.lua"), 1);
        EXPECT_EQ(Data("lua/Main.lua"), "main");
    }
    {
        SCOPED_TRACE("UpdateMode off: no request at all, both phases end");
        Fresh();
        AppConst::UpdateMode = false;
        Package(AppConst::LAUNCH_FILE_NAME, launch);
        Package(AppConst::GAME_FILE_NAME, {{"lua/g.lua", "g"}});
        Launch();
        // Given before the game phase starts, the hint is remembered, so the phase runs through to
        // Initialized instead of stopping in WaitFinish.
        gm->FinishHint();
        gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(RunUntil([this] { return StateIs(ResourceState::Initialized); }));
        EXPECT_EQ(Data("lua/g.lua"), "g");
        EXPECT_TRUE(server.Requests().empty());
    }
}

// With updating off and a data folder already set up, the launcher runs inside the game
// manager's creation: the manager is registered by then, so OnInitOK finds it.
TEST_F(GameManagerTest, OnInitOKFindsTheGameManagerAlsoDuringItsCreation) {
    AppConst::UpdateMode = false;
    // Nothing has to be extracted or requested, so no step waits for a later frame and the
    // launcher is reached within Start.
    CompleteDataFolder({{"lua/Main.lua", "main"}});
    bool found = false;
    // The static hook is needed because the script host that makes the call is created inside
    // Start and cannot be given an `onCall` in time.
    StubScriptHost::onAnyCall = [&found](const std::string& call) {
        if (call == "Launcher.OnInitOK") found = AppFacade::Instance().GetManager<GameManager>(ManagerName::Game) != nullptr;
    };
    Start();
    // The hook holds a reference to a local variable and is shared by all instances, so it must be
    // gone before this test returns.
    StubScriptHost::onAnyCall = nullptr;
    EXPECT_TRUE(Launched());
    EXPECT_TRUE(found);
}

// The scripts restart the game phase while the index-error dialog shows: confirming the
// dialog still retries, for the phase that is current.
TEST_F(GameManagerTest, ConfirmRetriesThePhaseThatIsCurrent) {
    CompleteDataFolder();
    server.Put(AppConst::LAUNCH_FILE_NAME, "");
    server.Status(AppConst::GAME_FILE_NAME, 500);
    ServerDirectory::ResourceAddressSource = NetworkAddressSource::DomainProxy;  // no further source
    Launch();
    gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([this] { return messages->Count(NotiConst::ERROR_MESSAGE) == 1; }));
    const auto confirm = messages->Last(NotiConst::ERROR_MESSAGE)->confirm;
    ASSERT_TRUE(confirm);

    gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);  // a new phase meanwhile
    ASSERT_TRUE(RunUntil([this] { return messages->Count(NotiConst::ERROR_MESSAGE) == 2; }));
    Serve(AppConst::GAME_FILE_NAME, {{"lua/g.lua", "g"}});
    server.ClearStatus(AppConst::GAME_FILE_NAME);
    confirm();
    ASSERT_TRUE(RunUntil([this] { return StateIs(ResourceState::WaitFinish); }));
    EXPECT_EQ(Data("lua/g.lua"), "g");
}

// ------------------------------------------------------------------ game phase

TEST_F(GameManagerTest, GamePhaseExtractsWithProgressAndEndsWithTheHint) {
    const Files game = {{"lua/Game/A.lua", "a"}, {"lua/Game/B.lua", "b"}};
    for (bool hintFirst : {true, false}) {
        SCOPED_TRACE(hintFirst ? "FinishHint before the update ends" : "FinishHint after the update ends");
        Fresh();
        // A first start: the launch phase extracts its (empty) index; the game index is
        // extracted only now, and the server's copy finds every file current.
        Package(AppConst::LAUNCH_FILE_NAME, {});
        Package(AppConst::GAME_FILE_NAME, game);
        Serve(AppConst::LAUNCH_FILE_NAME, {});
        Serve(AppConst::GAME_FILE_NAME, game);
        Launch();
        EXPECT_FALSE(HasData("lua/Game/A.lua"));
        if (hintFirst) gm->FinishHint();
        Recorder extract, progress, error, query;
        gm->CheckExtractGameResource(extract.fn, progress.fn, error.fn, query.fn);
        EXPECT_TRUE(StateIs(ResourceState::ExtractGameFile));
        ASSERT_TRUE(RunUntil([this] { return StateIs(ResourceState::WaitFinish) || StateIs(ResourceState::Initialized); }));

        // (i, N) after each file, one file per frame, then (N, N) once more.
        ASSERT_EQ(extract.calls.size(), 3u);
        EXPECT_EQ(Int(extract.calls[0][0]), 1);
        EXPECT_EQ(Int(extract.calls[0][1]), 2);
        EXPECT_EQ(Int(extract.calls[1][0]), 2);
        EXPECT_EQ(Int(extract.calls[2][0]), 2);
        EXPECT_EQ(Int(extract.calls[2][1]), 2);
        EXPECT_LT(extract.frames[0], extract.frames[1]);
        EXPECT_EQ(Data("lua/Game/B.lua"), "b");
        // An update list that is empty: no query, no download.
        EXPECT_TRUE(query.calls.empty());
        EXPECT_TRUE(progress.calls.empty());
        EXPECT_EQ(server.Count("lua/Game/A.lua"), 0);
        // The functions are released when the pass ends.
        for (Recorder* r : {&extract, &progress, &error, &query}) EXPECT_TRUE(r->fn->Released());

        if (!hintFirst) {
            EXPECT_TRUE(StateIs(ResourceState::WaitFinish));
            EXPECT_EQ(messages->Count(NotiConst::RESOURCE_INITED), 0);
            EXPECT_EQ(script->Count("Launcher.OnLaunchFinished"), 0);
            gm->FinishHint();
        }
        EXPECT_TRUE(StateIs(ResourceState::Initialized));
        ASSERT_EQ(messages->Count(NotiConst::RESOURCE_INITED), 1);
        EXPECT_EQ(messages->Last(NotiConst::RESOURCE_INITED)->body, "");
        EXPECT_EQ(script->Count("Launcher.OnLaunchFinished"), 1);

        // From now on frames go to Game.Update, and pause and quit reach the scripts.
        const int launcherUpdates = script->launcherUpdates;
        Engine::Instance().StepFrames(2, 1.0f / 60);
        EXPECT_EQ(script->launcherUpdates, launcherUpdates);
        EXPECT_EQ(script->gameUpdates, 2);
        Engine::Instance().BroadcastPause(true);
        Engine::Instance().BroadcastQuit();
        EXPECT_EQ(script->Count("Game.OnApplicationPause"), 1);
        EXPECT_EQ(std::get<bool>(script->callArgs[script->calls.size() - 2].at(0)), true);
        EXPECT_EQ(script->Count("Game.OnApplicationQuit"), 1);
    }
}

TEST_F(GameManagerTest, DestroyUnloadsSocketsClosesScriptsAndClearsTheBus) {
    CompleteDataFolder();
    Serve(AppConst::LAUNCH_FILE_NAME, {});
    Launch();
    auto* network = AppFacade::Instance().GetManager<NetworkManager>(ManagerName::Network);
    ASSERT_NE(network, nullptr);
    bool unloadedFirst = false;
    // The order can be seen only while Close is running, so the hook notes at that moment whether
    // the socket manager has been unloaded.
    script->onCall = [&](const std::string& call, const ScriptArgs&) {
        if (call == "Close") unloadedFirst = network->unloaded();
    };
    AppFacade* facade = &AppFacade::Instance();
    Controller* controller = &Controller::Instance();
    // The counter is static and keeps growing over the tests, so the value before the destruction
    // is the base. A counter in the instance could not be read after the host is gone.
    const int closes = StubScriptHost::closes;
    GameObject::DestroyImmediate(host);
    EXPECT_EQ(StubScriptHost::closes, closes + 1);
    EXPECT_TRUE(unloadedFirst) << "the socket manager is unloaded before the script host closes";
    EXPECT_NE(&AppFacade::Instance(), facade);
    EXPECT_NE(&Controller::Instance(), controller);
    EXPECT_TRUE(Logged("~GameManager was destroyed"));
}

TEST_F(GameManagerTest, PauseAndQuitAreNotPassedBeforeInitialized) {
    CompleteDataFolder();
    Serve(AppConst::LAUNCH_FILE_NAME, {});
    Launch();
    // After the launch phase the state is WaitGameLaunch. The Game module may not be loaded at
    // that point, so both events have to be dropped rather than passed on.
    Engine::Instance().BroadcastPause(true);
    Engine::Instance().BroadcastQuit();
    EXPECT_EQ(script->Count("Game.OnApplicationPause"), 0);
    EXPECT_EQ(script->Count("Game.OnApplicationQuit"), 0);
}

TEST_F(GameManagerTest, GameIndexPresentSuppressesExtractionAndMissingFilesAreFetched) {
    const Files game = {{"lua/Game/A.lua", "a"}, {"lua/Game/New.lua", "new"}};
    // The stored game index lists A.lua alone. Its presence is enough to rule out extraction,
    // although New.lua is missing from the folder.
    CompleteDataFolder({}, {{"lua/Game/A.lua", "a"}});
    Serve(AppConst::LAUNCH_FILE_NAME, {});
    Serve(AppConst::GAME_FILE_NAME, game);
    Package(AppConst::GAME_FILE_NAME, game);
    // Overwrites the copy that Package wrote with other bytes, so the content found in the data
    // folder tells whether it came from the server or from the package.
    PutContent("lua/Game/New.lua", "packaged copy");
    Launch();
    Recorder extract;
    gm->CheckExtractGameResource(extract.fn, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([this] { return StateIs(ResourceState::WaitFinish); }));
    EXPECT_TRUE(extract.calls.empty());
    EXPECT_EQ(Data("lua/Game/New.lua"), "new");
    EXPECT_EQ(server.Count("lua/Game/New.lua"), 1);
    EXPECT_EQ(server.Count("lua/Game/A.lua"), 0);
}

// ------------------------------------------------------------------ files that left the game

TEST_F(GameManagerTest, FileTheNewIndexDropsIsRemovedAndNothingElse) {
    const fs::path outside = dir.Path() + "/outside";
    WriteFile((outside / "x.lua").string(), "outside the data folder");
    // The stored launch index lists four files and the served one keeps just Main.lua, so Old,
    // Moved and link/x.lua are dropped. Of these, Old.lua alone may go: the game index still lists
    // Moved.lua, and x.lua is reached through a link.
    CompleteDataFolder({{"lua/Main.lua", "main"}, {"lua/Old.lua", "old"}, {"lua/Moved.lua", "moved"}, {"link/x.lua", "x"}},
                       {{"lua/Moved.lua", "moved"}});
    // "link" leads outside the data folder: what lies behind it is never removed.
    fs::remove_all(DataPath() + "link");
    fs::create_directory_symlink(outside, DataPath() + "link");
    // Neither this file nor the save was in an index, and a file that was never listed is not the
    // manager's to remove.
    PutData("lua/Stray.lua", "never listed");
    PutData("saves/slot1.txt", "a player's file");
    Serve(AppConst::LAUNCH_FILE_NAME, {{"lua/Main.lua", "main"}, {"lua/New.lua", "new"}});
    Launch();
    EXPECT_FALSE(HasData("lua/Old.lua"));
    EXPECT_TRUE(Logged("removed lua/Old.lua: the game no longer lists it"));
    EXPECT_EQ(Data("lua/New.lua"), "new");
    EXPECT_EQ(Data("lua/Moved.lua"), "moved");  // the game index lists it now
    EXPECT_EQ(Data("lua/Stray.lua"), "never listed");
    EXPECT_EQ(Data("saves/slot1.txt"), "a player's file");
    EXPECT_EQ(ReadFile((outside / "x.lua").string()), "outside the data folder");
    // The record kept for this index must be gone once the pass has completed and the dropped
    // files are dealt with.
    EXPECT_FALSE(HasData(UnlistedFiles::RecordName(AppConst::LAUNCH_FILE_NAME)));
}

// An index that lists nothing is taken for a server fault: the player's files stay.
TEST_F(GameManagerTest, AnIndexThatListsNothingRemovesNothing) {
    CompleteDataFolder({{"lua/Main.lua", "main"}, {"lua/Launcher/Launcher.lua", "launcher"}});
    Serve(AppConst::LAUNCH_FILE_NAME, {});
    Launch();
    EXPECT_EQ(Data("lua/Main.lua"), "main");
    EXPECT_EQ(Data("lua/Launcher/Launcher.lua"), "launcher");
    EXPECT_TRUE(Logged("the new gamelaunchfiles.dat lists no file"));
}

// A pass with a file missing at its end removes nothing; the next complete pass does, even
// though the index it replaces is already the new one. Switched off, nothing is removed.
TEST_F(GameManagerTest, UnlistedFilesWaitForACompletePassAndTheSettingTurnsThemOff) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "on" : "off");
        Fresh();
        // Set after Fresh, which turns the setting back on.
        AppConst::RemoveUnlistedFiles = enabled;
        CompleteDataFolder({}, {{"lua/Game/Gone.lua", "gone"}, {"lua/Game/A.lua", "a"}});
        Serve(AppConst::LAUNCH_FILE_NAME, {});
        Serve(AppConst::GAME_FILE_NAME, {{"lua/Game/A.lua", "a"}, {"lua/Game/B.lua", "b"}});
        // B.lua is listed but cannot be fetched, which makes the first pass incomplete.
        server.Status("lua/Game/B.lua", 404);
        Launch();
        // No error function is given, so the failed file is skipped and the pass still reaches
        // WaitFinish, but it does not count as complete.
        gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(RunUntil([this] { return StateIs(ResourceState::WaitFinish); }));
        EXPECT_FALSE(HasData("lua/Game/B.lua"));
        EXPECT_TRUE(HasData("lua/Game/Gone.lua")) << "removed after a pass that skipped a file";

        server.ClearStatus("lua/Game/B.lua");
        // By now the stored index is the one served, so comparing old with new would show nothing
        // dropped. Gone.lua can still be removed because the first pass kept note of it.
        gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(RunUntil([this] { return StateIs(ResourceState::WaitFinish); }));
        EXPECT_EQ(Data("lua/Game/B.lua"), "b");
        EXPECT_EQ(HasData("lua/Game/Gone.lua"), !enabled);
        EXPECT_EQ(Data("lua/Game/A.lua"), "a");
    }
}

TEST_F(GameManagerTest, UpdateQueryReportsTheSizeAndItsAnswerDecides) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> declaredSizes;  // as the index gives them
        double queried;
        bool accept;
    };
    const Case cases[] = {
        {"100 bytes show as the floor", {60, 40}, 0.01, false},
        {"one MiB", {1048576, 0}, 1.0, true},
        {"half-way figures round to even", {131072, 0}, 0.12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        CompleteDataFolder({}, {{"lua/a.lua", "old a"}});
        Serve(AppConst::LAUNCH_FILE_NAME, {});
        const std::string index = "lua/a.lua|" + FileDigest::OfBytes("new a") + "|" + std::to_string(c.declaredSizes[0]) +
                                  "\nlua/b.lua|" + FileDigest::OfBytes("b") + "|" + std::to_string(c.declaredSizes[1]) +
                                  "\n";
        server.Put(AppConst::GAME_FILE_NAME, index);
        server.Put("lua/a.lua", "new a");
        server.Put("lua/b.lua", "b");
        Launch();
        Recorder progress, error, query;
        gm->CheckExtractGameResource(nullptr, progress.fn, error.fn, query.fn);
        ASSERT_TRUE(RunUntil([&] { return !query.calls.empty(); }));
        EXPECT_TRUE(StateIs(ResourceState::WaitUpdateQuery));
        EXPECT_DOUBLE_EQ(Real(query.calls[0].at(0)), c.queried);
        EXPECT_FALSE(HasData("lua/a.lua")) << "the differing copy is deleted before the query";
        const int updates = script->launcherUpdates;
        Engine::Instance().StepFrames(2, 1.0f / 60);
        EXPECT_EQ(script->launcherUpdates, updates + 2) << "Launcher.Update goes on while the query waits";

        gm->OnUpdateQueryResult(c.accept);
        if (!c.accept) {
            Engine::Instance().StepFrames(5, 1.0f / 60);
            EXPECT_TRUE(StateIs(ResourceState::WaitUpdateQuery));
            for (Recorder* r : {&progress, &error, &query}) EXPECT_TRUE(r->fn->Released());
            EXPECT_EQ(server.Count("lua/a.lua") + server.Count("lua/b.lua"), 0);
            EXPECT_FALSE(HasData("lua/a.lua"));
        } else {
            ASSERT_TRUE(RunUntil([this] { return StateIs(ResourceState::WaitFinish); }));
            EXPECT_EQ(Data("lua/a.lua"), "new a");
            EXPECT_EQ(Data("lua/b.lua"), "b");
            ASSERT_FALSE(progress.calls.empty());
            // File numbers count from 1 to the list's length; received bytes only grow.
            EXPECT_EQ(Int(progress.calls.front()[0]), 1);
            EXPECT_EQ(Int(progress.calls.back()[0]), 2);
            EXPECT_EQ(Int(progress.calls.back()[1]), 2);
            for (size_t i = 1; i < progress.calls.size(); ++i)
                EXPECT_GE(Real(progress.calls[i][2]), Real(progress.calls[i - 1][2]));
            EXPECT_DOUBLE_EQ(Real(progress.calls.back()[3]), GameManager::ToMiB(c.declaredSizes[0] + c.declaredSizes[1]));
            EXPECT_TRUE(error.calls.empty());
        }
    }
}

TEST_F(GameManagerTest, MiBFiguresAreSinglePrecisionRoundedHalfToEven) {
    struct Case {
        std::int64_t bytes;
        double progress, query;
    };
    const Case cases[] = {
        {0, 0.0, 0.01},
        {100, 0.0, 0.01},
        {1048576, 1.0, 1.0},
        {131072, 0.12, 0.12},  // 12.5 hundredths: to even
        {393216, 0.38, 0.38},  // 37.5 hundredths: to even
        {5 * 1048576 + 10485, 5.01, 5.01},
        {16777217, 16.0, 16.0},  // beyond a float's 24 bits the last byte is lost
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_DOUBLE_EQ(GameManager::ToMiB(c.bytes), c.progress);
        EXPECT_DOUBLE_EQ(GameManager::UpdateSizeMiB(c.bytes), c.query);
    }
}

TEST_F(GameManagerTest, IndexRulesDecideTheUpdateList) {
    const std::string current = "current", upper = "upper", dup = "dup";
    CompleteDataFolder({}, {{"lua/same.lua", current}, {"lua/upper.lua", upper}, {"lua/dup.lua", dup}});
    ASSERT_EQ(::mkfifo((DataPath() + "lua/fifo.lua").c_str(), 0600), 0);  // cannot be digested
    WriteFile(dir.Path() + "/root/outside.txt", "outside");               // beside the data folder
    std::string upperDigest = FileDigest::OfBytes(upper);
    for (auto& ch : upperDigest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string index = "lua/same.lua|" + FileDigest::OfBytes(current) + "|10\r\n" + "lua/upper.lua|" + upperDigest +
                              "|20\r\n" + "../outside.txt|" + FileDigest::OfBytes("x") + "|30\r\n" + "/etc/hostname|" +
                              FileDigest::OfBytes("x") + "|1\r\n" + "a line without fields\r\n" + "lua/dup.lua|" +
                              FileDigest::OfBytes(dup) + "|5\r\n" + "newdir/missing.lua| " + FileDigest::OfBytes("m") +
                              " | 7 \r\n" + "lua/dup.lua|" + FileDigest::OfBytes("dup v2") + "|6\r\n" + "lua/size.lua|" +
                              FileDigest::OfBytes("s") + "|many\r\n" + "lua/fifo.lua|" + FileDigest::OfBytes("f") +
                              "|4\r\n" + "newdir/missing.lua|" + FileDigest::OfBytes("m") + "|8\r\n";
    Serve(AppConst::LAUNCH_FILE_NAME, {});
    server.Put(AppConst::GAME_FILE_NAME, index);
    Launch();
    Recorder query;
    gm->CheckExtractGameResource(nullptr, nullptr, nullptr, query.fn);
    ASSERT_TRUE(RunUntil([&] { return !query.calls.empty(); }));

    // A path listed twice keeps its first position and its last size. The first entry of
    // lua/dup.lua finds it current; the second, with another digest, lists it.
    EXPECT_EQ(gm->fileUpdateList(),
              (std::vector<std::string>{"lua/upper.lua", "newdir/missing.lua", "lua/dup.lua", "lua/fifo.lua"}));
    EXPECT_EQ(gm->fileUpdateSize(), 20 + 8 + 6 + 4);
    EXPECT_EQ(Data("lua/same.lua"), current);
    EXPECT_FALSE(HasData("lua/upper.lua")) << "digests compare as exact text";
    EXPECT_FALSE(HasData("lua/dup.lua"));
    EXPECT_EQ(ReadFile(dir.Path() + "/root/outside.txt"), "outside");
    EXPECT_EQ(Data(AppConst::GAME_FILE_NAME), index);
    EXPECT_TRUE(Logged("\"..\" segment"));
    EXPECT_TRUE(Logged("absolute"));
    EXPECT_TRUE(Logged("fewer than three fields"));
    EXPECT_TRUE(Logged("the size is not a whole number"));
    for (auto& path : server.Paths()) EXPECT_EQ(path.find("outside"), std::string::npos);
}

// The two indexes share the data folder: a game entry beneath a file of the launch index is
// refused, so no pass turns the other's file into a folder and back again. Temporary files a
// killed run left anywhere beneath the data folder go at the start of a pass.
TEST_F(GameManagerTest, TheGameIndexCannotTurnALaunchFileIntoAFolderAndLeftoversGo) {
    const Files launch = {{"lua/Main.lua", "main"}};
    CompleteDataFolder(launch, {});
    const std::string planted = "lua/Game/News.lua" + std::string(AtomicFile::TempSuffix);
    PutData(planted, "half a file");
    PutData("deep/er/x" + std::string(AtomicFile::TempSuffix), "half a file");
    Serve(AppConst::LAUNCH_FILE_NAME, launch);
    Serve(AppConst::GAME_FILE_NAME, {{"lua/Main.lua/sub.txt", "sub"}, {"lua/ok.txt", "ok"}});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        if (run == 1) {
            Engine::Reset();
            logs.clear();
        }
        Launch();
        EXPECT_FALSE(HasData(planted));
        EXPECT_FALSE(HasData("deep/er/x" + std::string(AtomicFile::TempSuffix)));
        gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(RunUntil([this] { return StateIs(ResourceState::WaitFinish); }));
        EXPECT_EQ(Data("lua/Main.lua"), "main");
        EXPECT_EQ(Data("lua/ok.txt"), "ok");
        EXPECT_TRUE(Logged("a folder of the path is a file of the other index")) << run;
    }
    EXPECT_EQ(server.Count("lua/Main.lua"), 0);
    EXPECT_EQ(server.Count("lua/Main.lua/sub.txt"), 0);
}

TEST_F(GameManagerTest, FailedFileOfTheGamePhaseIsReportedAndStopsThePass) {
    const Files files = {{"lua/a.lua", "a"}, {"lua/b.lua", "b"}, {"lua/c.lua", "c"}};
    CompleteDataFolder();
    Serve(AppConst::LAUNCH_FILE_NAME, {});
    Serve(AppConst::GAME_FILE_NAME, files);
    server.Status("lua/b.lua", 404);
    Launch();
    Recorder error;
    // The error function makes the difference: with one the pass stops at the failed file and
    // leaves the decision to the scripts, without one the file is skipped.
    gm->CheckExtractGameResource(nullptr, nullptr, error.fn, nullptr);
    ASSERT_TRUE(RunUntil([&] { return !error.calls.empty(); }));
    // Gives a second report or a request for c.lua the time to show up, so that the counts below
    // mean something.
    Engine::Instance().StepFrames(10, 1.0f / 60);
    ASSERT_EQ(error.calls.size(), 1u);
    EXPECT_EQ(Text(error.calls[0].at(0)), "Resource Server:Update game files,Error code: 404");
    EXPECT_EQ(server.Count("lua/c.lua"), 0) << "no further file is requested";
    EXPECT_TRUE(StateIs(ResourceState::UpdateGameFile));
    // The scripts may end the update with the files there are.
    gm->FinishHint();
    // Ends a pass that is stopped in UpdateGameFile. The hint has been given just before, so the
    // state goes on to Initialized at once.
    gm->FinishResourceUpdate();
    EXPECT_TRUE(StateIs(ResourceState::Initialized));
}

TEST_F(GameManagerTest, BytesWithoutTheIndexDigestAreNeverWritten) {
    struct Case {
        const char* name;
        size_t size;
        bool gamePhase;  // with an error function
    };
    // The sizes lie on both sides of kOffThreadBytes, since small and large files take different
    // ways to the disk and both must check the digest before the real name appears.
    const Case cases[] = {
        {"small file, launch phase: skipped", 1000, false},
        {"large file, launch phase: skipped", GameManager::kOffThreadBytes + 4096, false},
        {"large file, game phase: reported", GameManager::kOffThreadBytes * 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        const std::string good = Bytes(c.size, 1), served = Bytes(c.size, 2);
        const Files files = {{"lua/bad.bin", good}, {"lua/next.lua", "next"}};
        CompleteDataFolder();
        const std::string& indexName = c.gamePhase ? AppConst::GAME_FILE_NAME : AppConst::LAUNCH_FILE_NAME;
        // In the launch cases the next line replaces this empty index. In the game case it stays,
        // so that the launch phase has nothing to do.
        Serve(AppConst::LAUNCH_FILE_NAME, {});
        Serve(indexName, files);
        // Replaces the good bytes while the index keeps their digest. The size is equal, so the
        // digest alone can reveal the change.
        server.Put("lua/bad.bin", served);  // the same size, other bytes
        Recorder error;
        Launch();
        if (c.gamePhase) {
            gm->CheckExtractGameResource(nullptr, nullptr, error.fn, nullptr);
            ASSERT_TRUE(RunUntil([&] { return !error.calls.empty(); }));
            // The text ends after the comma, without an error code, because the request itself
            // succeeded with status 200 and only the content was refused.
            EXPECT_EQ(Text(error.calls[0].at(0)), "Resource Server:Update game files,");
            EXPECT_EQ(server.Count("lua/next.lua"), 0);
        } else {
            EXPECT_EQ(Data("lua/next.lua"), "next");
        }
        EXPECT_FALSE(HasData("lua/bad.bin"));
        // A refused file must not stay behind under its temporary name either.
        EXPECT_FALSE(HasData("lua/bad.bin" + std::string(AtomicFile::TempSuffix)));
    }
}

TEST_F(GameManagerTest, LargeFilesAreWrittenWhenTheirDigestMatches) {
    // The third size is one byte above the limit, the smallest file beyond it. The small file
    // between the two large ones checks that index order holds when the ways to the disk
    // alternate.
    const Files files = {{"res/big1.bnd", Bytes(GameManager::kOffThreadBytes * 3, 5)},
                         {"res/small.bnd", "small"},
                         {"res/big2.bnd", Bytes(GameManager::kOffThreadBytes + 1, 6)}};
    CompleteDataFolder();
    Serve(AppConst::LAUNCH_FILE_NAME, files);
    // Without a delay the answers could be too short to overlap, and the check for one request at
    // a time would pass for any order of sending.
    server.Delay(5);
    Launch();
    // Compared inside EXPECT_TRUE so that a failure prints the path instead of the whole binary
    // content.
    for (auto& [path, bytes] : files) EXPECT_TRUE(Data(path) == bytes) << path;
    EXPECT_EQ(server.Paths().size(), 4u);
    EXPECT_EQ(server.MaxInFlight(), 1) << "files are requested one after the other";
}

TEST_F(GameManagerTest, ScriptsDriveTheGamePhaseThroughTheirFace) {
    const Files files = {{"lua/a.lua", "a"}, {"lua/b.lua", "b"}};
    CompleteDataFolder();
    Serve(AppConst::LAUNCH_FILE_NAME, {});
    Serve(AppConst::GAME_FILE_NAME, files);
    Launch();
    // The script state is local, so it is closed when the test body returns, before TearDown
    // destroys the manager that the scripts were given.
    script::LuaState lua(script::LuaState::Options{{BRIMBLE_SOURCE_DIR "/tests/resources/lua"}, {}, {}, false});
    BindGameManager(lua);
    // A script error arrives as an exception. Catching it here reports its text as the failure,
    // including one raised by a check inside the script.
    try {
        lua.DoFile("GameManagerTest");
        lua.Call("Start", gm);
        ASSERT_TRUE(RunUntil([this] { return StateIs(ResourceState::WaitFinish); }));
        lua.Call("Check", 2);
        lua.Call("Finish");
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    EXPECT_TRUE(StateIs(ResourceState::Initialized));
    EXPECT_EQ(Data("lua/b.lua"), "b");
}

// ------------------------------------------------------------------ index request errors

TEST_F(GameManagerTest, IndexFailureWalksTheAddressChainBeforeTheDialog) {
    // A: the cached address, whose index fails. B: found by the device resolver; it passes the
    // address test (the launch index) but its game index fails at first. C: the domain used by
    // name, failing as well.
    ResourceServer b, c;
    auto* fetcher = GameObject::Create("NetworkFetcher")->AddComponent<NetworkFetcher>();
    const std::string domain = c.Address();
    NetworkFetcher::SetDnsLookup([&](const std::string& name) {
        EXPECT_EQ(name, domain);
        return std::vector<std::string>{b.Address()};
    });
    ServerDirectory::ResourceHost = domain;
    ServerDirectory::ResourceAddress = server.Address();
    ServerDirectory::ResourceAddressSource = NetworkAddressSource::Cache;
    ServerDirectory::SetServerCache(ServerType::Resource, domain + ";" + server.Address());
    CompleteDataFolder();
    for (ResourceServer* s : {&server, &b, &c}) {
        s->Put(AppConst::LAUNCH_FILE_NAME, "");
        s->Status(AppConst::GAME_FILE_NAME, 500);
    }
    b.Put(AppConst::GAME_FILE_NAME, testing::IndexOf({{"lua/g.lua", "g"}}));
    b.Put("lua/g.lua", "g");
    Launch();

    gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([this] { return messages->Count(NotiConst::ERROR_MESSAGE) > 0; }));
    EXPECT_EQ(server.Count(AppConst::GAME_FILE_NAME), 1);
    EXPECT_EQ(b.Count(AppConst::GAME_FILE_NAME), 1) << "first automatic retry";
    EXPECT_EQ(c.Count(AppConst::GAME_FILE_NAME), 1) << "second automatic retry";
    Engine::Instance().StepFrames(5, 1.0f / 60);
    ASSERT_EQ(messages->Count(NotiConst::ERROR_MESSAGE), 1);
    const MessageLog::Entry& dialog = *messages->Last(NotiConst::ERROR_MESSAGE);
    EXPECT_EQ(dialog.body, "Resource Server:Download game files,Error code: 500");
    EXPECT_TRUE(Logged("current state: DownloadGameFile; request state: Finished; status code: 500"));
    EXPECT_TRUE(StateIs(ResourceState::DownloadGameFile));

    // Confirming searches from the first source again: the cache now holds B, which works now.
    b.ClearStatus(AppConst::GAME_FILE_NAME);
    ASSERT_TRUE(dialog.confirm);
    dialog.confirm();
    ASSERT_TRUE(RunUntil([this] { return StateIs(ResourceState::WaitFinish); }));
    EXPECT_EQ(b.Count(AppConst::GAME_FILE_NAME), 2);
    EXPECT_EQ(Data("lua/g.lua"), "g");
    EXPECT_TRUE(Logged("=================== resource address: " + b.Address()));
    (void)fetcher;
    NetworkFetcher::SetDnsLookup({});
}

TEST_F(GameManagerTest, NoNetworkShowsTheNoNetworkHint) {
    GameObject::Create("NetworkFetcher")->AddComponent<NetworkFetcher>();
    ServerDirectory::ResourceHost = "res.test";
    ServerDirectory::ResourceAddress = server.Address();
    ServerDirectory::ResourceAddressSource = NetworkAddressSource::Cache;
    CompleteDataFolder();
    server.Status(AppConst::LAUNCH_FILE_NAME, 503);
    engine::Device::SetNetworkReachable(false);
    Start();
    ASSERT_TRUE(RunUntil([this] { return messages->Count(NotiConst::ERROR_MESSAGE) > 0; }));
    EXPECT_EQ(messages->Last(NotiConst::ERROR_MESSAGE)->body, "Resource Server: Unable to connect to the network");
    EXPECT_TRUE(messages->Last(NotiConst::ERROR_MESSAGE)->confirm);
    EXPECT_TRUE(StateIs(ResourceState::DownloadLaunchFile));
}

// ------------------------------------------------------------------ write failures

using testing::TinyDisk;

TEST_F(GameManagerTest, FullDiskSendsIOErrorMessageAndStops) {
    struct Case {
        const char* name;
        bool extracting;
        size_t size;
    };
    const Case cases[] = {
        {"extraction", true, 200 * 1024},
        {"download", false, 200 * 1024},
        {"download of a large file", false, GameManager::kOffThreadBytes * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool extracting = c.extracting;
        Fresh();
        // Mounted over the root that Fresh has just created, and before any file is put there, so
        // the data folder lies on the small disk. Even the smallest big.lua, 200 KiB, is more than
        // it can hold.
        TinyDisk disk(dir.Path() + "/root");
        if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here (needs root): full-disk cases not run";
        const Files files = {{"lua/big.lua", Bytes(c.size, 3)}, {"lua/after.lua", "after"}};
        if (extracting) {
            // The data folder stays empty in this case, so the packaged files are extracted and
            // the write fails before the server is asked for anything.
            Package(AppConst::LAUNCH_FILE_NAME, files);
        } else {
            CompleteDataFolder();
            Serve(AppConst::LAUNCH_FILE_NAME, files);
        }
        Start();
        ASSERT_TRUE(RunUntil([this] { return messages->Count(NotiConst::IO_ERROR_MESSAGE) > 0; }));
        // After a write failure the manager stays where it is: no second message, no next file and
        // no start of the launcher. These frames give each of them the chance to happen.
        Engine::Instance().StepFrames(10, 1.0f / 60);
        EXPECT_EQ(messages->Count(NotiConst::IO_ERROR_MESSAGE), 1);
        EXPECT_TRUE(Logged("IOException ====> "));
        EXPECT_TRUE(Logged("No space left on device"));
        EXPECT_FALSE(HasData("lua/big.lua"));
        EXPECT_FALSE(HasData("lua/after.lua"));
        EXPECT_FALSE(Launched());
        EXPECT_TRUE(StateIs(extracting ? ResourceState::ExtractLaunchFile : ResourceState::UpdateLaunchFile));
        EXPECT_EQ(server.Count("lua/after.lua"), 0);
        End();  // nothing may hold the disk when it goes
    }
}

// ------------------------------------------------------------------ a run killed half-way

TEST_F(GameManagerTest, KilledRunLeavesNoWrongFileAndTheNextPassCompletes) {
    for (const char* mode : {"sequential", "concurrent"}) {
        SCOPED_TRACE(mode);
        Fresh();
        Files files;
        for (int i = 0; i < 8; ++i) files.push_back({"res/f" + std::to_string(i) + ".bnd", Bytes(3 << 20, 10 + i)});
        Files old;
        for (auto& [path, bytes] : files) old.push_back({path, "an older version"});
        CompleteDataFolder(old);
        Serve(AppConst::LAUNCH_FILE_NAME, files);

        // The child runs the launch phase with this data folder; it is killed once the server has
        // answered a few file requests.
        std::atomic<int> served{0};
        std::atomic<pid_t> childPid{-1};
        server.OnRequest([&](const std::string& path) {
            if (path.rfind("res/", 0) == 0 && ++served == 4) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (pid_t pid = childPid.load(); pid > 0) ::kill(pid, SIGKILL);
            }
        });
        std::vector<std::string> args{dir.Path() + "/root", dir.Path() + "/content", server.Address()};
        if (std::string(mode) == "concurrent") args.push_back("concurrent");
        pid_t pid = StartChild(args);
        ASSERT_GE(pid, 0);
        childPid = pid;
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
        server.OnRequest({});

        // Every file is either missing or complete under its real name.
        int complete = 0;
        for (auto& [path, bytes] : files) {
            if (!HasData(path)) continue;
            EXPECT_TRUE(Data(path) == bytes) << path << " has wrong contents";
            ++complete;
        }
        EXPECT_LT(complete, 8);
        EXPECT_EQ(Data(AppConst::LAUNCH_FILE_NAME), testing::IndexOf(files)) << "the new index is stored first";

        // The next start finds the missing files by digest and completes.
        const int before = static_cast<int>(server.Requests().size());
        Launch();
        for (auto& [path, bytes] : files) EXPECT_TRUE(Data(path) == bytes) << path;
        EXPECT_EQ(static_cast<int>(server.Requests().size()) - before, 1 + 8 - complete);
        for (auto& entry : fs::recursive_directory_iterator(DataPath()))
            EXPECT_EQ(entry.path().string().find(std::string(AtomicFile::TempSuffix)), std::string::npos) << entry.path();
    }
}

// Extraction interrupted at several points (the process killed between two files) starts
// again on the next start, so that every packaged file is there, also with updating off.
TEST_F(GameManagerTest, KilledExtractionIsCompletedOnTheNextStart) {
    Files launch, game;
    for (int i = 0; i < 4; ++i) launch.push_back({"lua/L" + std::to_string(i) + ".lua", "launch " + std::to_string(i)});
    for (int i = 0; i < 4; ++i) game.push_back({"lua/Game/G" + std::to_string(i) + ".lua", "game " + std::to_string(i)});
    // Files in the data folder when the child is killed: during the launch files, after them,
    // and during the game files. The next start runs with updating off, or against a server
    // whose indexes list nothing, so the files can only come from the package.
    for (bool updateMode : {false, true}) {
        // Four launch files and their index make 5. So 2 falls among the launch files, 5 right
        // after them, and 7 two files into the game files, before the game index is written. None
        // of these folders counts as complete, so each is wiped and extracted anew.
        for (int killAt : {2, 5, 7}) {
            SCOPED_TRACE(std::string(updateMode ? "UpdateMode on" : "UpdateMode off") + ", killed with " +
                         std::to_string(killAt) + " files in the data folder");
            Fresh();
            Package(AppConst::LAUNCH_FILE_NAME, launch);
            Package(AppConst::GAME_FILE_NAME, game);
            Serve(AppConst::LAUNCH_FILE_NAME, {});
            Serve(AppConst::GAME_FILE_NAME, {});
            pid_t pid = StartChild({dir.Path() + "/root", dir.Path() + "/content", server.Address(), "extract"});
            ASSERT_GE(pid, 0);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Looks every 0.2 ms while the child extracts one file per 20 ms frame, so the kill
            // falls close to the wanted count. The time limit keeps a child that writes nothing
            // from blocking the test.
            while (FilesUnder(DataPath()) < killAt && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            ::kill(pid, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;

            // Applies to this process alone. The child had its own switches and ran with updating
            // off in both cases.
            AppConst::UpdateMode = updateMode;
            Launch();
            gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);
            ASSERT_TRUE(RunUntil([this] { return StateIs(ResourceState::WaitFinish); }));
            for (const Files* files : {&launch, &game})
                for (auto& [path, bytes] : *files) EXPECT_EQ(Data(path), bytes) << path;
            EXPECT_EQ(server.Requests().size(), updateMode ? 2u : 0u);  // the two indexes
        }
    }
}

TEST_F(GameManagerTest, ExtractionEndedByTheScriptsStartsAgainOnTheirNextCall) {
    const Files game = {{"lua/Game/A.lua", "a"}, {"lua/Game/B.lua", "b"}, {"lua/Game/C.lua", "c"}};
    struct Case {
        const char* name;
        bool raise;  // the progress function raises; else the scripts restart the phase at once
    };
    for (const Case& c : {Case{"progress function raises", true}, Case{"phase restarted during it", false}}) {
        SCOPED_TRACE(c.name);
        Fresh();
        AppConst::UpdateMode = false;
        Package(AppConst::LAUNCH_FILE_NAME, {});
        Package(AppConst::GAME_FILE_NAME, game);
        Launch();
        Recorder progress;
        // The recorder stores the call before it throws, so the wait below still sees it.
        if (c.raise) progress.then = [](const ScriptArgs&) { throw std::runtime_error("progress raised"); };
        gm->CheckExtractGameResource(progress.fn, nullptr, nullptr, nullptr);
        ASSERT_TRUE(RunUntil([&] { return !progress.calls.empty(); }));
        // One of the three files has been extracted by now. An index written earlier would make
        // the folder look complete, and the next call would then leave out B and C.
        EXPECT_FALSE(HasData(AppConst::GAME_FILE_NAME)) << "the index is written after every file";
        // The first case starts again after a pass that ended with an error, the second replaces a
        // pass still running. Both must go through all files from the beginning.
        gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(RunUntil([this] { return StateIs(ResourceState::WaitFinish); }));
        for (auto& [path, bytes] : game) EXPECT_EQ(Data(path), bytes) << path;
    }
}

// A damaged data folder heals: whatever stands where a file or folder of an index must go is
// replaced, inside the data folder.
TEST_F(GameManagerTest, DamagedDataFolderIsRepaired) {
    const Files launch = {{"lua/Main.lua", "main"}, {"lua/Game/A.lua", "a"}};
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool extracted;  // the data folder is not complete: extraction runs first
    };
    const Case cases[] = {
        {"a folder where a file belongs",
         [this] {
             CompleteDataFolder();
             fs::create_directories(DataPath() + "lua/Main.lua/inner");
             PutData("lua/Main.lua/inner/x", "x");
         },
         false},
        {"a file where a folder belongs",
         [this] {
             CompleteDataFolder();
             PutData("lua/Game", "a file");
         },
         false},
        {"a link where a folder belongs",
         [this] {
             CompleteDataFolder();
             fs::create_directories(dir.Path() + "/outside");
             fs::create_directory_symlink(dir.Path() + "/outside", DataPath() + "lua/Game");
         },
         false},
        {"the data folder is a file", [this] { WriteFile(dir.Path() + "/root/brimble", "not a folder"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Package(AppConst::LAUNCH_FILE_NAME, launch);
        Serve(AppConst::LAUNCH_FILE_NAME, launch);
        c.damage();
        Launch();
        EXPECT_EQ(messages->Count(NotiConst::IO_ERROR_MESSAGE), 0);
        for (auto& [path, bytes] : launch) EXPECT_EQ(Data(path), bytes) << path;
        EXPECT_EQ(server.Count("lua/Main.lua") + server.Count("lua/Game/A.lua"), c.extracted ? 0 : 2);
        EXPECT_FALSE(fs::exists(dir.Path() + "/outside/A.lua")) << "nothing is written through a link";
    }
}

// Links beneath the data folder are damage, never followed: a pass over a data folder whose
// lua/Game is a link to an outside folder holding files of the listed names (with other
// bytes), and whose lua/Main.lua is a link to an outside file, leaves everything outside
// as it was and puts real folders and files in place of the links.
TEST_F(GameManagerTest, APassFollowsNoLinkBeneathTheDataFolder) {
    const Files launch = {{"lua/Main.lua", "main"}, {"lua/Game/A.lua", "a"}, {"lua/Game/B.lua", "b"}};
    const fs::path outside = dir.Path() + "/outside";
    const std::map<std::string, std::string> outsideFiles = {
        {"A.lua", "outside a"}, {"B.lua", "outside b"}, {"Unlisted.lua", "never listed"}, {"main.txt", "outside main"}};
    for (bool openat2 : {true, false}) {
        SCOPED_TRACE(openat2 ? "openat2" : "component walk");
        BeneathFolder::UseOpenat2(openat2);
        Fresh();
        fs::remove_all(outside);
        for (auto& [name, bytes] : outsideFiles) WriteFile((outside / name).string(), bytes);
        // The stored index lists the files, as after an earlier pass; the links came later.
        CompleteDataFolder(launch);
        fs::remove_all(DataPath() + "lua/Game");
        fs::create_directory_symlink(outside, DataPath() + "lua/Game");
        fs::remove(DataPath() + "lua/Main.lua");
        fs::create_symlink(outside / "main.txt", DataPath() + "lua/Main.lua");
        Serve(AppConst::LAUNCH_FILE_NAME, launch);
        Launch();
        for (auto& [name, bytes] : outsideFiles) EXPECT_EQ(ReadFile((outside / name).string()), bytes) << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 4);
        for (auto& [path, bytes] : launch) {
            EXPECT_FALSE(fs::is_symlink(DataPath() + path)) << path;
            EXPECT_EQ(Data(path), bytes) << path;
        }
        EXPECT_FALSE(fs::is_symlink(DataPath() + "lua/Game"));
        EXPECT_EQ(messages->Count(NotiConst::IO_ERROR_MESSAGE), 0);
    }
    BeneathFolder::UseOpenat2(true);
}

// Entries that name the data folder, a folder or a file of the host's own are refused like
// other malformed entries; the stored indexes stay.
TEST_F(GameManagerTest, IndexEntriesNamingFoldersOrTheIndexesAreRefused) {
    const std::string d = FileDigest::OfBytes("x");
    const Files game = {{"lua/g.lua", "g"}};
    CompleteDataFolder({}, game);
    const std::string storedGameIndex = Data(AppConst::GAME_FILE_NAME);
    const std::string index = ".|" + d + "|1\n" + "lua|" + d + "|1\n" + "lua/.|" + d + "|1\n" + "lua/./x.lua|" + d + "|1\n" +
                              "lua//x.lua|" + d + "|1\n" + AppConst::GAME_FILE_NAME + "|" + d + "|1\n" +
                              AppConst::LAUNCH_FILE_NAME + "|" + d + "|1\n" + "lua/Dir|" + d + "|1\n" + "lua/Dir/x.lua|" +
                              d + "|1\n";
    server.Put(AppConst::LAUNCH_FILE_NAME, index);
    server.Put("lua/Dir/x.lua", "x");
    Launch();
    EXPECT_EQ(server.Paths(), (std::vector<std::string>{AppConst::LAUNCH_FILE_NAME, "lua/Dir/x.lua"}));
    EXPECT_EQ(Data("lua/Dir/x.lua"), "x");
    EXPECT_EQ(Data(AppConst::GAME_FILE_NAME), storedGameIndex);
    EXPECT_EQ(Data("lua/g.lua"), "g");
    EXPECT_TRUE(Logged("\".\" segment"));
    EXPECT_TRUE(Logged("an empty segment"));
    EXPECT_TRUE(Logged("the host keeps for itself"));
    EXPECT_TRUE(Logged("the folder of another entry"));
    EXPECT_EQ(messages->Count(NotiConst::IO_ERROR_MESSAGE), 0);
}

// Only a 200 answer is an index: a 204 or a 304 is a failed index request.
TEST_F(GameManagerTest, IndexAnswerWithoutABodyIsAFailedRequest) {
    for (int status : {204, 304}) {
        SCOPED_TRACE(status);
        Fresh();
        CompleteDataFolder({{"lua/Main.lua", "main"}});
        const std::string stored = Data(AppConst::LAUNCH_FILE_NAME);
        server.Status(AppConst::LAUNCH_FILE_NAME, status);
        Start();
        ASSERT_TRUE(RunUntil([this] { return messages->Count(NotiConst::ERROR_MESSAGE) > 0; }));
        EXPECT_EQ(messages->Last(NotiConst::ERROR_MESSAGE)->body,
                  "Resource Server:Download startup files,Error code: " + std::to_string(status));
        EXPECT_TRUE(
            Logged("current state: DownloadLaunchFile; request state: Finished; status code: " + std::to_string(status)));
        EXPECT_EQ(Data(AppConst::LAUNCH_FILE_NAME), stored);
        EXPECT_FALSE(Launched());
        EXPECT_TRUE(StateIs(ResourceState::DownloadLaunchFile));
    }
}

// ------------------------------------------------------------------ concurrent mode

// Sets UpdateConcurrency for one test and puts the default back.
struct Concurrency {
    // The setting is static and Begin does not reset it, so the destructor does, also when an
    // ASSERT leaves the test early. Inside a loop it must be created before Launch in each pass.
    explicit Concurrency(int n) { GameManager::UpdateConcurrency = n; }
    ~Concurrency() { GameManager::UpdateConcurrency = 1; }
};

// No temporary file is left under the data folder.
bool NoTemporaryFiles(const std::string& folder) {
    // The folder must exist, since this iterator throws when it cannot be opened. It goes by the
    // name alone, so a folder with the suffix counts too.
    for (auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().string().find(std::string(AtomicFile::TempSuffix)) != std::string::npos) return false;
    return true;
}

TEST_F(GameManagerTest, BothModesFetchEveryFileAndReportInIndexOrder) {
    for (int n : {1, 4}) {
        SCOPED_TRACE("UpdateConcurrency " + std::to_string(n));
        Fresh();
        Concurrency concurrency(n);
        Files files;
        // Each file has its own size, from 3000 to 4100 bytes, and its own seed, so content stored
        // under the wrong name is noticed.
        for (int i = 0; i < 12; ++i) files.push_back({"lua/g" + std::to_string(i) + ".lua", Bytes(3000 + i * 100, i)});
        CompleteDataFolder();
        Serve(AppConst::LAUNCH_FILE_NAME, {});
        Serve(AppConst::GAME_FILE_NAME, files);
        server.Delay(3);  // answers overlap when requests are sent at once
        Launch();
        Recorder progress, error;
        gm->CheckExtractGameResource(nullptr, progress.fn, error.fn, nullptr);
        ASSERT_TRUE(RunUntil([&] { return StateIs(ResourceState::WaitFinish); }));
        EXPECT_TRUE(error.calls.empty());
        for (auto& [path, bytes] : files) EXPECT_TRUE(Data(path) == bytes) << path;
        if (n == 1) {
            EXPECT_EQ(server.MaxInFlight(), 1);
        } else {
            // Above 1 shows that requests really overlap, and the next line that the limit holds:
            // with 4 the maximum may be 2, 3 or 4.
            EXPECT_GT(server.MaxInFlight(), 1);
            EXPECT_LE(server.MaxInFlight(), n);
        }
        // File numbers and received figures only grow; every file is reported.
        ASSERT_FALSE(progress.calls.empty());
        std::int64_t number = 0;
        double received = 0;
        std::set<std::int64_t> numbers;
        // A file may be reported several times while its bytes arrive, so the numbers may repeat
        // but not go back, even when a later file finishes first.
        for (auto& call : progress.calls) {
            EXPECT_GE(Int(call.at(0)), number);
            EXPECT_GE(Real(call.at(2)), received);
            EXPECT_EQ(Int(call.at(1)), 12);
            number = Int(call.at(0));
            received = Real(call.at(2));
            numbers.insert(number);
        }
        // Twelve different numbers that start at 1 and do not go back show that no file was passed
        // over in the reports.
        EXPECT_EQ(numbers.size(), 12u);
        EXPECT_EQ(*numbers.begin(), 1);
        EXPECT_TRUE(NoTemporaryFiles(DataPath()));
    }
}

TEST_F(GameManagerTest, ConcurrentPassReportsTheFirstFailingFileAndKeepsOnlyVerifiedFiles) {
    Concurrency concurrency(4);
    Files files;
    for (int i = 0; i < 10; ++i) files.push_back({"lua/c" + std::to_string(i) + ".lua", Bytes(2000, 40 + i)});
    CompleteDataFolder();
    Serve(AppConst::LAUNCH_FILE_NAME, {});
    Serve(AppConst::GAME_FILE_NAME, files);
    server.Status("lua/c3.lua", 404);
    // This failure may be noticed before that of c3.lua. The report still has to be about c3.lua,
    // which comes first in the index.
    server.Put("lua/c6.lua", Bytes(2000, 99));  // a later file with the wrong bytes, failing too
    server.Delay(2);
    Launch();
    Recorder progress, error;
    gm->CheckExtractGameResource(nullptr, progress.fn, error.fn, nullptr);
    ASSERT_TRUE(RunUntil([&] { return !error.calls.empty(); }));
    // Requests sent before the failure was known still run to their end. The checks wait for them
    // and give their results a few frames to be handled, so that late writes are seen too.
    ASSERT_TRUE(RunUntil([] { return http::HttpClient::InFlight() == 0; }));
    Engine::Instance().StepFrames(5, 1.0f / 60);

    ASSERT_EQ(error.calls.size(), 1u) << "only the first failing file in index order is reported";
    EXPECT_EQ(Text(error.calls[0].at(0)), "Resource Server:Update game files,Error code: 404");
    EXPECT_TRUE(StateIs(ResourceState::UpdateGameFile));
    // c3.lua is the fourth entry, so number 4 is the highest that may be reported, although later
    // files may have arrived.
    for (auto& call : progress.calls) EXPECT_LE(Int(call.at(0)), 4) << "nothing after the failed file is reported";
    EXPECT_EQ(gm->fileUpdateIndex(), 4);
    // Before the failure: committed. After it: committed only when verified, else missing.
    EXPECT_TRUE(Data("lua/c0.lua") == files[0].second);
    EXPECT_TRUE(Data("lua/c2.lua") == files[2].second);
    EXPECT_FALSE(HasData("lua/c3.lua"));
    EXPECT_FALSE(HasData("lua/c6.lua"));
    for (int i = 4; i < 10; ++i) {
        // Whether c4 to c9 were stored depends on how far their requests had come, so each may be
        // missing, but one that exists must be right.
        if (!HasData(files[i].first)) continue;
        EXPECT_TRUE(Data(files[i].first) == files[i].second) << files[i].first;
    }
    EXPECT_TRUE(NoTemporaryFiles(DataPath()));
    EXPECT_LE(server.MaxInFlight(), 4);
}

TEST_F(GameManagerTest, ConcurrentLaunchPhaseSkipsFailedFilesAndCompletes) {
    Concurrency concurrency(3);
    Files files;
    for (int i = 0; i < 9; ++i) files.push_back({"lua/s" + std::to_string(i) + ".lua", Bytes(1500, 70 + i)});
    CompleteDataFolder();
    Serve(AppConst::LAUNCH_FILE_NAME, files);
    server.Status("lua/s1.lua", 500);
    server.Put("lua/s5.lua", "other bytes");
    // The launch phase has no error function, so both the 500 and the wrong bytes lead to a
    // skipped file and the launcher still starts.
    Launch();
    for (int i = 0; i < 9; ++i) {
        if (i == 1 || i == 5)
            EXPECT_FALSE(HasData(files[i].first)) << files[i].first;
        else
            EXPECT_TRUE(Data(files[i].first) == files[i].second) << files[i].first;
    }
    // The index stands at the length of the list, so the skipped files were passed over and not
    // left pending.
    EXPECT_EQ(gm->fileUpdateIndex(), 9);
    EXPECT_TRUE(NoTemporaryFiles(DataPath()));
}

// ------------------------------------------------------------------ between arrival and commit

// A run killed after a body arrived and verified, before its rename (in sequential mode the
// next request is on the wire then): the file is missing, not half there, and the next start
// removes the staging file and completes.
TEST_F(GameManagerTest, RunKilledBetweenABodysArrivalAndItsCommitCompletesNextTime) {
    for (const char* mode : {"sequential", "concurrent"}) {
        SCOPED_TRACE(mode);
        Fresh();
        const bool sequential = std::string(mode) == "sequential";
        Files files, old;
        for (int i = 0; i < 6; ++i) files.push_back({"res/k" + std::to_string(i) + ".bnd", Bytes(4096 + i, 30 + i)});
        for (auto& [path, bytes] : files) old.push_back({path, "an older version"});
        CompleteDataFolder(old);
        Serve(AppConst::LAUNCH_FILE_NAME, files);
        const std::string marker = dir.Path() + "/held";
        fs::remove(marker);
        std::vector<std::string> args{dir.Path() + "/root", dir.Path() + "/content", server.Address()};
        if (!sequential) args.push_back("concurrent");
        args.push_back("hold=res/k2.bnd:" + marker);
        pid_t pid = StartChild(args);
        ASSERT_GE(pid, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((!fs::exists(marker) || server.Count("res/k3.bnd") == 0) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (sequential) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a request too many
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
        ASSERT_TRUE(fs::exists(marker)) << "the child never reached the commit";

        EXPECT_FALSE(HasData("res/k2.bnd")) << "a file not renamed yet is there under its name";
        EXPECT_FALSE(NoTemporaryFiles(DataPath())) << "the verified body's staging file was not there at the kill";
        if (sequential) {
            EXPECT_EQ(server.Count("res/k3.bnd"), 1) << "the next request goes out when the body has arrived";
            EXPECT_EQ(server.Count("res/k4.bnd"), 0) << "a second request went out behind a commit not done";
        }
        for (auto& [path, bytes] : files) {
            if (!HasData(path)) continue;
            EXPECT_TRUE(Data(path) == bytes) << path << " has wrong contents";
        }

        Launch();
        for (auto& [path, bytes] : files) EXPECT_TRUE(Data(path) == bytes) << path;
        EXPECT_TRUE(NoTemporaryFiles(DataPath()));
    }
}

// Sets the commit hook for one test and takes it away again.
struct CommitHook {
    explicit CommitHook(StagingFile::CommitHook hook) { StagingFile::SetCommitHook(std::move(hook)); }
    ~CommitHook() { StagingFile::SetCommitHook({}); }
};

// The phases and modes of a commit that fails with the next file's request already sent.
struct CommitFailureCase {
    const char* name;
    bool gamePhase;
    int concurrency;
};
constexpr CommitFailureCase kCommitFailureCases[] = {
    {"launch phase, sequential", false, 1},
    {"game phase, sequential", true, 1},
    {"launch phase, 4 at once", false, 4},
    {"game phase, 4 at once", true, 4},
};

class CommitFailureTest : public GameManagerTest {
protected:
    // Serves `files` to the case's phase and runs it until its write error has been handled
    // and no request is in flight.
    void RunToWriteError(const CommitFailureCase& c, const Files& files) {
        CompleteDataFolder();
        Serve(AppConst::LAUNCH_FILE_NAME, c.gamePhase ? Files{} : files);
        if (c.gamePhase) Serve(AppConst::GAME_FILE_NAME, files);
        if (c.gamePhase) {
            Launch();
            gm->CheckExtractGameResource(nullptr, nullptr, error.fn, nullptr);
        } else {
            Start();
        }
        ASSERT_TRUE(RunUntil([this] { return messages->Count(NotiConst::IO_ERROR_MESSAGE) > 0; }));
        ASSERT_TRUE(RunUntil([] { return http::HttpClient::InFlight() == 0; }));
        Engine::Instance().StepFrames(5, 1.0f / 60);
    }
    // What holds after the commit of files[failed] failed: one write error, which is not a failed
    // request; the pass stopped in its phase with the files before intact and the failed one
    // absent. Sequential: the file after it (already asked for) not committed, nothing later
    // asked for, one request at a time. With several at once: whatever was committed is whole.
    void ExpectEndedAt(const CommitFailureCase& c, const Files& files, std::size_t failed) {
        EXPECT_EQ(messages->Count(NotiConst::IO_ERROR_MESSAGE), 1);
        EXPECT_TRUE(error.calls.empty()) << "a write error is not a failed request";
        EXPECT_TRUE(StateIs(c.gamePhase ? ResourceState::UpdateGameFile : ResourceState::UpdateLaunchFile));
        for (std::size_t i = 0; i < failed; ++i) EXPECT_TRUE(Data(files[i].first) == files[i].second) << files[i].first;
        EXPECT_FALSE(HasData(files[failed].first));
        if (c.concurrency == 1) {
            EXPECT_FALSE(HasData(files[failed + 1].first)) << "the file after the failed commit was committed";
            for (std::size_t i = failed + 2; i < files.size(); ++i)
                EXPECT_EQ(server.Count(files[i].first), 0) << files[i].first;
            EXPECT_EQ(server.MaxInFlight(), 1);
        } else {
            for (std::size_t i = failed + 1; i < files.size(); ++i) {
                if (!HasData(files[i].first)) continue;
                EXPECT_TRUE(Data(files[i].first) == files[i].second) << files[i].first;
            }
        }
        EXPECT_TRUE(NoTemporaryFiles(DataPath()));
    }

    Recorder error;
};

// A rename refused after the body verified, while the next file's request is already on the
// wire: the file's write error ends the pass in its turn, in both phases and both modes. In
// sequential mode that next file is not committed and nothing after it is requested.
TEST_F(CommitFailureTest, CommitRefusedWithTheNextRequestSentEndsThePass) {
    for (const CommitFailureCase& c : kCommitFailureCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        error.calls.clear();
        Concurrency concurrency(c.concurrency);
        Files files;
        for (int i = 0; i < 8; ++i) files.push_back({"lua/r" + std::to_string(i) + ".lua", Bytes(3000, 50 + i)});
        CommitHook hook([this](const std::string& relative) {
            if (relative != "lua/r2.lua") return;
            // Refused only once the request of the file after it has gone out.
            for (int i = 0; i < 5000 && server.Count("lua/r3.lua") == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            throw FileWriteError("cannot replace lua/r2.lua: Operation not permitted");
        });
        RunToWriteError(c, files);
        if (HasFatalFailure()) return;
        EXPECT_EQ(server.Count("lua/r3.lua"), 1);
        EXPECT_TRUE(Logged("IOException ====> cannot replace lua/r2.lua: Operation not permitted"));
        EXPECT_EQ(gm->fileUpdateIndex(), 3);
        ExpectEndedAt(c, files, 2);
    }
}

// A small file's body is held in memory and written only at its commit, after the next file's
// request went out: a full disk found there is still that file's write error, in its turn, in
// both phases and both modes, and in sequential mode nothing after it is committed or asked for.
TEST_F(CommitFailureTest, FullDiskAtTheCommitOfASmallFileEndsThePass) {
    for (const CommitFailureCase& c : kCommitFailureCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        error.calls.clear();
        TinyDisk disk(dir.Path() + "/root", "size=32k");
        if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a 32 KiB tmpfs here (needs root): full-disk cases not run";
        Concurrency concurrency(c.concurrency);
        // Small enough to be held in memory, too large for the disk.
        const Files files = {{"lua/small.lua", Bytes(48 * 1024, 3)}, {"lua/after.lua", "after"}, {"lua/last.lua", "last"}};
        RunToWriteError(c, files);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(Logged("No space left on device"));
        ExpectEndedAt(c, files, 0);
        End();  // nothing may hold the disk when it goes
    }
}

// ------------------------------------------------------------------ resumed large files

// The staging file of a large file, at the data folder's top level ("" when there is none).
std::string HeldStaging(const std::string& data) {
    for (auto& entry : fs::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("~download.r") && name.ends_with(".~part") && name.find(".note.") == std::string::npos)
            return entry.path().string();
    }
    return "";
}

// A large file whose transfer broke (the connection reset part-way through the body) is
// asked for again by the scripts' next try, or by the next start of the program (whose
// launch phase runs first and must leave the game file's held bytes alone): only the rest is
// requested, with the validator of the first answer, and the whole file is verified before
// its rename. A server that ignores the range, a validator that changed and an index entry
// that changed fall back to the whole file.
TEST_F(GameManagerTest, BrokenLargeDownloadResumesFromTheHeldBytes) {
    enum class Then { Resumed, ResumedAtNextStart, RangeIgnored, ValidatorChanged, EntryChanged };
    struct Case {
        const char* name;
        Then then;
    };
    const Case cases[] = {
        {"the rest is resumed", Then::Resumed},
        {"the rest is resumed at the next start", Then::ResumedAtNextStart},
        {"the server ignores the range", Then::RangeIgnored},
        {"the validator changed", Then::ValidatorChanged},
        {"the index entry changed", Then::EntryChanged},
    };
    const std::size_t size = StagingFile::kResumableBytes + (3 << 20);
    const std::size_t cut = size / 2 + 12345;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        struct Seen {
            std::string path, range, ifRange;
            int status;
        };
        std::mutex mutex;
        std::map<std::string, std::string> served{{"res/big.bnd", Bytes(size, 3)}, {"lua/a.lua", "a"}};
        std::string etag = "\"v1\"";
        bool cutNext = true, honourRange = c.then != Then::RangeIgnored;
        std::vector<Seen> seen;
        dev::DevHttpServer dev([&](const dev::DevRequest& req, dev::DevResponse& res) {
            std::lock_guard lock(mutex);
            const std::string path = req.path.substr(1);
            auto it = served.find(path);
            if (it == served.end()) {
                res.status = 404;
            } else {
                res.body = it->second;
                if (honourRange)
                    dev::AnswerRange(req, res, etag);
                else
                    res.headers.emplace_back("ETag", etag);  // a validator, but no ranges
                if (path == "res/big.bnd" && cutNext) {
                    res.cutAfter = static_cast<std::int64_t>(cut);
                    cutNext = false;
                }
            }
            seen.push_back({path, req.Header("Range"), req.Header("If-Range"), res.status});
        });
        dev.Bind("127.0.0.1", 0);
        dev.Start();
        ServerDirectory::ResourceAddress = "127.0.0.1:" + std::to_string(dev.port());
        CompleteDataFolder();
        const Files launch;
        {
            std::lock_guard lock(mutex);
            served[AppConst::LAUNCH_FILE_NAME] = testing::IndexOf(launch);
            served[AppConst::GAME_FILE_NAME] =
                testing::IndexOf({{"res/big.bnd", served["res/big.bnd"]}, {"lua/a.lua", "a"}});
        }
        Launch();
        Recorder error;
        gm->CheckExtractGameResource(nullptr, nullptr, error.fn, nullptr);
        ASSERT_TRUE(RunUntil([&] { return !error.calls.empty(); }));
        EXPECT_FALSE(HasData("res/big.bnd"));
        const std::string held = HeldStaging(DataPath());
        ASSERT_FALSE(held.empty()) << "the bytes that arrived were not kept";
        const auto heldBytes = static_cast<std::int64_t>(fs::file_size(held));
        EXPECT_GT(heldBytes, 0);
        EXPECT_LE(heldBytes, static_cast<std::int64_t>(cut));

        std::string expected;
        {
            std::lock_guard lock(mutex);
            if (c.then == Then::ValidatorChanged) etag = "\"v2\"";
            if (c.then == Then::EntryChanged) {
                served["res/big.bnd"] = Bytes(size, 4);
                served[AppConst::GAME_FILE_NAME] =
                    testing::IndexOf({{"res/big.bnd", served["res/big.bnd"]}, {"lua/a.lua", "a"}});
            }
            expected = served["res/big.bnd"];
            seen.clear();
        }
        if (c.then == Then::ResumedAtNextStart) {
            Restart();
            ServerDirectory::ResourceAddress = "127.0.0.1:" + std::to_string(dev.port());
            Launch();
            ASSERT_EQ(HeldStaging(DataPath()), held) << "the launch phase removed the game file's held bytes";
        }
        gm->CheckExtractGameResource(nullptr, nullptr, error.fn, nullptr);
        ASSERT_TRUE(RunUntil([this] { return StateIs(ResourceState::WaitFinish); }));
        EXPECT_EQ(error.calls.size(), 1u);
        EXPECT_TRUE(Data("res/big.bnd") == expected) << "the file is not the one the index lists";
        EXPECT_EQ(Data("lua/a.lua"), "a");
        EXPECT_TRUE(NoTemporaryFiles(DataPath()));

        std::lock_guard lock(mutex);
        const Seen* big = nullptr;
        for (const Seen& s : seen)
            if (s.path == "res/big.bnd") big = &s;
        ASSERT_NE(big, nullptr);
        if (c.then == Then::EntryChanged) {
            EXPECT_EQ(big->range, "") << "bytes of another entry were resumed";
            EXPECT_EQ(big->status, 200);
        } else {
            EXPECT_EQ(big->range, "bytes=" + std::to_string(heldBytes) + "-");
            EXPECT_EQ(big->ifRange, "\"v1\"");
            const bool resumed = c.then == Then::Resumed || c.then == Then::ResumedAtNextStart;
            EXPECT_EQ(big->status, resumed ? 206 : 200);
        }
    }
}

// The program killed half-way through a large file served by nginx: the next start asks for
// the rest only, and the file is whole and verified.
TEST_F(GameManagerTest, LargeDownloadOfAKilledRunResumesAtTheNextStartFromNginx) {
    testing::Nginx nginx(
        "  server {\n"
        "    listen 127.0.0.1:@PORT@;\n"
        "    root @ROOT@/www;\n"
        "    limit_rate 8m;\n"
        "  }\n");
    if (!nginx.Ok()) GTEST_SKIP() << nginx.Error();
    const std::size_t size = 24 << 20;
    const Files files = {{"res/big.bnd", Bytes(size, 9)}, {"lua/a.lua", "a"}};
    WriteFile(nginx.Root() + "/www/" + AppConst::LAUNCH_FILE_NAME, testing::IndexOf(files));
    for (auto& [path, bytes] : files) WriteFile(nginx.Root() + "/www/" + path, bytes);
    CompleteDataFolder();
    const std::string address = "127.0.0.1:" + std::to_string(nginx.Port());
    ServerDirectory::ResourceAddress = address;

    pid_t pid = StartChild({dir.Path() + "/root", dir.Path() + "/content", address});
    ASSERT_GE(pid, 0);
    // Killed once a third of the file is held.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string held;
    while (std::chrono::steady_clock::now() < until) {
        held = HeldStaging(DataPath());
        std::error_code ec;
        if (!held.empty() && fs::file_size(held, ec) >= size / 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
    ASSERT_FALSE(held.empty());
    const auto heldBytes = fs::file_size(held);
    ASSERT_LT(heldBytes, size);
    EXPECT_FALSE(HasData("res/big.bnd"));

    Launch();
    EXPECT_TRUE(Data("res/big.bnd") == files[0].second);
    EXPECT_TRUE(NoTemporaryFiles(DataPath()));
    // The second request for the file was answered with the rest only.
    const std::string log = nginx.AccessLog();
    const std::size_t first = log.find("GET /res/big.bnd");
    ASSERT_NE(first, std::string::npos) << log;
    const std::size_t second = log.find("GET /res/big.bnd", first + 1);
    ASSERT_NE(second, std::string::npos) << log;
    const std::string line = log.substr(second, log.find('\n', second) - second);
    EXPECT_NE(line.find("\" 206 " + std::to_string(size - heldBytes) + " "), std::string::npos) << line;
}

}  // namespace
}  // namespace brimble
