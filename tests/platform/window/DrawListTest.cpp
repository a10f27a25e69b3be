// What the window draws and in which order, without a window: the draw list agrees with the
// hit test on what is on top, carries the clip of its panels and puts a button's plate under
// its caption.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../toolkit/ToolkitFixture.h"
#include "platform/engine/GameObject.h"
#include "platform/skeleton/SkeletonAnimation.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/HitTest.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Screen.h"
#include "platform/toolkit/Widget.h"
#include "platform/window/DrawList.h"

using namespace brimble::engine;
using namespace brimble::toolkit;
using brimble::window::DrawItem;
using brimble::window::DrawList;

namespace {

class DrawListTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        Screen::width = 1280;
        Screen::height = 720;
    }
    static GameObject* At(const std::string& name, GameObject* parent, Vector3 at) {
        auto* go = GameObject::Create(name, parent);
        go->transform().SetLocalPosition(at);
        return go;
    }
    static Widget* Box(const std::string& name, GameObject* parent, Vector3 at, int w, int h, int depth = 0) {
        auto* widget = At(name, parent, at)->AddComponent<Widget>();
        widget->SetDimensions(w, h);
        widget->SetDepth(depth);
        return widget;
    }
    static Panel* PanelAt(const std::string& name, Vector3 at, int depth, Clipping clipping = Clipping::None,
                          Vector4 region = {0, 0, 300, 200}) {
        auto* panel = At(name, nullptr, at)->AddComponent<Panel>();
        panel->depth = depth;
        panel->clipping = clipping;
        panel->baseClipRegion = region;
        return panel;
    }
    static std::vector<std::string> Names(const std::vector<DrawItem>& items) {
        std::vector<std::string> names;
        for (const auto& item : items) {
            std::string kind = item.kind == DrawItem::Kind::ButtonPlate ? "plate:" : "";
            const GameObject* o = item.widget ? item.widget->gameObject() : item.skeleton->gameObject();
            names.push_back(kind + o->name());
        }
        return names;
    }
};

}  // namespace

// Everything overlaps at the screen's centre: the draw order is panel depth, then widget
// depth, then scene order, and the last one drawn is what the pointer hits there.
TEST_F(DrawListTest, DrawOrderEndsWithWhatThePointerHits) {
    Panel* back = PanelAt("Back", {640, 360, 0}, 1);
    Panel* front = PanelAt("Front", {640, 360, 0}, 2);
    Box("FrontLow", front->gameObject(), {}, 100, 100, 0);
    Box("BackHigh", back->gameObject(), {}, 100, 100, 9);
    Box("BackLow", back->gameObject(), {}, 100, 100, 1);
    Box("BackLowLater", back->gameObject(), {}, 100, 100, 1);
    Box("Loose", nullptr, {640, 360, 0}, 100, 100, 50);  // no panel: panel depth 0
    Box("FrontHigh", front->gameObject(), {}, 100, 100, 3);

    const auto items = DrawList::Collect();
    EXPECT_EQ(Names(items),
              (std::vector<std::string>{"Loose", "BackLow", "BackLowLater", "BackHigh", "FrontLow", "FrontHigh"}));
    auto hits = HitTest::WidgetsAt({640, 360});
    ASSERT_EQ(hits.size(), items.size());
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i], items[items.size() - 1 - i].widget) << i;
}

TEST_F(DrawListTest, ItemsCarryTheClipOfTheirPanelsOrAreLeftOut) {
    // A 300 x 200 region centred at (640, 360) is the screen box (490, 260)-(790, 460).
    Panel* outer = PanelAt("Outer", {640, 360, 0}, 0, Clipping::SoftClip);
    auto* inner = At("Inner", outer->gameObject(), {100, 50, 0})->AddComponent<Panel>();
    inner->clipping = Clipping::SoftClip;
    inner->baseClipRegion = {0, 0, 200, 200};  // (640, 210)-(840, 410) on the screen
    Box("InOuter", outer->gameObject(), {}, 10, 10);
    Box("InInner", inner->gameObject(), {}, 10, 10);
    auto* away = At("Away", outer->gameObject(), {1000, 0, 0})->AddComponent<Panel>();
    away->clipping = Clipping::SoftClip;  // does not meet the outer region at all
    Box("InAway", away->gameObject(), {}, 10, 10);
    Panel* constrain = PanelAt("Constrain", {100, 100, 0}, 0, Clipping::ConstrainButDontClip);
    Box("InConstrain", constrain->gameObject(), {}, 10, 10);
    Box("Hidden", nullptr, {}, 10, 10)->gameObject()->SetActive(false);
    Box("Disabled", nullptr, {}, 10, 10)->SetEnabled(false);

    const auto items = DrawList::Collect();
    ASSERT_EQ(Names(items), (std::vector<std::string>{"InInner", "InOuter", "InConstrain"}));
    struct Case {
        bool clipped;
        float x0, y0, x1, y1;
    } expected[] = {{true, 640, 260, 790, 410}, {true, 490, 260, 790, 460}, {false, 0, 0, 0, 0}};
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(Names(items)[i]);
        EXPECT_EQ(items[i].clipped, expected[i].clipped);
        if (!expected[i].clipped) continue;
        EXPECT_FLOAT_EQ(items[i].clip.x0, expected[i].x0);
        EXPECT_FLOAT_EQ(items[i].clip.y0, expected[i].y0);
        EXPECT_FLOAT_EQ(items[i].clip.x1, expected[i].x1);
        EXPECT_FLOAT_EQ(items[i].clip.y1, expected[i].y1);
    }
}

TEST_F(DrawListTest, PanelAlphaMultipliesDownTheTree) {
    Panel* outer = PanelAt("Outer", {}, 0);
    outer->alpha = 0.5f;
    auto* inner = At("Inner", outer->gameObject(), {})->AddComponent<Panel>();
    inner->alpha = 0.5f;
    Box("Faint", inner->gameObject(), {}, 10, 10);
    const auto items = DrawList::Collect();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FLOAT_EQ(items[0].panelAlpha, 0.25f);
}

// A button's caption gets a plate drawn just before it; a disabled button and a label that is
// not the caption get none. A skeleton animation is an item of its own.
TEST_F(DrawListTest, ButtonPlatesGoUnderTheirCaptionsOnly) {
    GameObject* ok = At("Ok", nullptr, {});
    ok->AddComponent<Button>();
    ok->AddComponent<Label>()->SetText("OK");
    GameObject* retry = At("Retry", nullptr, {});
    retry->AddComponent<Button>();
    At("Caption", retry, {})->AddComponent<Label>()->SetText("Retry");
    At("Second", retry, {})->AddComponent<Label>()->SetText("not the caption");
    GameObject* off = At("Off", nullptr, {});
    off->AddComponent<Button>()->SetEnabled(false);
    off->AddComponent<Label>()->SetText("off");
    At("Logo", nullptr, {})->AddComponent<brimble::skeleton::SkeletonAnimation>();

    EXPECT_EQ(Names(DrawList::Collect()),
              (std::vector<std::string>{"plate:Ok", "Ok", "plate:Caption", "Caption", "Second", "Off", "Logo"}));
}
