#include "config/GlobalLua.h"

#include <gtest/gtest.h>

#include "ConfigFixture.h"
#include "config/ConfigDefaults.h"
#include "platform/script/ApiReference.h"
#include "platform/script/LuaState.h"

using namespace brimble;

using GlobalLua = ConfigTest;

// The Lua-side cases live in lua/GlobalTest.lua; a failing case fails this test with its
// name and message.
TEST_F(GlobalLua, ScriptsSeeGlobalTheEnumerationsAndPrefs) {
    script::LuaState lua(script::LuaState::Options{
        {BRIMBLE_SOURCE_DIR "/tests/config/lua", BRIMBLE_SOURCE_DIR "/tests/platform/script/lua"}, {}, {}, false});
    BindGlobal(lua);
    try {
        lua.DoFile("GlobalTest");
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

// The one reset brings every setting the scripts may assign back to its default: a setting of a
// concern that the reset leaves out keeps the value written here, and the case names it.
TEST_F(GlobalLua, RestoreConfigDefaultsResetsEveryAssignableSetting) {
    script::LuaState lua(script::LuaState::Options{});
    BindGlobal(lua);
    std::string names;
    for (const script::ApiEntry& e : lua.Api())
        if (e.owner == "Global" && e.kind == script::ApiEntry::Kind::Field && e.writable) names += "\"" + e.name + "\",";
    lua.DoString("names = {" + names + "}", "=names");
    lua.DoString(R"lua(
        local function show(v)
          if type(v) == "userdata" then  -- a hint table
            local texts = {}
            for code = 0, #v - 1 do texts[#texts + 1] = v[code] end
            return table.concat(texts, "|")
          end
          return tostring(v)
        end
        function Show()
          local shown = {}
          for _, name in ipairs(names) do shown[#shown + 1] = name .. "=" .. show(Global[name]) end
          return table.concat(shown, "\n")
        end
    )lua",
                 "=show");
    const std::string defaults = lua.Call<std::string>("Show");
    lua.DoString(R"lua(
        for _, name in ipairs(names) do
          local v = Global[name]
          if type(v) == "number" then Global[name] = v == 0 and 1 or 0
          elseif type(v) == "string" then Global[name] = v .. "changed"
          elseif type(v) == "boolean" then Global[name] = not v
          elseif type(v) == "userdata" then Global[name] = { "changed" }
          else error(name .. " holds a " .. type(v)) end
        end
    )lua",
                 "=change");
    ASSERT_NE(lua.Call<std::string>("Show"), defaults);
    RestoreConfigDefaults();
    EXPECT_EQ(lua.Call<std::string>("Show"), defaults);
}
