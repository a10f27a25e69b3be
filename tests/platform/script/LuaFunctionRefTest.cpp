// Function references from the host's side: typed arguments and results, comparison, release.
#include "ScriptFixture.h"

#include <unordered_set>

namespace brimble::script::test {
namespace {

// Holds Lua functions in C++ handles and calls, compares, copies and releases them. Each test
// makes its own state, defines the functions in Lua, and gets a handle by name or as the result of
// a call. Copies of a handle share one reference, so releasing one ends the others too. Failures
// arrive as LuaError; an error raised by the script is also written to the fixture's log, while a
// call through a released handle is not.
class LuaFunctionRefTest : public ScriptFixture {};

TEST_F(LuaFunctionRefTest, CallsWithTypedArgumentsAndConvertsTheResult) {
    LuaState& lua = MakeState();
    // Counts with select('#', ...) so that a trailing nil is still seen; the length of a table of
    // the arguments could stop short of it. A userdata is reduced to the leading word of its text,
    // its class name, and other values become type:value, as in number:7.
    lua.DoString(R"(
        function Types(...)
          local out = {}
          for i = 1, select('#', ...) do
            local v = select(i, ...)
            out[#out + 1] = type(v) == "userdata" and tostring(v):match("^%w+") or type(v) .. ":" .. tostring(v)
          end
          return table.concat(out, " ")
        end
    )");
    LuaFunctionRef types = lua.GetFunction("Types");
    Counter local("local");
    auto shared = std::make_shared<Counter>("shared");
    std::string text = "text";
    // A bound object may be passed by reference, by raw pointer or by shared_ptr, and Lua sees the
    // same class in all three cases. The nullptr arrives as a real nil argument and is not
    // dropped.
    EXPECT_EQ(types.Call<std::string>(world->theCounter, &local, shared, text, "literal", 7, 2.5, true, nullptr),
              "Counter Counter Counter string:text string:literal number:7 number:2.5 boolean:true nil:nil");
    EXPECT_EQ(types.Call<std::string>(Vec2(1, 2)), "Vec2");

    lua.DoString("function Echo(x) return x end");
    LuaFunctionRef echo = lua.GetFunction("Echo");
    EXPECT_EQ(echo.Call<int>(5), 5);
    // The address must be that of the original object, which shows that no copy was made on the
    // way through Lua.
    EXPECT_EQ(echo.Call<Counter*>(world->theCounter), &world->theCounter);
    EXPECT_EQ(echo.Call<std::optional<int>>(nullptr), std::nullopt);
    EXPECT_EQ(echo.Call<LuaFunctionRef>(echo), echo);
    try {
        // Echo itself succeeds; the failure comes afterwards, when its string result is converted
        // to int.
        echo.Call<int>("five");
        FAIL() << "a string was taken as an integer";
    } catch (const LuaError& e) {
        EXPECT_STREQ(e.what(), "bad result from function reference (integer expected, got string)");
    }
}

TEST_F(LuaFunctionRefTest, ReferencesCompareByTheFunctionTheyName) {
    LuaState& lua = MakeState();
    // Same is a second name for the function value of F, so two separate lookups should compare
    // equal.
    lua.DoString("function F() end; function G() end; Same = F");
    LuaFunctionRef f1 = lua.GetFunction("F");
    LuaFunctionRef f2 = lua.GetFunction("Same");
    LuaFunctionRef g = lua.GetFunction("G");
    LuaFunctionRef copy = f1;
    EXPECT_TRUE(f1 == f2);
    EXPECT_TRUE(f1 == copy);
    EXPECT_FALSE(f1 == g);
    EXPECT_FALSE(f1 == LuaFunctionRef());
    EXPECT_TRUE(LuaFunctionRef() == LuaFunctionRef());
    // Equal references must also hash alike: f1 and f2 fall together and g stays apart, which
    // leaves 2 elements.
    std::unordered_set<LuaFunctionRef> set{f1, f2, g};
    EXPECT_EQ(set.size(), 2u);
    f2.Release();
    EXPECT_FALSE(f1 == f2) << "a released reference names no function";
}

TEST_F(LuaFunctionRefTest, ReleaseEndsEveryCopyAndIsAClearError) {
    LuaState& lua = MakeState();
    lua.DoString("function F() return 1 end");
    LuaFunctionRef f = lua.GetFunction("F");
    LuaFunctionRef copy = f;
    EXPECT_TRUE(copy.IsValid());
    f.Release();
    EXPECT_FALSE(f.IsValid());
    EXPECT_FALSE(copy.IsValid());
    for (auto* ref : {&f, &copy}) {
        try {
            ref->Call();
            ADD_FAILURE() << "a released reference was called";
        } catch (const LuaError& e) {
            EXPECT_STREQ(e.what(), "call through a function reference that has been released");
            // No script code ran, so the error was not written to the log and the flag tells the
            // catcher so.
            EXPECT_FALSE(e.Logged());
        }
    }
    EXPECT_NO_THROW(copy.Release());
    // A handle that never named a function fails in the same way as a released one, with an
    // exception.
    EXPECT_THROW(LuaFunctionRef().Call(), LuaError);
}

TEST_F(LuaFunctionRefTest, ReferencesDoNotPinTheRegistry) {
    LuaState& lua = MakeState();
    lua.DoString("function Make() return function() end end");
    // Collects first so that garbage from setting up the state does not raise the baseline.
    lua.CollectGarbage();
    double before = lua.MemoryKB();
    for (int i = 0; i < 2000; ++i) {
        LuaFunctionRef made = lua.Call<LuaFunctionRef>("Make");
        if (i % 2) made.Release();  // the others go with their last copy
    }
    lua.CollectGarbage();
    // The margin is 64 KB, or 65536 bytes. If all 2000 functions stayed pinned, about 33 bytes for
    // each would already exceed it.
    EXPECT_LT(lua.MemoryKB(), before + 64);
}

TEST_F(LuaFunctionRefTest, AScriptErrorCarriesTheTracebackIntoTheLog) {
    WriteScript("Panel/Click.lua", R"(
        return function(panel, go)
          local t = nil
          return t.field
        end
    )");
    LuaState& lua = MakeState();
    // The script returns a function, and dofile hands that on, so OnClick is the inner function
    // and not the file's chunk.
    lua.DoString("OnClick = dofile('Panel/Click')");
    LuaFunctionRef click = lua.GetFunction("OnClick");
    EXPECT_THROW(click.Call(world->theCounter, world->theCounter), LuaError);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, engine::LogType::Exception);
    EXPECT_NE(log[0].message.find("Panel/Click.lua:4: attempt to index local 't'"), std::string::npos) << log[0].message;
    EXPECT_NE(log[0].traceback.find("Panel/Click.lua:4: in function"), std::string::npos) << log[0].traceback;
    // The state is still usable.
    lua.DoString("Ok = true");
    EXPECT_TRUE(lua.GetGlobal<bool>("Ok"));
}

}  // namespace
}  // namespace brimble::script::test
