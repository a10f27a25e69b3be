#include "codec/DataDecodeLua.h"

#include <gtest/gtest.h>

#include "codec/DataDecode.h"
#include "platform/engine/Log.h"
#include "platform/script/LuaState.h"

using namespace brimble;

// The Lua-side cases live in lua/DataDecodeTest.lua; a failing case fails this test with its
// name and message.
TEST(DataDecodeLua, ScriptsReachEveryOperationButHexStringToBytes) {
    engine::Log::SetStderr(false);
    DataDecode::IV = "luaTestIv0123456";  // test-only value
    script::LuaState lua(script::LuaState::Options{
        {BRIMBLE_SOURCE_DIR "/tests/codec/lua", BRIMBLE_SOURCE_DIR "/tests/platform/script/lua"}, {}, {}, false});
    BindDataDecode(lua);
    try {
        lua.DoFile("DataDecodeTest");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    DataDecode::IV.clear();
    engine::Log::SetStderr(true);
}
