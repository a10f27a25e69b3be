// The panel manager through the frame loop, with real bundles and the scripts' face.
#include "../ui/PanelFixture.h"

#include "platform/toolkit/UIRoot.h"

using namespace brimble;
using namespace brimble::engine;

// Each case goes through one request: the call, a frame step in which the function stays silent,
// then a second step that runs it with the controller name and the finished panel. With two names
// the first picks the bundle and the second the panel; with one name it serves for both.
TEST_F(PanelTest, NamesOwnershipAndTwoFrameEndsBeforeTheFunction) {
    struct Case {
        const char* call;  // the Lua call, given `got` to fill
        const char* ctrl;
        const char* bundle;  // the manager's key of the bundle the panel came from
        // Expected _deleteBundle. It depends on the two names as written, not on the bundle found:
        // 'Login' with 'login' loads from the key "login" and is still not owned.
        bool owns;
    } cases[] = {
        {"panels:CreatePanel('Login', false, false, false, got)", "LoginCtrl", "login", true},
        {"panels:CreatePanelAsync('Login', false, false, false, got)", "LoginCtrl", "login", true},
        {"panels:CreatePanel('Common', 'Login', false, false, false, got)", "LoginCtrl", "common", false},
        // The same bundle under another spelling: not the same text, so not owned.
        {"panels:CreatePanelAsync('Login', 'login', false, false, false, got)", "loginCtrl", "login", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // The cases share one Lua state, so the counter starts at 0 again and `got` is set anew
        // before each call.
        lua->DoString(
            std::string("calls = 0; got = function(ctrl, panel) calls = calls + 1; gotCtrl = ctrl; gotPanel = panel end; ") +
            c.call);
        Frames(1);
        EXPECT_EQ(lua->GetGlobal<int>("calls"), 0);  // never in the frame step of the request
        Frames(1);
        ASSERT_EQ(lua->GetGlobal<int>("calls"), 1);
        EXPECT_EQ(lua->GetGlobal<std::string>("gotCtrl"), c.ctrl);
        GameObject* panel = lua->GetGlobal<GameObject*>("gotPanel");
        ASSERT_NE(panel, nullptr);
        // The first five characters of the controller name are the panel's own: "LoginCtrl" gives
        // "Login" and so "LoginPanel", "loginCtrl" gives "loginPanel". A case with a name of
        // another length would need a different cut.
        EXPECT_EQ(panel->name(), std::string(c.ctrl, 5) + "Panel");
        EXPECT_EQ(panel->parent(), nullptr);
        EXPECT_EQ(panel->layer(), GameObject::NameToLayer("Default"));
        EXPECT_EQ(panel->transform().localScale(), Vector3::one());
        EXPECT_EQ(panel->transform().localPosition(), Vector3{});
        auto* bridge = panel->GetComponent<LuaBehaviour>();
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(bridge->_deleteBundle, c.owns);
        EXPECT_TRUE(bridge->data.empty());
        ASSERT_NE(bridge->bundle, nullptr);
        EXPECT_EQ(bridge->bundle, resources->loadedBundles().at(c.bundle));
        // Two further frames would show a routine that calls the function a second time.
        Frames(2);
        EXPECT_EQ(lua->GetGlobal<int>("calls"), 1);  // once
        GameObject::DestroyImmediate(panel);
    }
}

TEST_F(PanelTest, FitSettingsReachOnlyAUIRootAndOnlyWithModifyFit) {
    toolkit::Screen::width = 1000;
    toolkit::Screen::height = 1080;
    // Clears `got` first so that a panel from an earlier call can't pass for the new one, then
    // runs the two frames a creation takes. Null means either no panel or a panel without a root,
    // which is why the last part below looks up its panel itself.
    auto rootOf = [&](const char* call) -> toolkit::UIRoot* {
        lua->DoString(std::string("got = nil; ") + call);
        Frames(2);
        auto* panel = lua->GetGlobal<GameObject*>("got");
        return panel ? panel->GetComponent<toolkit::UIRoot>() : nullptr;
    };
    // fitWidth only: 1000 / 1280 of the design; the root's scale is updated at once.
    toolkit::UIRoot* root = rootOf("panels:CreatePanel('Login', 'Fit', true, true, false, function(c, p) got = p end)");
    ASSERT_NE(root, nullptr);
    // The three flags in the call are modifyFit, fitWidth and fitHeight, in that order. 1000 /
    // 1280 is 0.78125.
    EXPECT_TRUE(root->fitWidth);
    EXPECT_FALSE(root->fitHeight);
    EXPECT_FLOAT_EQ(root->transform().localScale().x, 1000.0f / 1280);
    // modifyFit false: the template's flags stay; the root scales by its own flags (height).
    root = rootOf("panels:CreatePanel('Login', 'Fit', false, true, false, function(c, p) got = p end)");
    ASSERT_NE(root, nullptr);
    // fitWidth was passed as true here, so false shows that the argument was not applied. A scale
    // by width would again be 0.78125, well apart from the 1.5 expected by height.
    EXPECT_FALSE(root->fitWidth);
    EXPECT_TRUE(root->fitHeight);
    EXPECT_FLOAT_EQ(root->transform().localScale().x, 1.5f);
    // No root: the fit settings are ignored and the panel keeps scale 1.
    lua->DoString("got = nil; panels:CreatePanel('Login', true, true, true, function(c, p) got = p end)");
    Frames(2);
    auto* plain = lua->GetGlobal<GameObject*>("got");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetComponent<toolkit::UIRoot>(), nullptr);
    EXPECT_EQ(plain->transform().localScale(), Vector3::one());
}

TEST_F(PanelTest, MissingTemplateOrBundleLogsAndNeverCallsTheFunction) {
    // Counted before the script runs, so that only references left over by these calls can make a
    // difference at the end.
    const std::size_t refs = lua->LiveFunctionRefs();
    lua->DoString(R"(
        called = false
        local f = function() called = true end
        panels:CreatePanel('Login', 'Missing', true, true, true, f)
        panels:CreatePanelAsync('Nowhere', false, false, false, f)
        panels:CreatePanel('Login', 'Tip', false, false, false)  -- no function: nothing to call
        panels:CreatePanelAsync('Login', 'Tip', false, false, false, nil)
        panels:CreatePanel('Login', 'logo', false, false, false, f)  -- logoPanel: no such template
    )");
    Frames(4);
    EXPECT_FALSE(lua->GetGlobal<bool>("called"));
    EXPECT_GE(LogIndex("Failed to load panel - MissingPanel"), 0);
    EXPECT_GE(LogIndex("Failed to load panel - NowherePanel"), 0);
    EXPECT_GE(LogIndex("Failed to load panel - logoPanel"), 0);
    EXPECT_EQ(GameObject::Find("MissingPanel"), nullptr);
    // A creation without a function, left out or nil, still has to produce its panel.
    EXPECT_NE(GameObject::Find("TipPanel"), nullptr);
    // The functions of the failed creations were let go with their routines.
    lua->CollectGarbage();
    EXPECT_EQ(lua->LiveFunctionRefs(), refs);
}

// Two panels of the same name, one owning its bundle and one not, are destroyed in turn, so that
// the log, the bundle table and the function count can be compared after each.
TEST_F(PanelTest, DestroyingAPanelUnloadsAnOwnedBundleAndReleasesEveryFunction) {
    const std::size_t refs = lua->LiveFunctionRefs();
    lua->DoString(R"(
        panels:CreatePanel('Login', false, false, false, function(ctrl, panel)
            owned = panel
            local b = LuaBehaviour.Get(panel)
            b:AddClick(panel.transform:Find('Ok').gameObject, function() end)
            b:AddPress(panel.transform:Find('Stamp').gameObject, function() end)
            b:AddClick(panel.transform:Find('Stamp').gameObject, function() end)
        end)
        panels:CreatePanel('Common', 'Login', false, false, false, function(ctrl, panel) shared = panel end)
    )");
    Frames(2);
    auto* owned = lua->GetGlobal<GameObject*>("owned");
    auto* shared = lua->GetGlobal<GameObject*>("shared");
    ASSERT_TRUE(owned && shared);
    // Three are the handlers added through the bridge: a click on Ok, and a press and a click on
    // Stamp, which count separately. The two creation functions have run by now and no longer
    // count.
    EXPECT_EQ(lua->LiveFunctionRefs(), refs + 3);
    // Fetched while the entries exist: "login" leaves the table with its panel, and at() would
    // then find nothing.
    auto login = resources->loadedBundles().at("login");
    auto common = resources->loadedBundles().at("common");
    // No panel here was made from this template; it is loaded only to show that the unload reaches
    // every asset taken from the bundle.
    auto tip = login->LoadAsset<ObjectTemplate>("TipPanel");

    // The search below starts at this position, so that only lines logged by the destruction can
    // match.
    const int before = static_cast<int>(log.lines.size());
    lua->DoString("GameObject.Destroy(owned)");
    Frames(1);
    const int unload = LogIndex("LoginPanel delete bundle...", before);
    const int gone = LogIndex("~LoginPanel was destroy!", before);
    ASSERT_GE(unload, 0);
    // The bundle has to go first: its line comes before the one that reports the panel destroyed.
    EXPECT_GT(gone, unload);
    EXPECT_EQ(log.lines[unload], "LoginPanel delete bundle...");
    EXPECT_EQ(log.lines[gone], "~LoginPanel was destroy!");
    EXPECT_FALSE(login->loaded());
    EXPECT_TRUE(tip->destroyed());  // with everything loaded from it
    EXPECT_EQ(resources->loadedBundles().count("login"), 0u);
    // Back at the starting count with no garbage collection asked for, so destroying the panel
    // itself gives up the three handlers.
    EXPECT_EQ(lua->LiveFunctionRefs(), refs);

    // Not its own bundle: only the second line, and the bundle stays.
    const int later = static_cast<int>(log.lines.size());
    GameObject::Destroy(shared);
    Frames(1);
    EXPECT_GE(LogIndex("~LoginPanel was destroy!", later), 0);
    EXPECT_EQ(LogIndex("delete bundle...", later), -1);
    EXPECT_TRUE(common->loaded());
    EXPECT_EQ(resources->loadedBundles().count("common"), 1u);
}

TEST_F(PanelTest, ARaisingFunctionIsLoggedAndThePanelStays) {
    const std::size_t refs = lua->LiveFunctionRefs();
    // Both creations are requested before a frame runs, so they are under way together when the
    // first function raises its error.
    lua->DoString("panels:CreatePanel('Login', false, false, false, function() error('panel script broke') end)");
    lua->DoString("panels:CreatePanelAsync('Common', 'Login', false, false, false, function(c, p) second = p end)");
    Frames(3);
    EXPECT_GE(LogIndex("panel script broke"), 0);
    // The first panel is there with its bridge; the other creation went on regardless.
    auto* first = GameObject::Find("LoginPanel");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->GetComponent<LuaBehaviour>(), nullptr);
    EXPECT_NE(lua->GetGlobal<GameObject*>("second"), nullptr);
    lua->CollectGarbage();
    // The function that raised must be released like one that returned normally.
    EXPECT_EQ(lua->LiveFunctionRefs(), refs);
}
