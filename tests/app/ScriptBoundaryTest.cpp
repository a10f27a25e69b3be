// The host program against small games whose scripts miss or break one call from the host:
// each game is packed, served by the development server on loopback and run as a player
// starts it. Whatever the scripts do, the host logs it, keeps its frame loop running, runs
// its quit and destroy steps, saves the store and exits with its documented status.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "ServedGame.h"
#include "TmuxShell.h"

namespace fs = std::filesystem;

namespace {

using namespace brimble::testing;  // ServedGame, TmuxShell, Read, RunCommand, Quote, kSource, kBinary

struct Case {
    const char* name = "";
    std::string main{}, launcher{}, game{};  // appended to the base scripts
    int status = 0;
    std::vector<std::string> logged{};     // each must appear in the output
    std::map<std::string, int> counted{};  // each must appear exactly so often
    bool gameRan = true;                   // the store holds "game" (else only "launcher")
    int runs = 1;
    std::map<std::string, std::string> files{};  // more files of the game source, by path
    bool uncapped = false;                       // frames run back to back (the others at the frame rate)
};

std::vector<Case> Cases() {
    return {
        // Recursion that stays inside the runtime's C functions, with the JIT on: inside a pcall
        // it is an error the game sees; unprotected, an error of Game.Update the host logs.
        {.name = "NativeRecursionIsAnError",
         .game = "jit.on()\n"
                 "local function co(k) return coroutine.wrap(function() return co(k + 1) end)() end\n"
                 "local function sub(s) return (string.gsub(s, '.', sub)) end\n"
                 "local update = Game.Update\n"
                 "function Game.Update(...)\n"
                 "  update(...)\n"
                 "  if not Tried then Tried = true\n"
                 "    print('coroutines: ' .. tostring(select(2, pcall(co, 1))))\n"
                 "    print('gsub: ' .. tostring(select(2, pcall(sub, 'x'))))\n"
                 "    sub('x')\n"
                 "  end\n"
                 "end",
         .logged = {"coroutines: native stack overflow", "gsub: Game/Game.lua:14: native stack overflow", "stack traceback"},
         .counted = {{"coroutines: ", 1}, {"gsub: ", 1}}},
        {.name = "QuitHookMissing",
         .game = "Game.OnApplicationQuit = nil",
         .counted = {{"the scripts define no Game.OnApplicationQuit: an optional hook, not called", 1}, {"[Error]", 0}}},
        {.name = "QuitHookRaises",
         .game = "function Game.OnApplicationQuit() error('quit hook broke') end",
         .logged = {"Game/Game.lua:", "quit hook broke", "stack traceback"}},
        {.name = "MainRaises",
         .main = "function Main() error('main broke') end",
         .logged = {"main broke", "hint: script error in Main: Main.lua:"}},
        {.name = "MainMissing", .main = "Main = nil", .logged = {"Main.lua defines no function Main"}},
        {.name = "OnInitOKRaises",
         .launcher = "function Launcher.OnInitOK(host) error('init broke') end",
         .status = 3,
         .logged = {"init broke", "hint: script error in Launcher.OnInitOK: Launcher/Launcher.lua:"},
         .gameRan = false},
        {.name = "LauncherUpdateMissing",
         .launcher = "Launcher.Update = nil; Prefs.SetString('launcher', 'ran')",
         .counted = {{"the scripts define no Launcher.Update: an optional hook", 1}, {"[Error]", 0}}},
        // A function the host needs is an error, named with its module and function.
        {.name = "OnInitOKMissing",
         .launcher = "Launcher.OnInitOK = nil",
         .status = 3,
         .counted = {{"[Error] script function Launcher.OnInitOK does not exist (module Launcher, function OnInitOK)", 1}},
         .gameRan = false},
        {.name = "ExtractProgressRaises",
         .launcher = "function Launcher.OnExtract() error('extract progress broke') end",
         .logged = {"extract progress broke"}},
        {.name = "UpdateProgressRaises",
         .launcher = "function Launcher.OnProgress() error('update progress broke') end",
         .logged = {"update progress broke", "download update file: data/extra.txt; request state: Finished"}},
        {.name = "UpdateQueryRaises",
         .launcher = "function Launcher.OnQuery() error('query broke') end",
         .status = 3,
         .logged = {"query broke", "hint: script error in onUpdateQuery: Launcher/Launcher.lua:"},
         .gameRan = false},
        {.name = "GameUpdateRaisesEveryFrame",
         .game = "local update = Game.Update\nfunction Game.Update(...) update(...); error('game update broke') end",
         // Printed once in full; the repeats as one count line when the script state closes.
         .counted = {{"game update broke", 2}, {"game update broke (the same error ", 1}}},
        {.name = "BeatSubscriberRaises",
         .game = "UpdateBeat:Add(function() error('beat broke') end)",
         .logged = {"beat broke"}},
        // Callbacks of the services (a timer, an HTTP request, a beat) that raise odd error
        // values: nil, a table, one whose __tostring raises, a text with a NUL. Each is logged
        // and the game goes on to quit once every request has called back.
        {.name = "ServiceCallbacksRaiseOddValues",
         .game =
             "local odd = { function() error(nil) end, function() error({}) end,\n"
             "  function() error(setmetatable({}, { __tostring = function() error('tostring broke') end })) end,\n"
             "  function() error('nul\\0inside') end }\n"
             "local timers = AppFacade.Instance:GetManager('TimeManager')\n"
             "local http = AppFacade.Instance:GetManager('HttpManager')\n"
             "local answered = 0\n"
             "for _, f in ipairs(odd) do\n"
             "  timers:AddTimer(0, f, false); UpdateBeat:Add(f)\n"
             "  http:SendRequest('odd', Global.ResourceUrlOf(Global.ResourceAddress) .. 'missing.txt', HttpMethod.Get,\n"
             "    nil, { Host = Global.ResourceHost }, function() answered = answered + 1; f() end)\n"
             "end\n"
             "function Game.Update() Prefs.SetString('game', 'ran'); if answered == #odd then Application.Quit(0) end end",
         .logged = {"(error object is a nil value)", "(error object is a table value)", "Game/Game.lua:", "nul"}},
        // A misspelt manager name gives nil and one warning naming the managers there are.
        {.name = "MisspeltManagerName",
         .game = "assert(AppFacade.Instance:GetManager('TimerManager') == nil)\n"
                 "assert(AppFacade.Instance:GetManager('TimerManager') == nil)\n"
                 "assert(AppFacade.Instance:GetManager('TimeManager'))",
         .counted = {{"AppFacade.Instance:GetManager: no manager named \"TimerManager\" (the managers the scripts reach: ",
                      1},
                     {"[Exception]", 0}}},
        // A manager that exists but is the host's own gives nil with a warning as well, never silently.
        {.name = "HostOwnManager",
         .game = "assert(AppFacade.Instance:GetManager('ThreadManager') == nil)\n"
                 "assert(AppFacade.Instance:GetManager('ThreadManager') == nil)",
         .counted = {{"AppFacade.Instance:GetManager: the manager \"ThreadManager\" is the host's own, not for the scripts "
                      "(the managers the scripts reach: GameManager, HttpManager, LuaScriptMgr, NetworkManager, "
                      "ObjectPoolManager, PanelManager, ResourceManager, SoundManager, TimeManager); nil returned",
                      1},
                     {"[Exception]", 0}}},
        {.name = "LaunchFinishedMissing",
         .launcher = "Launcher.OnLaunchFinished = nil\n"
                     "UpdateBeat:Add(function() if not Game then pcall(require, 'Game/Game') end end)",
         .counted = {{"the scripts define no Launcher.OnLaunchFinished: an optional hook", 1}}},
        {.name = "RecursionThroughTheHost",
         .launcher = "local update = Launcher.Update\nfunction Launcher.Update(...) update(...); "
                     "AppFacade.Instance:GetManager('GameManager'):Update() end",
         .logged = {"stack overflow"}},
        {.name = "FinalizersRaiseEveryFrame",
         // For 30 frames of the launcher phase the collector runs finalizers that raise in the
         // middle of the host's calls; then they calm down (such an error is raised wherever the
         // collector runs, also in the game's own code) and the game starts.
         .launcher = "local update = Launcher.Update\nfunction Launcher.Update(...) update(...)\n"
                     "  LitterEnd = LitterEnd or Time.frameCount + 30\n"
                     "  if Time.frameCount >= LitterEnd then return end\n"
                     "  for i = 1, 100 do\n"
                     "    getmetatable(newproxy(true)).__gc = function()\n"
                     "      if Time.frameCount < LitterEnd then error('gc broke') end\n"
                     "    end\n"
                     "  end\n"
                     "end",
         .logged = {"gc broke"},
         // Back-to-back frames: the 30 littering frames end before the update's answers arrive
         // and the game module is required.
         .uncapped = true},
        // The smallest game a team writes from the docs: no progress, error or query functions,
        // no Launcher.Update; the update is downloaded at once and the game starts.
        {.name = "SmallestGame",
         .launcher = "Launcher = {}\n"
                     "function Launcher.OnInitOK()\n"
                     "  Prefs.SetString('launcher', 'ran')\n"
                     "  local gm = AppFacade.Instance:GetManager('GameManager')\n"
                     "  gm:CheckExtractGameResource(); gm:FinishHint()\n"
                     "end\n"
                     "function Launcher.OnLaunchFinished() require 'Game/Game' end",
         .game = "Game = {}\nfunction Game.Update() Prefs.SetString('game', 'ran'); Application.Quit(0) end",
         // The hooks it leaves out are info lines (shown with --verbose), not errors.
         .counted = {{"[Error]", 0},
                     {"[Exception]", 0},
                     {"the scripts define no Launcher.Update: an optional hook, not called", 1},
                     {"the scripts define no Game.OnApplicationQuit: an optional hook, not called", 1}}},
        // A launcher that never says its hint is done waits for good, and the log says for what.
        {.name = "HintNeverFinished",
         .launcher = "function Launcher.OnInitOK()\n"
                     "  gm = AppFacade.Instance:GetManager('GameManager')\n"
                     "  gm:CheckExtractGameResource(nil, nil, nil, Launcher.OnQuery)\n"
                     "end",
         .status = 3,
         .counted = {{"the launch goes on when the launcher calls gm:FinishHint()", 1}},
         .gameRan = false},
        {.name = "FfiAndJitAtExit",
         .main = "local ffi = require 'ffi'\nassert(ffi.abi('64bit'))\nffi.cdef[[ typedef struct { int a; } bt_t; ]]\n"
                 "Kept = ffi.new('bt_t[8]')\njit.on(); jit.opt.start('hotloop=1')\n"
                 "local s = 0; for i = 1, 5000 do s = s + i % 3 end\n"
                 "Co = coroutine.create(function() coroutine.yield(1) end); coroutine.resume(Co)",
         .logged = {"Main ran"},
         .runs = 4},
        // A test runner or a hot reload that restores package.loaded drops the ffi module; its
        // finalizer table must outlive that until the state closes (a freed one crashed the
        // host at exit in most runs, so the game runs several times).
        {.name = "FfiUnloadedBeforeExit",
         .launcher = "function Launcher.OnInitOK()\n"
                     "  require 'ffi'\n"
                     "  package.loaded.ffi = nil\n"
                     "  collectgarbage()\n"
                     "  local t = {} for i = 1, 1e5 do t[i] = {i} end\n"
                     "  Prefs.SetString('launcher', 'ran')\n"
                     "  Application.Quit(0)\n"
                     "end",
         .gameRan = false,
         .runs = 12},
        // A write into a command that has exited is a failed write for the script, not the end
        // of the host (more than a pipe's buffer, so the write fails however the two race).
        {.name = "WriteIntoAFinishedCommand",
         .main = "function Main()\n"
                 "  local p = io.popen('exec 0<&-', 'w')\n"
                 "  local ok, err = p:write(string.rep('x', 2 ^ 20))\n"
                 "  print('write into a finished command: ' .. tostring(ok) .. ', ' .. tostring(err))\n"
                 "  p:close()\n"
                 "end",
         .logged = {"write into a finished command: nil, Broken pipe"}},
    };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ScriptBoundaryTest : public ::testing::TestWithParam<Case>, public ServedGame {
protected:
    void SetUp() override { Prepare(GetParam().name); }
    void TearDown() override { fs::remove_all(dir); }
};

class HostEndTest : public ::testing::Test, public ServedGame {
protected:
    void SetUp() override { Prepare(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_P(ScriptBoundaryTest, TheHostLogsItGoesOnAndEndsWithItsStatus) {
    const Case& c = GetParam();
    Serve(c);
    for (int run = 0; run < c.runs; ++run) {
        std::string out;
        const int status = RunCommand(Host(c.status == 3 ? "--max-seconds 5" : "--max-seconds 60", c.uncapped), &out);
        ASSERT_EQ(status, c.status) << "run " << run << "\n" << out;
        EXPECT_EQ(Count(out, "terminate called"), 0u) << out;
        EXPECT_NE(out.find("~GameManager was destroyed"), std::string::npos) << out;
        EXPECT_NE(out.find("brimble exits with status " + std::to_string(c.status)), std::string::npos) << out;
        for (const std::string& line : c.logged) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        for (const auto& [line, times] : c.counted) EXPECT_EQ(Count(out, line), std::size_t(times)) << line << "\n" << out;
        if (c.gameRan && run == 0) {
            EXPECT_NE(out.find("download update file: data/extra.txt"), std::string::npos) << out;
        }
    }
    EXPECT_EQ(Stored("launcher"), "ran");
    EXPECT_EQ(Stored("game"), c.gameRan ? "ran" : "");
}

INSTANTIATE_TEST_SUITE_P(Games, ScriptBoundaryTest, ::testing::ValuesIn(Cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// A game that never quits by itself and whose quit hook raises: SIGTERM, SIGINT and the time
// limit each end it with their status, after the quit and destroy steps, with the store saved.
TEST_F(HostEndTest, SignalsAndTheTimeLimitEndAGameWhoseQuitHookRaises) {
    Case game{.name = "endings",
              .game =
                  "function Game.Update() Prefs.SetString('game', 'ran'); if not Said then Said = true; "
                  "print('game running') end end\n"
                  "function Game.OnApplicationQuit() error('quit hook broke') end"};
    Serve(game);
    struct Ending {
        const char* how;
        std::string extra, then;
        int status;
    } endings[] = {{"SIGTERM", "", "kill -TERM $pid", 143},
                   {"SIGINT", "", "kill -INT $pid", 130},
                   {"--max-seconds", "--max-seconds 4", "true", 3}};
    for (const Ending& e : endings) {
        fs::remove(dir / "data/prefs.sqlite3");
        std::string out;
        EXPECT_EQ(RunUntil(e.extra, "game running", e.then, &out), e.status) << e.how << "\n" << out;
        EXPECT_NE(out.find("quit hook broke"), std::string::npos) << e.how << "\n" << out;
        EXPECT_NE(out.find("~GameManager was destroyed"), std::string::npos) << e.how;
        EXPECT_NE(out.find("brimble exits with status " + std::to_string(e.status)), std::string::npos) << e.how;
        EXPECT_EQ(Stored("game"), "ran") << e.how;
    }
}

// A host whose standard output is a pipe that nobody reads any more runs on to its own end:
// its writes there fail, they do not end the process, and the store is saved.
TEST_F(HostEndTest, AClosedPipeOnStandardOutputDoesNotEndTheHost) {
    Case game{.name = "closed-output",
              .game =
                  "function Game.Update() Frames = (Frames or 0) + 1; Prefs.SetString('game', 'ran'); "
                  "print(string.rep('x', 1000)); if Frames == 30 then Application.Quit(0) end end"};
    Serve(game);
    std::string ignored;
    RunCommand("(" + Host("--max-seconds 60") + " 2> " + Quote(dir / "host.err") + "; echo $? > " + Quote(dir / "status") +
                   ") | true",
               &ignored);
    EXPECT_EQ(Read(dir / "status"), "0\n") << Read(dir / "host.err");
    EXPECT_EQ(Stored("game"), "ran");
}

// A store file that is no store (or a folder at its name) is set aside with its bytes kept and
// the game runs with an empty store; a store that cannot be opened for another reason still
// ends the start with status 1 and the reason.
TEST_F(HostEndTest, ADamagedStoreIsSetAsideAndAnUnusableOneEndsTheStart) {
    Serve(Case{.name = "store"});
    const fs::path store = dir / "data/prefs.sqlite3";
    struct Damage {
        const char* name;
        std::function<void()> make;
        std::string kept;  // a file the aside copy holds
    };
    const Damage damages[] = {
        {"not a store", [&] { Write(store, "GateServer=10.0.0.7\n" + std::string(600, 'x')); }, ""},
        {"a folder at its name", [&] { Write(store / "inner.txt", "inner"); }, "inner.txt"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        fs::remove_all(dir / "data");
        d.make();
        const std::string before = d.kept.empty() ? Read(store) : Read(store / d.kept);
        std::string out;
        ASSERT_EQ(RunCommand(Host("--max-seconds 60"), &out), 0) << out;
        EXPECT_NE(out.find("set aside as"), std::string::npos) << out;
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(dir / "data"))
            if (entry.path().filename().string().starts_with("prefs.sqlite3.damaged-")) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u) << out;
        EXPECT_EQ(d.kept.empty() ? Read(aside[0]) : Read(aside[0] / d.kept), before);
        EXPECT_EQ(Stored("game"), "ran");
    }
    // The store's name leads to a place that cannot hold a file: not damage, so nothing is moved.
    fs::remove_all(dir / "data");
    Write(dir / "data/a-file", "a file");
    fs::create_symlink(dir / "data/a-file/prefs.sqlite3", store);
    std::string out;
    EXPECT_EQ(RunCommand(Host("--max-seconds 60"), &out), 1) << out;
    EXPECT_NE(out.find("cannot open the persistent store"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_symlink(store));
    EXPECT_EQ(Read(dir / "data/a-file"), "a file");
}

// A Game.Update that never returns, with the JIT on: a compiled loop (no hook runs there), a
// loop the runtime interprets, and a __tostring that calls tostring on its own object. SIGTERM,
// SIGINT and the time limit still end each with their status in a short time, the value the
// game set and did not save is in the store, and the log names the entry point. An interrupted
// loop ends as a script error and the run ends in order; one that cannot be interrupted ends
// the program without its quit and destroy steps.
TEST_F(HostEndTest, AScriptThatNeverReturnsStillEndsWithTheStatusOfTheStop) {
    // The game picks its way of not returning from the environment.
    Serve(Case{
        .name = "spin",
        .game =
            "jit.on()\n"
            "local spins = {\n"
            "  compiled = function() local n = 0 while true do n = n + 1 end end,\n"
            "  interpreted = function() local function spin() local n = 0 while true do n = n + 1 end end\n"
            "    jit.off(spin) spin() end,\n"
            "  tostring = function() tostring(setmetatable({}, {__tostring = function(s) return tostring(s) end})) end,\n"
            "}\n"
            "function Game.Update() Prefs.SetString('game', 'ran'); print('game running'); "
            "spins[os.getenv('BRIMBLE_TEST_SPIN')]() end"});
    struct Ending {
        const char* how;
        std::string extra, then;
        int status;
    };
    const Ending term{"SIGTERM", "", "kill -TERM $pid", 143}, interrupt{"SIGINT", "", "kill -INT $pid", 130},
        limit{"--max-seconds", "--max-seconds 4", "true", 3};
    struct Run {
        const char* spin;
        bool interruptible;
        Ending ending;
    };
    const Run runs[] = {{"compiled", false, term},        {"compiled", false, interrupt}, {"compiled", false, limit},
                        {"interpreted", true, interrupt}, {"interpreted", true, limit},   {"tostring", false, term}};
    for (const Run& r : runs) {
        const Ending& e = r.ending;
        SCOPED_TRACE(std::string(r.spin) + ", " + e.how);
        ::setenv("BRIMBLE_TEST_SPIN", r.spin, 1);
        fs::remove(dir / "data/prefs.sqlite3");
        std::string out;
        // Bounded: a host still running 20 s after the stop is killed, which fails the case.
        const int status =
            RunUntil(e.extra, "game running", e.then + "; (sleep 20; kill -KILL $pid) >/dev/null 2>&1 & true", &out);
        EXPECT_EQ(status, e.status) << out;
        EXPECT_NE(out.find("the script entry point Game.Update has not returned"), std::string::npos) << out;
        if (r.interruptible) {
            EXPECT_NE(out.find("interrupted: the program is ending"), std::string::npos) << out;
            EXPECT_NE(out.find("~GameManager was destroyed"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("the script entry point Game.Update did not return"), std::string::npos) << out;
        }
        EXPECT_NE(out.find("brimble exits with status " + std::to_string(e.status)), std::string::npos) << out;
        EXPECT_EQ(Stored("game"), "ran");
    }
    ::unsetenv("BRIMBLE_TEST_SPIN");
}

// Ctrl-Z: the scripts hear the pause before the program stops and the resume after it goes
// on; the game then runs on and quits normally.
TEST_F(HostEndTest, AStopSendsThePauseAndTheContinueTheResume) {
    Case game{.name = "pause",
              .game =
                  "function Game.Update() if Resumed then Application.Quit(0) end; if not Said then Said = true; "
                  "print('game running') end end\n"
                  "function Game.OnApplicationPause(paused) print('pause ' .. tostring(paused)); "
                  "Resumed = paused == false end"};
    Serve(game);
    std::string out;
    EXPECT_EQ(RunUntil("--max-seconds 60", "game running",
                       "kill -TSTP $pid; for i in $(seq 1 100); do grep -q 'pause true' " + Quote(dir / "host.out") +
                           " && break; sleep 0.05; done; sleep 0.3; kill -CONT $pid",
                       &out),
              0)
        << out;
    const auto paused = out.find("pause true");
    const auto resumed = out.find("pause false");
    ASSERT_NE(paused, std::string::npos) << out;
    ASSERT_NE(resumed, std::string::npos) << out;
    EXPECT_LT(paused, resumed);
}

// The scripts restart the game twice: each time the manager host is destroyed, the script
// host closed and made anew, and the first scene loaded; the game launches again with a fresh
// script state, and the third launch quits.
TEST_F(HostEndTest, TheScriptsRestartTheGameTwice) {
    Case game{.name = "restart",
              .launcher = "Launcher.Update = nil",
              .game =
                  "function Game.Update()\n"
                  "  if Restarting then return end\n"
                  "  local n = Prefs.GetInt('restarts', 0)\n"
                  "  print('launch ' .. (n + 1) .. ' sees ' .. tostring(OldState))\n"
                  "  OldState = 'state of launch ' .. (n + 1)\n"
                  "  if n < 2 then\n"
                  "    Restarting = true; Prefs.SetInt('restarts', n + 1)\n"
                  "    GameObject.New('Restart'):AddComponent('RestartGame')\n"
                  "  else Prefs.SetString('game', 'ran'); Application.Quit(0) end\n"
                  "end"};
    Serve(game);
    std::string out;
    ASSERT_EQ(RunCommand(Host("--max-seconds 90"), &out), 0) << out;
    for (const char* line : {"launch 1 sees nil", "launch 2 sees nil", "launch 3 sees nil"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(Count(out, "~GameManager was destroyed"), 3u) << out;
    EXPECT_EQ(Count(out, "Main ran"), 3u) << out;
    // Each script state logs a missing hook once: once per launch.
    EXPECT_EQ(Count(out, "the scripts define no Launcher.Update"), 3u) << out;
    EXPECT_EQ(Stored("game"), "ran");
}

// A game with a panel of its own bundle, clicked by a scripted player the careless ways: a
// click function that raises, a panel callback that raises, a template that is not there, a
// restart from a click, a panel destroyed from its own click and a click on it afterwards. The
// host logs each, goes on, launches again after the restart, and ends with the game's status.
TEST_F(HostEndTest, APanelGameClickedCarelesslyGoesOnRestartsAndQuits) {
    const char* board = R"({"name": "board", "assets": [
      {"name": "BoardPanel", "kind": "template", "template": {"name": "BoardPanel", "layer": "UI",
        "components": [{"type": "UIRoot"}, {"type": "Panel"}],
        "children": [
          {"name": "Ok", "position": [-200, 0, 0], "components": [{"type": "Button"}, {"type": "Label", "fields": {"text": "Ok", "width": 120, "height": 40}}]},
          {"name": "Boom", "position": [0, 0, 0], "components": [{"type": "Button"}, {"type": "Label", "fields": {"text": "Boom", "width": 120, "height": 40}}]},
          {"name": "Close", "position": [200, 0, 0], "components": [{"type": "Button"}, {"type": "Label", "fields": {"text": "Close", "width": 120, "height": 40}}]},
          {"name": "Restart", "position": [0, -100, 0], "components": [{"type": "Button"}, {"type": "Label", "fields": {"text": "Restart", "width": 120, "height": 40}}]}]}},
      {"name": "SparePanel", "kind": "template", "template": {"name": "SparePanel"}}]})";
    const char* input =
        "wait-for BoardPanel/Restart 60\nwait 0.3\nclick BoardPanel/Boom\nclick BoardPanel/Ok\n"
        "click BoardPanel/Restart\nwait 1\n"
        "wait-for BoardPanel/Close 60\nwait 0.3\nclick BoardPanel/Close\nwait 0.2\nclick BoardPanel/Ok\n";
    Case game{
        .name = "panel",
        .game =
            "local launch = Prefs.GetInt('launches', 0) + 1\n"
            "Prefs.SetInt('launches', launch)\n"
            "local closed = false\n"
            "function Game.Update()\n"
            "  Prefs.SetString('game', 'ran')\n"
            "  if closed and not GameObject.Find('BoardPanel') then\n"
            "    gone = gone or Time.unscaledTime\n"
            "    if Time.unscaledTime > gone + 0.6 then Application.Quit(6) end\n"
            "  end\n"
            "end\n"
            "local panels = AppFacade.Instance:GetManager('PanelManager')\n"
            "panels:CreatePanel('Board', true, false, true, function(controller, panel)\n"
            "  local b = LuaBehaviour.Get(panel)\n"
            "  local function child(name) return panel.transform:Find(name).gameObject end\n"
            "  b:AddClick(child('Ok'), function(p, go) print('clicked ' .. go.name .. ' on ' .. p.name) end)\n"
            "  b:AddClick(child('Boom'), function() error('boom click broke') end)\n"
            "  b:AddClick(child('Close'), function(p) GameObject.Destroy(p); closed = true end)\n"
            "  b:AddClick(child('Restart'), function()\n"
            "    GameObject.New('Restart'):AddComponent('RestartGame') end)\n"
            "end)\n"
            "panels:CreatePanelAsync('Board', 'Missing', false, false, false, function() print('MISSING CALLED') end)\n"
            "panels:CreatePanelAsync('Board', 'Spare', false, false, false, function() error('panel callback broke') end)\n",
        .files = {{"files/board.bnd/bundle.json", board}, {"input.txt", input}}};
    Serve(game);
    std::string out;
    ASSERT_EQ(RunCommand(Host("--max-seconds 90 --input " + Quote(dir / "game/input.txt")), &out), 6) << out;
    EXPECT_EQ(Count(out, "terminate called"), 0u) << out;
    EXPECT_EQ(Count(out, "~GameManager was destroyed"), 2u) << out;
    for (const char* line : {"boom click broke", "stack traceback", "panel callback broke", "BoardPanel delete bundle...",
                             "~BoardPanel was destroy!", "no active object 'BoardPanel/Ok'", "brimble exits with status 6"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(Count(out, "clicked Ok on BoardPanel"), 1u) << out;
    // The raising click handler is named with its object and panel, beside the error.
    EXPECT_EQ(Count(out, "[Error] the click handler of BoardPanel/Boom (panel BoardPanel) failed: "), 1u) << out;
    EXPECT_EQ(Count(out, "Failed to load panel - MissingPanel"), 2u) << "once a launch\n" << out;
    EXPECT_EQ(Count(out, "MISSING CALLED"), 0u) << out;
    EXPECT_EQ(Stored("game"), "ran");
    EXPECT_EQ(Stored("launcher"), "ran");
}

// The same as a person at a terminal sees it (under tmux): while the game runs the terminal is
// in the launch screen's raw mode; Ctrl-Z stops the program with the pause sent and the
// terminal given back (line mode, echo); fg puts raw mode back and sends the resume; Ctrl-C
// ends it with 130 and the terminal as it was.
TEST_F(HostEndTest, CtrlZAtATerminalGivesTheTerminalBackAndFgTakesItAgain) {
    Case game{.name = "terminal",
              .game =
                  "function Game.Update() if not Said then Said = true; print('game running') end end\n"
                  "function Game.OnApplicationPause(paused) print('pause ' .. tostring(paused)) end"};
    Serve(game);
    TmuxShell shell;
    ASSERT_TRUE(shell.Started());
    const std::string tty = shell.Tty();
    // Whether the terminal is in line mode with echo, as stty reports it.
    auto lineMode = [&tty] {
        std::string modes;
        RunCommand("stty -F " + tty + " -a", &modes);
        return modes.find(" icanon") != std::string::npos && modes.find(" echo ") != std::string::npos;
    };
    const fs::path log = dir / "host.out";
    auto waitFor = [&log](const std::string& text) {
        for (int i = 0; i < 600; ++i) {
            if (Read(log).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    auto keys = [&shell](const std::string& k) { shell.Keys(k); };
    ASSERT_TRUE(lineMode());
    // The command as one key string: our own paths, single-quoted inside the double quotes.
    shell.Type(Quote(kBinary / "brimble") + " --config " + Quote(dir / "brimble.json") + " --data-root " +
               Quote(dir / "data") + " --content " + Quote(dir / "content") + " --skip-logo --verbose --max-seconds 60 > " +
               Quote(log) + " 2>&1");
    ASSERT_TRUE(waitFor("game running")) << Read(log);
    EXPECT_FALSE(lineMode()) << "raw mode while the game runs";
    keys("C-z");
    ASSERT_TRUE(waitFor("pause true")) << Read(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(lineMode()) << "the terminal given back while stopped";
    keys("fg Enter");
    ASSERT_TRUE(waitFor("pause false")) << Read(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(lineMode()) << "raw mode again after fg";
    keys("C-c");
    ASSERT_TRUE(waitFor("brimble exits with status 130")) << Read(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(lineMode());
}

// What a person sees of the launch screen's block on a terminal (log lines on the same
// terminal): after a restart the game's log lines still go above the block, not below it,
// and after Ctrl-Z and fg the block is shown again at once, though nothing in it changed.
TEST_F(HostEndTest, AtATerminalTheBlockSurvivesARestartAndAStop) {
    Case game{.name = "block",
              .game =
                  "local n = Prefs.GetInt('restarts', 0)\n"
                  "function Game.Update()\n"
                  "  if Restarting or Shown then return end\n"
                  "  if n == 0 then Restarting = true; Prefs.SetInt('restarts', 1)\n"
                  "    GameObject.New('Restart'):AddComponent('RestartGame'); return end\n"
                  "  Shown = true\n"
                  "  local board = GameObject.New('Board'); board:AddComponent('Panel')\n"
                  "  local text = GameObject.New('Text'); text.transform:SetParent(board.transform)\n"
                  "  text:AddComponent('Label'); Label.Get(text).text = 'board shows'\n"
                  "  TerminalView.WatchPanel('board', board)\n"
                  "  UpdateBeat:Add(function() if not Told and Time.frameCount % 10 == 0 then Told = true\n"
                  "    print('game runs after the restart') end end)\n"
                  "end"};
    Serve(game);
    TmuxShell shell;
    ASSERT_TRUE(shell.Started());
    const std::string board = "board/Text: [-50,-50 50,50] \"board shows\"";
    shell.Type(Quote(kBinary / "brimble") + " --config " + Quote(dir / "brimble.json") + " --data-root " +
               Quote(dir / "data") + " --content " + Quote(dir / "content") + " --skip-logo --verbose --max-seconds 60");
    ASSERT_TRUE(shell.WaitForScreen("game runs after the restart")) << shell.Screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string screen = shell.Screen();
    const auto line = screen.find("game runs after the restart");
    const auto block = screen.find(board);
    ASSERT_NE(block, std::string::npos) << screen;
    EXPECT_LT(line, block) << "the log line goes above the block\n" << screen;
    EXPECT_EQ(screen.find(board, block + 1), std::string::npos) << "one block\n" << screen;

    shell.Keys("C-z");
    ASSERT_TRUE(shell.WaitForScreen("Stopped")) << shell.Screen();
    shell.Type("clear; fg");
    ASSERT_TRUE(shell.WaitForScreen(board)) << "the block is shown again after fg\n" << shell.Screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen = shell.Screen();
    const auto again = screen.find(board);
    EXPECT_EQ(screen.find(board, again + 1), std::string::npos) << "once\n" << screen;
    EXPECT_NE(screen.find("pause false"), std::string::npos) << screen;
    shell.Keys("C-c");
    EXPECT_TRUE(shell.WaitForScreen("brimble exits with status 130")) << shell.Screen();
}

// What a person at a terminal sees of the smallest game (no Launcher.Update, no pause or quit
// hook) whose Game.Update raises on every frame, at the default verbosity: no line about the
// hooks it leaves out; the error once in full with its traceback, then count lines that
// together account for every repeat, the last when the script state closes at exit.
TEST_F(HostEndTest, AtATerminalTheSmallestGameShowsARepeatedErrorOnceAndItsCounts) {
    Case game{.name = "flood",
              .launcher =
                  "Launcher = {}\n"
                  "function Launcher.OnInitOK()\n"
                  "  local gm = AppFacade.Instance:GetManager('GameManager')\n"
                  "  gm:CheckExtractGameResource(); gm:FinishHint()\n"
                  "end\n"
                  "function Launcher.OnLaunchFinished() require 'Game/Game' end",
              .game =
                  "Game = {}\nlocal frames = 0\n"
                  "function Game.Update()\n"
                  "  frames = frames + 1\n"
                  "  if frames == 90 then Application.Quit(0) end\n"
                  "  error('broken every frame')\n"
                  "end"};
    Serve(game);
    TmuxShell shell;
    ASSERT_TRUE(shell.Started());
    shell.Type(Quote(kBinary / "brimble") + " --config " + Quote(dir / "brimble.json") + " --data-root " +
               Quote(dir / "data") + " --content " + Quote(dir / "content") +
               " --skip-logo --max-seconds 60; echo host-status=\\$?-done");  // $? of the typed shell
    ASSERT_TRUE(shell.WaitForScreen("host-status=0-done")) << shell.History();
    const std::string text = shell.History();
    EXPECT_EQ(text.find("define no"), std::string::npos) << text;
    EXPECT_EQ(text.find("does not exist"), std::string::npos) << text;
    EXPECT_EQ(Count(text, "stack traceback"), 1u) << text;
    const std::regex countLine("broken every frame \\(the same error ([0-9]+) more times?\\)");
    long repeats = 0, lines = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), countLine); it != std::sregex_iterator(); ++it, ++lines)
        repeats += std::stol((*it)[1]);
    EXPECT_GE(lines, 1) << text;
    EXPECT_EQ(repeats, 89) << "every repeat of the 90 errors is counted\n" << text;
}

}  // namespace
