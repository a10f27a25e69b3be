/*
 * Runs Lua chunks against a real ResourceManager and checks what scripts get back from it. The
 * fixture writes a small bundle into a temporary data folder, creates the manager on an engine
 * object and hands it to the scripts as the global `mgr`. One test calls the operations in two
 * chunks with engine frames between them, because objects asked for asynchronously arrive later.
 * The other passes wrong arguments and compares the error texts. Setup and teardown both reset the
 * shared engine, so no objects pass from one test to the next.
 */
#include "resources/ResourceManagerLua.h"

#include <gtest/gtest.h>

#include "../platform/engine/AssetFixtures.h"
#include "framework/FrameworkLua.h"
#include "framework/Util.h"
#include "platform/bundlewriter/BundleWriter.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Paths.h"
#include "platform/script/LuaState.h"
#include "resources/ResourceManager.h"

using namespace brimble;
using namespace brimble::engine;
using namespace brimble::testing;  // the asset fixtures
using nlohmann::json;

namespace {

class ResourceManagerLuaTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        m_oldData = Paths::DataRoot();
        // Has to precede WriteBundle, which takes its target from Util::DataPath(). The old root
        // is kept for TearDown.
        Paths::SetDataRoot(data.path().string());
        BundleSource source;
        // The four border numbers differ so that a mix-up of sides would show: the script reads 4
        // as the left and 1 as the top. The sprite is 32 wide and its texture 64, which keeps
        // those two apart as well.
        source.description = json::parse(R"({"assets": [
            {"name": "LoginPanel", "kind": "template", "template": {"name": "Root", "children": [{"name": "Ok"}]}},
            {"name": "common", "kind": "spritesheet", "file": "common.png",
             "sprites": [{"name": "btn", "rect": [0, 0, 32, 16], "border": [4, 3, 2, 1]}]}]})");
        source.files["common.png"] = Png(64, 64);
        WriteBundle(source, Util::DataPath() + "login.bnd");

        manager = GameObject::Create("GameManager")->AddComponent<ResourceManager>();
        lua = std::make_unique<script::LuaState>(script::LuaState::Options{});
        BindFramework(*lua);
        BindResourceManager(*lua);
        // The manager belongs to its game object, and the fixture only has a plain pointer, which
        // is good until the engine is reset.
        lua->SetGlobal("mgr", manager);
    }
    void TearDown() override {
        // The Lua state goes first, while the engine objects its values refer to still exist.
        lua.reset();
        Engine::Reset();
        Paths::SetDataRoot(m_oldData);
    }

    TempDir data;
    ResourceManager* manager = nullptr;
    std::unique_ptr<script::LuaState> lua;

private:
    std::string m_oldData;
};

}  // namespace

// The double d in LoaddAssetAsync is the name scripts really have to use; correcting it only here
// would make the call fail.
TEST_F(ResourceManagerLuaTest, ScriptsReachEveryOperationUnderItsName) {
    // Loading ignores the case of a bundle name, so "Login" and "LOGIN" reach login, but unloading
    // by name and looking up a sprite do not. `delivered` and `keptSprite` are globals because
    // locals end with their chunk and the second one needs both.
    lua->DoString(R"(
        local ran = false
        mgr:initialize(function() ran = true end)
        mgr:initialize()
        assert(ran, "initialize did not call its function")

        local b = mgr:LoadBundle("Login")
        assert(b and b.isLoaded and b.name == "login")
        mgr:PreloadBundle("LOGIN")
        assert(mgr:LoadBundle("nothing") == nil)

        local t = mgr:LoadAsset("login", "LoginPanel")
        assert(t and t.name == "LoginPanel" and not t.destroyed)
        assert(mgr:LoadAsset("login", "missing") == nil)

        local s = mgr:LoadSprite("login", "common", "btn")
        assert(s and s.width == 32 and s.borderLeft == 4 and s.borderTop == 1)
        assert(s.texture.width == 64)
        assert(mgr:LoadSprite("login", "common", "BTN") == nil)
        assert(mgr:LoadSound("login", "LoginPanel") == nil)

        delivered = nil
        mgr:LoaddAssetAsync("login", "LoginPanel", function(go) delivered = go end)
        mgr:LoaddAssetAsync("login", "LoginPanel")

        keptSprite = s
        mgr:UnloadBundle("Login", true)    -- the capitalised name finds nothing
        assert(b.isLoaded)
    )");
    // Delivery needs the engine to run. Without these frames `delivered` would still be nil in the
    // next chunk.
    Engine::Instance().StepFrames(2, 0.016f);
    lua->DoString(R"(
        assert(delivered, "no object delivered")
        assert(delivered.name == "LoginPanel")
        assert(delivered.transform:Find("Ok"))

        local b = mgr:LoadBundle("login")
        mgr:UnloadBundle(b)
        assert(not b.isLoaded)
        assert(keptSprite.destroyed)          -- unloaded with its bundle, still safe to read
        mgr:UnloadBundle(nil)                 -- nothing happens
        mgr:UnloadBundle("login", false)      -- no entry any more: nothing happens
    )");
    EXPECT_TRUE(manager->loadedBundles().count("nothing"));  // the failed load's empty entry
    // Unloading removes the entry altogether, unlike a failed load, which leaves one behind.
    EXPECT_FALSE(manager->loadedBundles().count("login"));
}

// Argument numbers don't count the object before the colon, so 42 is #1. In the last row the dot
// puts 'login' in the object's place, and the message speaks of the colon instead of a bad
// argument.
TEST_F(ResourceManagerLuaTest, WrongArgumentsAreClearScriptErrors) {
    LogRecorder log;
    struct Case {
        const char* code;
        const char* expected;
    } cases[] = {
        {"mgr:LoadBundle(42)", "bad argument #1 to 'ResourceManager:LoadBundle' (string expected"},
        {"mgr:LoadSprite('login', 'common')", "bad argument #3 to 'ResourceManager:LoadSprite'"},
        {"mgr:LoaddAssetAsync('login', 'LoginPanel', 'notafunction')", "bad argument #3"},
        {"mgr:UnloadBundle('login', 'yes')", "UnloadBundle: no overload takes (string, string)"},
        {"mgr.LoadBundle('login')", "call methods with ':'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        try {
            lua->DoString(c.code);
            // Reached only if the chunk raised nothing. It records the failure without leaving the
            // test, so the remaining rows still run.
            ADD_FAILURE() << "no error";
        } catch (const script::LuaError& e) {
            // Searches for a part of the message, as Lua may put the chunk's name and line in
            // front.
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}
