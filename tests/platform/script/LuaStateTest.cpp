// The state's entry points as the script host uses them: run a file, call by name, fire the
// beats, report errors with tracebacks, close.
#include <algorithm>

#include "ScriptFixture.h"

namespace brimble::script::test {
namespace {

using engine::LogType;

// Drives a LuaState from the host's side: scripts come from files in the fixture's folder or from
// strings, the host calls into them, and results are mostly read back as Lua globals. Errors are
// checked both as the LuaError that reaches the caller and as the lines collected in log, which
// LinesOf filters by type. Later tests close or destroy the state while a call is running, let
// finalizers raise during host calls, and push recursion to its limits. After such an error they
// use the state again, to show that it was left in order.
class LuaStateTest : public ScriptFixture {};

TEST_F(LuaStateTest, RunsAFileAndCallsItsFunctionsByName) {
    // Loading runs only the top level of the file, which defines Main. Started is 1 at the end
    // because of the single Call, not because of DoFile.
    WriteScript("Main.lua", "function Main() Started = (Started or 0) + 1 end");
    WriteScript("Launcher/Launcher.lua", R"(
        Launcher = {}
        function Launcher.OnInitOK(host, name) Host = host; Name = name end
        function Launcher.Twice(x) return x * 2 end
        Launcher.Deep = { Inner = { F = function() return "deep" end } }
    )");
    LuaState& lua = MakeState();
    lua.DoFile("Main.lua");
    lua.Call("Main");
    // The name works with the .lua ending, as above, and without it.
    lua.DoFile("Launcher/Launcher");
    lua.Call("Launcher.OnInitOK", world->theCounter, "launcher");
    EXPECT_EQ(lua.GetGlobal<int>("Started"), 1);
    EXPECT_EQ(lua.GetGlobal<std::string>("Name"), "launcher");
    // The object passed by reference comes back as the same address, so Lua held the host's
    // counter and not a copy.
    EXPECT_EQ(lua.GetGlobal<Counter*>("Host"), &world->theCounter);
    EXPECT_EQ(lua.Call<int>("Launcher.Twice", 21), 42);
    EXPECT_EQ(lua.Call<std::string>("Launcher.Deep.Inner.F"), "deep");
    EXPECT_TRUE(lua.HasFunction("Launcher.OnInitOK"));
    // Launcher exists but has no Update, while for Game.Update even the table is absent. Both
    // answer false, and the check at the end shows that neither lookup logs anything.
    EXPECT_FALSE(lua.HasFunction("Launcher.Update"));
    EXPECT_FALSE(lua.HasFunction("Game.Update"));
    EXPECT_FALSE(lua.GetFunction("Launcher.Deep"));  // a table, not a function
    EXPECT_TRUE(log.empty());
}

TEST_F(LuaStateTest, AScriptErrorGoesToTheLogWithItsTracebackAndIsThrown) {
    WriteScript("Game/Game.lua", R"(
        Game = {}
        local function inner() error("update failed") end
        function Game.Update(dt, unscaled) inner() end
    )");
    LuaState& lua = MakeState();
    lua.DoFile("Game/Game");
    try {
        lua.Call("Game.Update", 0.016, 0.016);
        FAIL() << "no error";
    } catch (const LuaError& e) {
        EXPECT_EQ(std::string(e.what()), "Game/Game.lua:3: update failed");
        // Tells whoever catches the error that it is in the log already and need not be printed
        // again.
        EXPECT_TRUE(e.Logged());
        EXPECT_NE(e.Traceback().find("Game/Game.lua:4: in function"), std::string::npos) << e.Traceback();
    }
    auto lines = LinesOf(LogType::Exception);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Game/Game.lua:3: update failed");
    EXPECT_NE(lines[0].traceback.find("stack traceback:"), std::string::npos);
    EXPECT_NE(lines[0].traceback.find("Game/Game.lua:3: in function 'inner'"), std::string::npos) << lines[0].traceback;
}

// A function that raises on every frame: every call fails and every error reaches the log
// with its traceback; how the repeats are printed is the log's own rule (LogTest), the same
// for every path that logs a script error.
TEST_F(LuaStateTest, AnErrorRaisedEveryFrameIsReportedEachTimeWithItsTraceback) {
    WriteScript("Game/Game.lua", R"(
        Game = {}
        function Game.Update(n) if n == 500 then error("other failure") end; error("update failed") end
    )");
    LuaState& lua = MakeState();
    lua.DoFile("Game/Game");
    int failed = 0;
    // Frames count from 1 and log lines from 0, so the different error of frame 500 is expected in
    // lines[499]. Finding it there shows that no earlier repeat was dropped or merged.
    for (int frame = 1; frame <= 1000; ++frame) {
        try {
            lua.Call("Game.Update", frame);
        } catch (const LuaError&) {
            ++failed;
        }
    }
    EXPECT_EQ(failed, 1000);
    auto lines = LinesOf(LogType::Exception);
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines[499].message, "Game/Game.lua:3: other failure");
    // Samples the first two and the last two lines, where a rule that shortens repeats would show.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{998}, std::size_t{999}}) {
        EXPECT_EQ(lines[i].message, "Game/Game.lua:3: update failed") << i;
        EXPECT_NE(lines[i].traceback.find("stack traceback:"), std::string::npos) << i;
    }
}

TEST_F(LuaStateTest, AnErrorThroughAHostCallIsLoggedOnceAtTheOutermostCall) {
    WriteScript("Nested.lua", R"(
        function Outer()
          local r = Test.Call(function(x) error("deep " .. x) end, 5)
          return r
        end
    )");
    LuaState& lua = MakeState();
    lua.DoFile("Nested");
    EXPECT_THROW(lua.Call("Outer"), LuaError);
    auto lines = LinesOf(LogType::Exception);
    ASSERT_EQ(lines.size(), 1u);
    // The message keeps the inner error and its traceback, which walks the outer frames too:
    // the trace is printed once, not the outer frames a second time.
    EXPECT_NE(lines[0].message.find("Nested.lua:3: Test.Call: Nested.lua:3: deep 5"), std::string::npos) << lines[0].message;
    // The inner trace may sit in the message or in the traceback field, so the two are joined
    // before counting.
    const std::string printed = lines[0].message + "\n" + lines[0].traceback;
    std::size_t traces = 0;
    // Each search starts one character after the last hit, so the loop moves on and ends at npos.
    for (auto at = printed.find("stack traceback:"); at != std::string::npos; at = printed.find("stack traceback:", at + 1))
        ++traces;
    EXPECT_EQ(traces, 1u) << printed;
    EXPECT_NE(printed.find("Nested.lua:3: in function <Nested.lua:2>"), std::string::npos) << "the outer frame\n" << printed;
}

TEST_F(LuaStateTest, LoadFailuresAreLoggedErrorsAndMissingFunctionsAreLeftToTheCaller) {
    // Plain.lua is written as bare text and Other.lua under a different key, and each must give
    // its own message. In both messages the script is named without .lua, even where DoFile was
    // given the ending.
    WriteFile(luaFolder / "Plain.lua", "return 1");
    WriteScript("Other.lua", "return 1", "a-different-key!");
    WriteScript("Syntax.lua", "function (");
    LuaState& lua = MakeState();
    struct Case {
        std::function<void()> call;
        std::string message;
        bool missing = false;  // LuaFunctionMissing, not logged: the caller logs it once per name
    } cases[] = {
        {[&] { lua.DoFile("Plain"); },
         "cannot load script 'Plain' from '" + (luaFolder / "Plain.lua").string() + "': not an enciphered script"},
        {[&] { lua.DoFile("Other.lua"); },
         "cannot load script 'Other' from '" + (luaFolder / "Other.lua").string() + "': wrong key for enciphered script"},
        {[&] { lua.DoFile("Syntax"); }, "Syntax.lua:1: '<name>' expected near '('"},
        {[&] { lua.DoFile("Absent"); }, "cannot find script 'Absent' (tried " + (luaFolder / "Absent.lua").string() + ")"},
        {[&] { lua.Call("Launcher.OnInitOK"); }, "script function 'Launcher.OnInitOK' not found", true},
        {[&] { lua.Call("print.x"); }, "script function 'print.x' not found", true},
    };
    // The last case, print.x, looks for a field in a function instead of a table. It has to come
    // out as a missing function, not as a Lua indexing error.
    for (auto& c : cases) {
        // Cleared for each case, so the one line expected below belongs to this call.
        log.clear();
        try {
            c.call();
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const LuaError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // LuaFunctionMissing is caught here as a LuaError. Catching by reference keeps its
            // real type, which the cast then tells apart.
            EXPECT_EQ(dynamic_cast<const LuaFunctionMissing*>(&e) != nullptr, c.missing) << e.what();
        }
        if (c.missing) {
            EXPECT_TRUE(log.empty()) << c.message;
            continue;
        }
        ASSERT_EQ(log.size(), 1u) << c.message;
        EXPECT_NE(log[0].message.find(c.message), std::string::npos) << log[0].message;
    }
}

TEST_F(LuaStateTest, PrintGoesToTheLogAtInformationLevel) {
    LuaState& lua = MakeState();
    // One call gives one log entry: the arguments are joined by tabs, and nil and true are written
    // out as words.
    lua.DoString("print('a', 1, nil, true)");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, LogType::Info);
    EXPECT_EQ(log[0].message, "a\t1\tnil\ttrue");
}

TEST_F(LuaStateTest, BeatsCallSubscribersInOrderWithSelfAndFrameTimes) {
    LuaState& lua = MakeState();
    // A.Update is subscribed together with A, which comes back as self in front of the times. The
    // second Add of plain has no effect, so each firing records it once. Remove is given the same
    // function and object as Add. The times are sums of powers of two, so they print exactly and
    // can be compared as text.
    lua.DoString(R"(
        Calls = {}
        local A = { name = "A" }
        function A:Update(dt, unscaled) Calls[#Calls + 1] = self.name .. " " .. dt .. " " .. unscaled end
        local function plain(dt) Calls[#Calls + 1] = "plain " .. dt end
        UpdateBeat:Add(A.Update, A)
        UpdateBeat:Add(plain)
        UpdateBeat:Add(plain)  -- already subscribed
        LateUpdateBeat:Add(function() Calls[#Calls + 1] = "late" end)
        FixedUpdateBeat:Add(function(dt) Calls[#Calls + 1] = "fixed " .. dt end)
        function Unsubscribe() UpdateBeat:Remove(A.Update, A) end
    )");
    lua.FireUpdateBeat(0.25, 0.5);
    lua.FireLateUpdateBeat();
    lua.FireFixedUpdateBeat(0.125);
    lua.Call("Unsubscribe");
    // Only plain is left on the beat by now, which accounts for the single last entry "plain 1".
    lua.FireUpdateBeat(1, 1);
    EXPECT_EQ(lua.GetGlobal<std::vector<std::string>>("Calls"),
              (std::vector<std::string>{"A 0.25 0.5", "plain 0.25", "late", "fixed 0.125", "plain 1"}));
}

TEST_F(LuaStateTest, BeatSubscribersMayChangeTheListWhileItFires) {
    LuaState& lua = MakeState();
    // In the first firing, first removes second before its turn and adds added, which has to wait:
    // Calls is {first}. In the second, first runs again, its Remove finds nothing and its Add
    // finds added subscribed already, then added runs: {first, first, added}. The local second is
    // declared ahead of first so that first sees the function assigned to it later.
    lua.DoString(R"(
        Calls = {}
        local second
        local function added() Calls[#Calls + 1] = "added" end
        local function first()
          Calls[#Calls + 1] = "first"
          UpdateBeat:Remove(second)  -- not called any more, from this firing on
          UpdateBeat:Add(added)      -- called from the next firing
        end
        second = function() Calls[#Calls + 1] = "second" end
        UpdateBeat:Add(first)
        UpdateBeat:Add(second)
    )");
    lua.FireUpdateBeat(0, 0);
    lua.FireUpdateBeat(0, 0);
    EXPECT_EQ(lua.GetGlobal<std::vector<std::string>>("Calls"), (std::vector<std::string>{"first", "first", "added"}));
    // The two left are first and added; a second copy of added would make it 3.
    lua.DoString("N = UpdateBeat:Count()");
    EXPECT_EQ(lua.GetGlobal<int>("N"), 2);
}

TEST_F(LuaStateTest, AFailingSubscriberIsLoggedAndTheOthersStillRun) {
    // The failing subscriber is added first, so Ran can only reach 1 if the beat goes on after the
    // error.
    WriteScript("Beats.lua", R"(
        Ran = 0
        UpdateBeat:Add(function() error("subscriber broke") end)
        UpdateBeat:Add(function() Ran = Ran + 1 end)
    )");
    LuaState& lua = MakeState();
    lua.DoFile("Beats");
    // Unlike Call, a beat does not pass a subscriber's error to the host; the log is where it
    // shows.
    EXPECT_NO_THROW(lua.FireUpdateBeat(0.1, 0.1));
    EXPECT_EQ(lua.GetGlobal<int>("Ran"), 1);
    auto lines = LinesOf(LogType::Exception);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Beats.lua:3: subscriber broke");
    EXPECT_NE(lines[0].traceback.find("Beats.lua:3:"), std::string::npos) << lines[0].traceback;
}

TEST_F(LuaStateTest, BeatMisuseIsNamed) {
    LuaState& lua = MakeState();
    // With a dot instead of a colon the function lands in the place of self. The message has to
    // point at that mistake, not complain about a missing argument.
    lua.DoString(R"(
        local ok, err = pcall(function() UpdateBeat:Add(5) end)
        AddError = err
        ok, err = pcall(function() UpdateBeat.Add(function() end) end)
        DotError = err
    )");
    EXPECT_NE(
        lua.GetGlobal<std::string>("AddError").find("bad argument #1 to 'UpdateBeat:Add' (function expected, got number)"),
        std::string::npos);
    EXPECT_NE(lua.GetGlobal<std::string>("DotError").find("call it with ':'"), std::string::npos);
}

TEST_F(LuaStateTest, SettingsWrittenFromLuaAreWhatCppReads) {
    LuaState& lua = MakeState();
    lua.DoString("Settings.MinorVersion = 3; Settings.GateHost = 'gate.test'; Settings.UpdateMode = false");
    EXPECT_EQ(Settings::MinorVersion, 3);
    EXPECT_EQ(Settings::GateHost, "gate.test");
    EXPECT_FALSE(Settings::UpdateMode);
    // Now the other way round: a value written in C++ must be seen both by a host function and by
    // a plain read in Lua, so neither side may keep a copy of its own.
    Settings::MinorVersion = 9;
    EXPECT_EQ(lua.Call<int>("Test.ReadMinorVersion"), 9);
    lua.DoString("V = Settings.MinorVersion");
    EXPECT_EQ(lua.GetGlobal<int>("V"), 9);
}

// Stray can be used in a binding without being bound itself, so the gap shows only when an object
// is pushed. The test takes both ways in: the result of a host function, which pcall catches in
// Lua, and SetGlobal, which throws in C++. The message is matched in two pieces around the class
// name, which leaves its spelling open.
TEST_F(LuaStateTest, AnObjectOfAClassNeverBoundIsAnErrorNotACrash) {
    struct Stray : Trackable {};
    Stray stray;
    LuaState& lua = MakeState();
    lua.Function("Stray", [&]() -> Stray& { return stray; });
    lua.DoString("Ok, Err = pcall(Stray)");
    EXPECT_FALSE(lua.GetGlobal<bool>("Ok"));
    EXPECT_NE(lua.GetGlobal<std::string>("Err").find("Stray: class '"), std::string::npos);
    EXPECT_NE(lua.GetGlobal<std::string>("Err").find("' is not bound in this Lua state"), std::string::npos);
    EXPECT_THROW(lua.SetGlobal("S", stray), LuaError);
    lua.DoString("Top = select('#', 1)");  // the state is still usable
    EXPECT_EQ(lua.GetGlobal<int>("Top"), 1);
}

TEST_F(LuaStateTest, CloseEndsReferencesAndLuaOwnedObjects) {
    LuaState& lua = MakeState();
    lua.DoString("function F() return 1 end; Keep = Test.MakeCounter('owned')");
    LuaFunctionRef f = lua.GetFunction("F");
    // The shared pointer from GetGlobal is gone at the end of this statement, and a weak pointer
    // owns nothing. That leaves the object to Lua, so its expiry after Close shows that closing
    // ran the release.
    std::weak_ptr<Counter> owned = lua.GetGlobal<std::shared_ptr<Counter>>("Keep");
    ASSERT_FALSE(owned.expired());
    lua.Close();
    EXPECT_FALSE(lua.IsOpen());
    EXPECT_TRUE(owned.expired());
    EXPECT_FALSE(f.IsValid());
    try {
        f.Call();
        FAIL() << "a closed reference was called";
    } catch (const LuaError& e) {
        EXPECT_STREQ(e.what(), "call through a function reference whose Lua state has been closed");
    }
    // After closing, running code is an error but firing a beat quietly does nothing, so a frame
    // loop may outlive the state. A reference may also be released late, as in the last line.
    EXPECT_THROW(lua.DoString("x = 1"), LuaError);
    EXPECT_NO_THROW(lua.FireUpdateBeat(0, 0));
    f.Release();
}

TEST_F(LuaStateTest, ClosingFromInsideACallWaitsForTheOutermostCallToReturn) {
    LuaState& lua = MakeState();
    lua.Function("CloseHost", [&] { lua.Close(); });
    // After is assigned once CloseHost has returned, and F still gives 7, so the close must wait.
    // By the time the host's Call returns, it has been carried out and Raw gives null.
    lua.DoString("function F() CloseHost(); After = 'still running'; return 7 end");
    EXPECT_EQ(lua.Call<int>("F"), 7);
    EXPECT_FALSE(lua.IsOpen());
    EXPECT_EQ(lua.Raw(), nullptr);
}

TEST_F(LuaStateTest, DestroyingTheStateFromInsideACallIsSafe) {
    MakeState();
    LuaFunctionRef f;
    // Resets the fixture's own pointer to the state while F is still running in it. The call is
    // made through f and not through luaState, and its result 3 must still arrive.
    luaState->Function("DropHost", [&] { luaState.reset(); });
    luaState->DoString("function F() DropHost(); return 3 end");
    f = luaState->GetFunction("F");
    EXPECT_EQ(f.Call<int>(), 3);
    EXPECT_EQ(luaState, nullptr);
    EXPECT_FALSE(f.IsValid());
}

// Finalizers that raise, run by the collector in the middle of the host's own API calls
// (pushing a name, an argument, a beat): each error is an error of that call, logged; the
// stack is back where it was after every call, and nothing crashes.
TEST_F(LuaStateTest, AFinalizerThatRaisesNeverLeavesTheStackOrTheHost) {
    LuaState& lua = MakeState();
    // newproxy(true) makes an object with a metatable of its own, which is how a script of this
    // Lua version can set a finalizer. Each run of litter leaves 200 of them as garbage, and each
    // raises when collected. Calm turns the supply off.
    lua.DoString(R"(
        Litter = true
        local function litter()
          if not Litter then return end
          for i = 1, 200 do
            local p = newproxy(true)
            getmetatable(p).__gc = function() error("finalizer " .. i) end
          end
        end
        function Frame(a, b) litter(); return 1 end
        function Calm() Litter = false end
        UpdateBeat:Add(function() litter() end)
    )");
    LuaFunctionRef frame = lua.GetFunction("Frame");
    // Taken while no call is running. Comparing with it after every round catches even a single
    // slot left behind.
    const int top = detail::Top(lua.Raw());
    for (int i = 0; i < 300; ++i) {
        // Each host call has its own try, so an error in one does not skip the next. Pushing a
        // string can allocate, which can start the collector and with it a finalizer, so a call
        // may fail before Frame is even entered.
        try {
            lua.Call("Frame", std::string(64, 'x'), i);
        } catch (const LuaError&) {}
        try {
            frame.Call(std::string("an argument that allocates"), i);
        } catch (const LuaError&) {}
        try {
            lua.FireUpdateBeat(0.016, 0.016);
            lua.CollectGarbage();
        } catch (const LuaError&) {}
        ASSERT_EQ(detail::Top(lua.Raw()), top) << "after round " << i;
    }
    bool finalizerLogged = false;
    for (auto& line : LinesOf(LogType::Exception)) finalizerLogged |= line.message.find("finalizer") != std::string::npos;
    EXPECT_TRUE(finalizerLogged);
    // Once no new litter is made and the old is collected, calls succeed again.
    for (int i = 0; i < 400; ++i) {
        try {
            lua.Call("Calm");
            lua.CollectGarbage();
            break;
        } catch (const LuaError&) {}
    }
    EXPECT_EQ(lua.Call<int>("Frame", 1, 2), 1);
    frame.Release();
}

// A script that calls the host that calls the script again, without end: the nesting stops at
// the depth limit with an ordinary Lua error the script can catch.
TEST_F(LuaStateTest, UnboundedRecursionThroughTheHostEndsInAStackOverflowError) {
    LuaState& lua = MakeState();
    int deepest = 0;
    int depth = 0;
    lua.Function("Again", [&] {
        deepest = std::max(deepest, ++depth);
        // Counts down in a destructor because lua.Call leaves by an exception at the limit.
        // Without it depth would stay raised and spoil the count for the second Probe.
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth};
        lua.Call("Recurse");
    });
    lua.DoString(R"(
        function Recurse() Again() end
        function Probe()
          local ok, message = pcall(Recurse)
          return ok and "no error" or message
        end
    )");
    const std::string message = lua.Call<std::string>("Probe");
    EXPECT_NE(message.find("stack overflow"), std::string::npos) << message.substr(0, 300);
    // The limit must be met exactly: deepest counts the host calls open at the same time.
    EXPECT_EQ(deepest, detail::kMaxCallDepth);
    // A second run must hit the limit again and not hang or crash, which shows that the state
    // recovered from the first.
    EXPECT_EQ(lua.Call<std::string>("Probe").find("no error"), std::string::npos);
}

// A script that drops ffi from package.loaded (a test runner or a hot reload restoring it)
// and requires it again gets the same module: the types it declared and the cdata it holds
// stay valid, finalizers run once, and closing the state is clean.
TEST_F(LuaStateTest, FfiDroppedFromPackageLoadedStaysTheSameModule) {
    for (int round = 0; round < 10; ++round) {
        LuaState& lua = MakeState();
        // After the module is dropped and collected, the loop makes 100,000 small tables so that
        // any memory freed by mistake is likely to be overwritten before Kept is read. Kept stays
        // reachable until it is set to nil; only the collection after that may run its finalizer,
        // and exactly once.
        lua.DoString(R"(
            local ffi = require 'ffi'
            ffi.cdef[[ typedef struct { int a; double b; } brimble_kept; ]]
            Finalized = 0
            Kept = ffi.gc(ffi.new('brimble_kept', 7, 2.5), function() Finalized = Finalized + 1 end)
            package.loaded.ffi = nil
            collectgarbage()
            local t = {} for i = 1, 1e5 do t[i] = {i} end
            local again = require 'ffi'
            assert(again == ffi, 'a second ffi module')
            assert(Kept.a == 7 and Kept.b == 2.5)
            assert(ffi.istype('brimble_kept', again.new('brimble_kept')))
            Kept = nil
            collectgarbage()
            assert(Finalized == 1, 'finalized ' .. Finalized .. ' times')
        )");
        lua.Close();
        EXPECT_FALSE(lua.IsOpen());
    }
}

// Recursion that stays inside the library's C functions (coroutines resuming coroutines,
// string.gsub calling itself through its replacement) is an ordinary error, caught by pcall or
// raised to the host, and the state goes on; the guarded functions still behave as before.
TEST_F(LuaStateTest, NativeRecursionThroughTheLibraryIsAnOrdinaryError) {
    LuaState& lua = MakeState();
    // The four recurse through coroutine.wrap, coroutine.resume, gsub with a function, and gsub
    // with a table whose __index calls gsub again. In the second, assert turns the false from
    // resume back into a raised error. In the last, t is declared before it is assigned so that
    // the inner function can refer to it. The low hotloop makes the JIT compile early, so traces
    // can take part.
    lua.DoString(R"(
        jit.on(); jit.opt.start('hotloop=1')
        Recursions = {
          function() local function co(k) return coroutine.wrap(function() return co(k + 1) end)() end return co(1) end,
          function() local function co() return select(2, assert(coroutine.resume(coroutine.create(co)))) end return co() end,
          function() local function f(s) return (string.gsub(s, '.', f)) end return f('x') end,
          function() local t t = setmetatable({}, {__index = function() return (('x'):gsub('.', t)) end}) return t.y end,
        }
    )");
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        lua.DoString("Ok, Err = pcall(Recursions[" + std::to_string(i) + "])");
        EXPECT_FALSE(lua.GetGlobal<bool>("Ok"));
        EXPECT_NE(lua.GetGlobal<std::string>("Err").find("native stack overflow"), std::string::npos)
            << lua.GetGlobal<std::string>("Err");
        // The same recursion without pcall has to reach the host as a LuaError, right after the
        // caught one, in the same state.
        EXPECT_THROW(lua.DoString("Recursions[" + std::to_string(i) + "]()"), LuaError);
    }
    // gen(1) yields 1 + 1 = 2 and gen(4) returns 4 * 2 = 8. The resumes give 5, then 6 + 1 = 7.
    // The table replaces only a, so abc becomes xbc, and the extra parentheses drop the count. A
    // replacement function that returns nothing keeps the text but still counts 3 matches. An
    // error inside a wrapped coroutine reaches pcall with its text.
    lua.DoString(R"(
        local gen = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
        local co = coroutine.create(function(x) return coroutine.yield(x) + 1 end)
        local _, first = coroutine.resume(co, 5)
        local _, second = coroutine.resume(co, 6)
        local wrapped = coroutine.wrap(function() error('inside') end)
        Same = table.concat({gen(1), gen(4), first, second, (('abc'):gsub('%w', {a = 'x'})),
                             select(2, ('aaa'):gsub('a', function() end)), tostring(select(2, pcall(wrapped))):match('inside') or '?'}, ',')
    )");
    EXPECT_EQ(lua.GetGlobal<std::string>("Same"), "2,8,5,7,xbc,3,inside");
}

// The standard libraries with the JIT and the foreign-function interface, coroutines left
// suspended, compiled traces: closing the state is clean every time.
TEST_F(LuaStateTest, ClosingAStateThatUsedFfiJitAndCoroutinesIsClean) {
    for (int round = 0; round < 40; ++round) {
        LuaState& lua = MakeState();
        // Leaves work for the close on purpose. The globals keep cdata, one with a finalizer, and
        // eight coroutines suspended inside endless loops. With hotloop=1 the 2000 passes are
        // enough to compile the loop, and i % 64 stays within 0 to 63, the bounds of the array.
        // Proxy is still reachable at the end, so its raising finalizer is left for Close to run.
        lua.DoString(R"(
            local ffi = require 'ffi'
            assert(ffi.abi('64bit') or ffi.abi('32bit'))
            ffi.cdef[[ typedef struct { int a; double b; } brimble_pair; ]]
            local pairs_ = ffi.new('brimble_pair[?]', 64)
            local kept = ffi.gc(ffi.new('brimble_pair'), function() end)
            Kept = { pairs_, kept, ffi.typeof('brimble_pair') }
            jit.on(); jit.opt.start('hotloop=1')
            local s = 0
            for i = 1, 2000 do s = s + i % 7; pairs_[i % 64].a = i end
            assert(jit.status() ~= nil)
            Co = {}
            for i = 1, 8 do
              local co = coroutine.create(function(x) while true do x = coroutine.yield(x + 1) end end)
              coroutine.resume(co, i)
              Co[i] = co
            end
            local p = newproxy(true)
            getmetatable(p).__gc = function() error("late finalizer") end
            Proxy = p
        )");
        // The error from the late finalizer must not come out of Close as an exception, which
        // would end the test here.
        lua.Close();
        EXPECT_FALSE(lua.IsOpen());
    }
}

}  // namespace
}  // namespace brimble::script::test
