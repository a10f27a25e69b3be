#include "config/GlobalLua.h"

#include <gtest/gtest.h>

#include "ConfigFixture.h"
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
