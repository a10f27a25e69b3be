// The script behaviour bridge on a panel made by the panel manager, driven by the pointer.
#include "PanelFixture.h"

#include "platform/toolkit/EventListener.h"

using namespace brimble;
using namespace brimble::engine;
using brimble::toolkit::Pointer;

namespace {

class LuaBehaviourTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // The panel and its objects as globals; `calls` collects every delivery as a text.
        lua->DoString(R"(
            calls = {}
            function record(tag)
                return function(...)
                    local parts = { tag }
                    for i = 1, select('#', ...) do
                        local v = select(i, ...)
                        parts[#parts + 1] = type(v) == 'boolean' and tostring(v) or v.name
                    end
                    calls[#calls + 1] = table.concat(parts, ' ')
                end
            end
            panels:CreatePanel('Login', false, false, false, function(ctrl, p)
                panel = p
                b = LuaBehaviour.Get(p)
                ok = p.transform:Find('Ok').gameObject
                stamp = p.transform:Find('Stamp').gameObject
                body = p.transform:Find('Body').gameObject
            end)
        )");
        Frames(2);
        ASSERT_NE(Obj("panel"), nullptr);
    }
    GameObject* Obj(const char* global) { return lua->GetGlobal<GameObject*>(global); }
    std::vector<std::string> Calls() {
        lua->DoString("callsText = table.concat(calls, '|'); calls = {}");
        std::vector<std::string> out;
        std::string all = lua->GetGlobal<std::string>("callsText");
        for (std::size_t start = 0; !all.empty();) {
            const std::size_t bar = all.find('|', start);
            out.push_back(all.substr(start, bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        return out;
    }
    using Lines = std::vector<std::string>;
};

}  // namespace

TEST_F(LuaBehaviourTest, ClickPressReleaseAndLongPressDeliverTheirArguments) {
    lua->DoString("b:AddClick(ok, record('click')); b:AddPress(stamp, record('press')); b:AddClick(stamp, record('tap'))");
    Pointer::Click(Obj("ok"));
    EXPECT_EQ(Calls(), (Lines{"click LoginPanel Ok"}));

    // A tap: press began, ended, then the click table's function (the tables are independent).
    Pointer::Press(Obj("stamp"));
    Frames(1);
    Pointer::Release();
    EXPECT_EQ(Calls(),
              (Lines{"press LoginPanel Stamp true false", "press LoginPanel Stamp false false", "tap LoginPanel Stamp"}));
    // Held past the long-press time: the long press, then press-ended without a click.
    Pointer::Press(Obj("stamp"));
    Frames(6);
    Pointer::Release();
    EXPECT_EQ(Calls(), (Lines{"press LoginPanel Stamp true false", "press LoginPanel Stamp true true",
                              "press LoginPanel Stamp false false"}));
    // The panel object is looked up when the event comes: a renamed panel is seen renamed.
    Obj("panel")->SetName("Renamed");
    Pointer::Click(Obj("ok"));
    EXPECT_EQ(Calls(), (Lines{"click Renamed Ok"}));
    // Nothing is called for the panel object itself, nor for an object without a registration.
    Pointer::Click(Obj("panel"));
    Pointer::Click(Obj("body"));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(LuaBehaviourTest, SecondRegistrationFailsAndRemovedOnesCallNothing) {
    // A handler set elsewhere is replaced by the registration.
    bool elsewhere = false;
    toolkit::EventListener::Get(Obj("ok"))->onClick = [&elsewhere](GameObject*) { elsewhere = true; };
    lua->DoString("b:AddClick(ok, record('first'))");
    lua->DoString("okSecond, errSecond = pcall(b.AddClick, b, ok, record('second'))");
    EXPECT_FALSE(lua->GetGlobal<bool>("okSecond"));
    EXPECT_NE(lua->GetGlobal<std::string>("errSecond").find("the object 'Ok' already has a click function"),
              std::string::npos)
        << lua->GetGlobal<std::string>("errSecond");
    Pointer::Click(Obj("ok"));
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(Calls(), (Lines{"first LoginPanel Ok"}));

    // Removed: the function is released and a click calls nothing; registered again, the new
    // function is the listener's handler.
    const std::size_t refs = lua->LiveFunctionRefs();
    lua->DoString("b:RemoveClick(ok)");
    EXPECT_EQ(lua->LiveFunctionRefs(), refs - 1);
    Pointer::Click(Obj("ok"));
    EXPECT_TRUE(Calls().empty());
    lua->DoString("b:AddClick(ok, record('again'))");
    Pointer::Click(Obj("ok"));
    EXPECT_EQ(Calls(), (Lines{"again LoginPanel Ok"}));

    // The same for presses, and clearing both tables releases every function.
    lua->DoString("b:AddPress(stamp, record('press')); b:AddPress(body, record('press'))");
    lua->DoString("okPress = pcall(b.AddPress, b, stamp, record('other'))");
    EXPECT_FALSE(lua->GetGlobal<bool>("okPress"));
    lua->DoString("b:RemovePress(stamp); b:AddPress(stamp, record('new'))");
    Pointer::Press(Obj("stamp"));
    Pointer::Release();
    EXPECT_EQ(Calls(), (Lines{"new LoginPanel Stamp true false", "new LoginPanel Stamp false false"}));
    const std::size_t before = lua->LiveFunctionRefs();
    lua->DoString("b:ClearClick(); b:ClearPress()");
    EXPECT_EQ(lua->LiveFunctionRefs(), before - 3);
    Pointer::Click(Obj("ok"));
    Pointer::Press(Obj("body"));
    Frames(6);
    Pointer::Release();
    EXPECT_TRUE(Calls().empty());

    // Missing objects or functions change nothing, and removing what is not there is harmless.
    lua->DoString(R"(
        b:AddClick(nil, record('x')); b:AddClick(ok, nil); b:AddPress(nil, nil)
        b:RemoveClick(nil); b:RemoveClick(body); b:RemovePress(ok)
        local gone = GameObject.New('gone'); GameObject.DestroyImmediate(gone)
        b:AddClick(gone, record('x'))
    )");
    EXPECT_TRUE(Obj("panel")->GetComponent<LuaBehaviour>()->buttons.empty());
}

TEST_F(LuaBehaviourTest, LoadAssetOnInitAndARaisingFunction) {
    lua->DoString(R"(
        tip = b:LoadAsset('TipPanel')
        missing = b:LoadAsset('Nothing')
        texture = b:LoadAsset('logo')
    )");
    lua->DoString("assert(tip and tip.name == 'TipPanel' and missing == nil and texture == nil)");

    // OnInit sets the three fields; without a bundle nothing loads.
    lua->DoString("b:OnInit(nil, false, 'hello'); assert(b.data == 'hello' and b.bundle == nil and not b._deleteBundle)");
    lua->DoString("assert(b:LoadAsset('TipPanel') == nil)");
    lua->DoString("b:OnInit(resources:LoadBundle('login'), true)");
    resources->UnloadBundle("login", true);
    lua->DoString("assert(b:LoadAsset('TipPanel') == nil, 'unloaded bundle still loads')");

    // An error raised by a registered function reaches the log; the host and the other
    // deliveries go on.
    lua->DoString("b:AddClick(ok, function() error('boom from the panel') end); b:AddClick(body, record('body'))");
    Pointer::Click(Obj("ok"));
    Pointer::Click(Obj("body"));
    EXPECT_GE(LogIndex("boom from the panel"), 0);
    EXPECT_EQ(Calls(), (Lines{"body LoginPanel Body"}));

    // Destroyed with _deleteBundle set but the bundle already unloaded: no unload line.
    const int before = static_cast<int>(log.lines.size());
    GameObject::Destroy(Obj("panel"));
    Frames(1);
    EXPECT_EQ(LogIndex("delete bundle...", before), -1);
    EXPECT_GE(LogIndex("~LoginPanel was destroy!", before), 0);
}
