/*
 * Exercises the Lua manager from start-up to shutdown on scripts that are stored enciphered. The
 * fixture encrypts the source tree's test scripts into a temporary data root, installs a decipher
 * hook with the same key, and puts a Lua manager and a timer manager on one host object. The tests
 * run scripts through that manager and read back Trace, a Lua global in which the scripts record
 * what they did. The data root, the bindings and the hook are static settings, in place before the
 * manager component is added.
 */
#include "codec/DataDecode.h"
#include "framework/AppConst.h"
#include "framework/FrameworkLua.h"
#include "framework/LuaManager.h"
#include "framework/StartUpCommand.h"
#include "framework/TimerManager.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/engine/Paths.h"
#include "platform/script/LuaError.h"
#include "platform/script/LuaState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace brimble;
using engine::Engine;
using engine::GameObject;
namespace fs = std::filesystem;

namespace {

// Sixteen characters, the length of an AES-128 key. Encryption in SetUp and the decipher hook must
// use the same one.
const std::string kKey = "TestScriptKey016";

class LuaManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        Controller::ClearInstance();
        AppFacade::ClearInstance();
        // The process id keeps test processes that run at the same time out of each other's
        // folder; the removal below clears what an earlier process with the same id may have left.
        root = fs::temp_directory_path() / ("brimble-luamgr-" + std::to_string(::getpid()));
        fs::remove_all(root);
        engine::Paths::SetDataRoot(root.string());
        DataDecode::IV = "TestInitVector16";
        // The scripts as the data folder stores them: Base64 of AES under the script key.
        for (auto& entry : fs::recursive_directory_iterator(fs::path(BRIMBLE_SOURCE_DIR) / "tests/framework/lua")) {
            if (!entry.is_regular_file()) continue;
            // The relative path is kept under brimble/lua, so that DoFile("Game/Game") finds
            // Game/Game.lua there.
            auto rel = fs::relative(entry.path(), fs::path(BRIMBLE_SOURCE_DIR) / "tests/framework/lua");
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            fs::path out = root / "brimble/lua" / rel;
            fs::create_directories(out.parent_path());
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before a test loads it.
            std::ofstream(out, std::ios::binary) << DataDecode::EncryptWithKey(ss.str(), kKey);
        }
        LuaManager::ClearBindings();
        LuaManager::AddBinding(BindFramework);
        // The hook ignores its second argument and deciphers each buffer with kKey.
        LuaManager::SetDecipher(
            [](const std::string& bytes, const std::string&) { return DataDecode::DecryptLuaBuffer(bytes, kKey); });
        host = GameObject::Create("GameManager");
        lua = host->AddComponent<LuaManager>();
        AppFacade::Instance().AddManager(ManagerName::Lua, lua);
        AppFacade::Instance().AddManager(ManagerName::Timer, host->AddComponent<TimerManager>());
    }
    void TearDown() override {
        Engine::Reset();
        // A script sets this static to false in one of the tests, and it would otherwise stay so
        // for the next one.
        AppConst::UpdateMode = true;
        fs::remove_all(root);
    }
    std::vector<std::string> Trace() { return lua->lua()->GetGlobal<std::vector<std::string>>("Trace"); }

    fs::path root;
    GameObject* host = nullptr;
    LuaManager* lua = nullptr;
};

}  // namespace

TEST_F(LuaManagerTest, StartsMainThroughTheDecipheringLoaderAndFiresBeats) {
    EXPECT_EQ(LuaManager::SearchFolders(), std::vector<std::string>{root.string() + "/brimble/lua"});
    lua->StartMain();
    EXPECT_EQ(Trace(), std::vector<std::string>{"main"});
    Engine::Instance().StepFrames(3, 0.25f);
    // frames and dt are named fields of Trace, so a chunk copies them into globals that GetGlobal
    // can fetch by name.
    lua->lua()->DoString("FramesSeen = Trace.frames; LastDt = Trace.dt");
    EXPECT_EQ(lua->lua()->GetGlobal<int>("FramesSeen"), 3);
    // 0.25 is exact in both float and double, so the comparison needs no tolerance.
    EXPECT_DOUBLE_EQ(lua->lua()->GetGlobal<double>("LastDt"), 0.25);
}

TEST_F(LuaManagerTest, CallsFunctionsByNameWithHostValuesAndReachesTheManagers) {
    lua->StartMain();
    lua->DoFile("Game/Game");
    lua->CallFunction(
        "Game", "Record",
        {ScriptValue(int64_t{3}), ScriptValue(2.5), ScriptValue(true), ScriptValue(std::string("txt")), ScriptValue(host)});
    lua->CallFunction("Game", "UseHost", {});
    Engine::Instance().StepFrames(3, 0.25f);
    auto trace = Trace();
    // Stops the test here if the trace is short, since the lines below index up to 5.
    ASSERT_GE(trace.size(), 6u);
    // "3,2.5,true,txt" is 14 characters. The text of the fifth argument, the host object, follows
    // it and is not pinned.
    EXPECT_EQ(trace[1].substr(0, 14), "3,2.5,true,txt");
    EXPECT_EQ(trace[2], "debug=false ext=.bnd");
    EXPECT_EQ(trace[3], "host=GameManager");
    EXPECT_EQ(trace[4], "readonly=true");
    EXPECT_EQ(trace[5], "timer1");
    EXPECT_FALSE(AppConst::UpdateMode);  // written from Lua, read by C++
}

TEST_F(LuaManagerTest, ErrorsNameTheScriptAndQuitEndsTheLoop) {
    lua->StartMain();
    lua->DoFile("Game/Game");
    std::vector<std::string> logged;
    int h = engine::Log::Subscribe([&](auto& m, auto& trace, engine::LogType t) {
        // Message and stack trace are joined, so the script's name is found below whichever of the
        // two holds it.
        if (t == engine::LogType::Exception) logged.push_back(m + "\n" + trace);
    });
    engine::Log::SetStderr(false);
    EXPECT_THROW(lua->CallFunction("Game", "Fail", {}), script::LuaError);
    EXPECT_THROW(lua->CallFunction("Game", "Missing", {}), ScriptFunctionMissing);
    EXPECT_THROW(lua->DoFile("Nowhere/Script"), std::exception);
    engine::Log::SetStderr(true);
    engine::Log::Unsubscribe(h);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged[0].find("Game/Game.lua"), std::string::npos) << logged[0];
    lua->CallFunction("Game", "Quit", {});
    EXPECT_TRUE(Engine::Instance().quitRequested());
    EXPECT_EQ(Engine::Instance().exitCode(), 7);
    lua->Close();
    // Quit ran a moment ago, so the logic_error comes from the closed state and not from a missing
    // function.
    EXPECT_THROW(lua->CallFunction("Game", "Quit", {}), std::logic_error);
}

TEST_F(LuaManagerTest, AScriptStoredUnencipheredDoesNotLoad) {
    // The text is valid Lua, so the failure comes from its being stored unenciphered and not from
    // the script.
    std::ofstream(root / "brimble/lua/Plain.lua") << "Trace = {'plain'}";
    EXPECT_THROW(lua->DoFile("Plain"), std::exception);
}
