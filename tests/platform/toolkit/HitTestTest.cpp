#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolkitFixture.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/Anchor.h"
#include "platform/toolkit/EventListener.h"
#include "platform/toolkit/HitTest.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Pointer.h"
#include "platform/toolkit/Screen.h"
#include "platform/toolkit/ScrollView.h"
#include "platform/toolkit/UIRoot.h"
#include "platform/toolkit/Widget.h"

using namespace brimble::engine;
using namespace brimble::toolkit;

namespace {

using Events = std::vector<std::string>;

class ScreenTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        Screen::width = 1280;
        Screen::height = 720;
    }
    void TearDown() override {
        Screen::width = 1280;
        Screen::height = 720;
        ToolkitTest::TearDown();
    }
    // A w x h widget centred on a new object at a local position.
    static Widget* Box(const std::string& name, GameObject* parent, Vector3 at, int w, int h, int depth = 0) {
        auto* go = GameObject::Create(name, parent);
        go->transform().SetLocalPosition(at);
        auto* widget = go->AddComponent<Widget>();
        widget->SetDimensions(w, h);
        widget->SetDepth(depth);
        return widget;
    }
    // Records the listener events of an object.
    static void Record(GameObject* go, Events& events) {
        auto* l = EventListener::Get(go);
        l->onClick = [&events](GameObject* o) { events.push_back("click " + o->name()); };
        l->onPress = [&events](GameObject* o, bool down) { events.push_back((down ? "down " : "up ") + o->name()); };
        l->onLongPress = [&events](GameObject* o) { events.push_back("long " + o->name()); };
        l->onDrag = [&events](GameObject* o, Vector2 d) {
            events.push_back("drag " + o->name() + " " + std::to_string(int(d.x)) + "," + std::to_string(int(d.y)));
        };
    }
};

}  // namespace

TEST_F(ScreenTest, RootScaleFollowsTheFitFlags) {
    struct Case {
        bool fitWidth, fitHeight;
        int screenW, screenH;
        float scale;
    } cases[] = {
        {false, true, 1920, 1080, 1.5f},  // design height fills the screen height
        {true, false, 1920, 1080, 1.5f},
        {true, false, 1000, 1080, 1000.0f / 1280},
        {false, true, 1000, 1080, 1.5f},           // wider than the screen: the sides are cut
        {true, true, 1000, 1080, 1000.0f / 1280},  // whole design visible: the smaller factor
        {true, true, 2560, 720, 1.0f},
        {false, false, 1920, 1080, 1.0f},  // pixel for pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fitWidth) + std::to_string(c.fitHeight) + " " + std::to_string(c.screenW) + "x" +
                     std::to_string(c.screenH));
        Screen::width = c.screenW;
        Screen::height = c.screenH;
        auto* root = GameObject::Create("root")->AddComponent<UIRoot>();
        root->fitWidth = c.fitWidth;
        root->fitHeight = c.fitHeight;
        root->UpdateScale(true);
        EXPECT_FLOAT_EQ(root->transform().localScale().x, c.scale);
        EXPECT_FLOAT_EQ(root->transform().localScale().y, c.scale);
        EXPECT_FLOAT_EQ(root->transform().localScale().z, 1.0f);
        EXPECT_EQ(root->transform().position(), (Vector3{c.screenW * 0.5f, c.screenH * 0.5f, 0}));
        GameObject::DestroyImmediate(root->gameObject());
    }
}

TEST_F(ScreenTest, AnchorsFollowTheScreenWhenTheRootUpdates) {
    auto* root = GameObject::Create("root")->AddComponent<UIRoot>();
    auto* corner = GameObject::Create("corner", GameObject::Create("frame", root->gameObject()));
    auto* anchor = corner->AddComponent<Anchor>();
    anchor->side = Pivot::TopRight;
    anchor->offset = {-10, -20};
    engine().StepFrames(1, 0.016f);  // the root and the anchor start
    // Top-right corner of 1280 x 720 is screen (1280, 0); the offset moves it 10 left and 20 down.
    EXPECT_EQ(Screen::FromWorld(corner->transform().position()), (Vector2{1270, 20}));

    // A new screen size: the root rescales on its own and carries the anchor along.
    Screen::width = 1920;
    Screen::height = 1080;
    engine().StepFrames(1, 0.016f);
    EXPECT_FLOAT_EQ(root->transform().localScale().x, 1.5f);
    EXPECT_EQ(Screen::FromWorld(corner->transform().position()), (Vector2{1920 - 15, 30}));

    // Without anchors the scale changes and the anchored object stays put in root units.
    root->fitHeight = false;
    const Vector3 local = corner->transform().localPosition();
    root->UpdateScale(false);
    EXPECT_FLOAT_EQ(root->transform().localScale().x, 1.0f);
    EXPECT_EQ(corner->transform().localPosition(), local);
}

TEST_F(ScreenTest, TopmostWidgetUnderThePointIsHitThroughTransforms) {
    // A panel at depth 1 moved and scaled by its root; a second panel above it at depth 3.
    auto* rootObject = GameObject::Create("root");
    auto* root = rootObject->AddComponent<UIRoot>();
    root->fitHeight = false;  // scale 1, centre at (640, 360)
    root->UpdateScale();
    auto* low = GameObject::Create("low", rootObject);
    low->AddComponent<Panel>()->depth = 1;
    low->transform().SetLocalPosition({100, 0, 0});
    low->transform().SetLocalScale({2, 2, 1});
    Box("back", low, {}, 100, 100, 0);          // screen x 640..840, y 260..460
    Box("button", low, {20, 0, 0}, 20, 20, 5);  // centre (640+100+40, 360): x 760..800
    auto* high = GameObject::Create("high", rootObject);
    high->AddComponent<Panel>()->depth = 3;
    Box("cover", high, {-100, 0, 0}, 100, 100, 0);  // screen x 490..590

    struct Case {
        Vector2 at;
        const char* hit;  // null: nothing
    } cases[] = {
        {{780, 360}, "button"},                         // higher widget depth in the same panel
        {{700, 300}, "back"},   {{840, 460}, "back"},   // edge of the scaled rectangle
        {{841, 360}, nullptr},                          // just outside it
        {{540, 360}, "cover"},  {{100, 100}, nullptr},  // outside every widget
    };
    for (const Case& c : cases) {
        GameObject* hit = HitTest::ObjectAt(c.at);
        EXPECT_EQ(hit ? hit->name() : "(nothing)", c.hit ? c.hit : "(nothing)") << c.at.x << "," << c.at.y;
    }

    // The higher panel wins over a deeper widget of a lower panel where they overlap.
    Box("overlap", high, {150, 0, 0}, 40, 40, 0);  // centred on screen (790, 360)
    EXPECT_EQ(HitTest::ObjectAt({780, 360})->name(), "overlap");
    EXPECT_EQ(HitTest::WidgetsAt({780, 360}).size(), 3u);

    // Hidden objects and disabled widgets are not hit; a clipping panel hides what lies outside.
    GameObject::Find("overlap")->SetActive(false);
    GameObject::Find("button")->GetComponent<Widget>()->SetEnabled(false);
    EXPECT_EQ(HitTest::ObjectAt({780, 360})->name(), "back");
    auto* clip = low->GetComponent<Panel>();
    clip->clipping = Clipping::SoftClip;
    clip->baseClipRegion = {0, 0, 40, 40};  // local: x -20..20, screen x 700..780
    EXPECT_EQ(HitTest::ObjectAt({700, 360})->name(), "back");
    EXPECT_EQ(HitTest::ObjectAt({790, 360}), nullptr);
}

TEST_F(ScreenTest, PointerByPositionClicksPressesAndDrags) {
    Box("a", nullptr, {100, 620, 0}, 100, 100);  // screen x 50..150, y 50..150
    Box("b", nullptr, {400, 620, 0}, 100, 100);  // screen x 350..450
    Events events;
    Record(GameObject::Find("a"), events);
    Record(GameObject::Find("b"), events);

    // Down and up on the same object: a click. Up on another object: no click.
    EXPECT_EQ(Pointer::Down({100, 100})->name(), "a");
    EXPECT_TRUE(Pointer::Up({102, 101}));
    EXPECT_EQ(events, (Events{"down a", "up a", "click a"}));
    events.clear();
    Pointer::Down({100, 100});
    Pointer::Up({400, 100});
    EXPECT_EQ(events, (Events{"down a", "up a"}));
    events.clear();

    // Nothing under the point: nothing pressed, and an earlier press ends without a click.
    Pointer::Down({100, 100});
    EXPECT_EQ(Pointer::Down({700, 700}), nullptr);
    EXPECT_EQ(Pointer::pressedObject(), nullptr);
    EXPECT_FALSE(Pointer::Up({700, 700}));
    EXPECT_EQ(events, (Events{"down a", "up a"}));
    events.clear();

    // Small motions stay a tap; past the threshold the press turns into a drag with deltas,
    // and a dragged press never clicks, even when it comes back over its object.
    Pointer::Down({100, 100});
    Pointer::Move({104, 103});
    Pointer::Move({120, 100});
    Pointer::Move({130, 110});
    Pointer::Move({100, 100});
    Pointer::Up({100, 100});
    EXPECT_EQ(events, (Events{"down a", "drag a 16,-3", "drag a 10,10", "drag a -30,-10", "up a"}));
    events.clear();

    // A long press by position: press-ended follows, no click.
    Pointer::Down({400, 100});
    engine().StepFrames(10, 0.1f);
    Pointer::Up({400, 100});
    EXPECT_EQ(events, (Events{"down b", "long b", "up b"}));
}

TEST_F(ScreenTest, PointerDragsOnACellScrollTheScrollViewAboveIt) {
    auto* view = GameObject::Create("View");
    view->transform().SetLocalPosition({640, 360, 0});
    view->AddComponent<Panel>()->baseClipRegion = {0, 0, 400, 400};
    auto* scroll = view->AddComponent<ScrollView>();
    scroll->restrictWithinPanel = false;
    Widget* cell = Box("cell", view, {0, 0, 0}, 100, 100);  // screen (590..690, 310..410)
    cell->gameObject()->AddComponent<DragScrollView>();

    Pointer::Down({640, 360});
    Pointer::Move({640, 330});  // 30 pixels up the screen
    EXPECT_TRUE(scroll->dragging());
    Pointer::Move({640, 320});
    Pointer::Up({640, 320});
    EXPECT_FALSE(scroll->dragging());
    EXPECT_EQ(view->transform().localPosition(), (Vector3{640, 400, 0}));  // content up by 40
    EXPECT_EQ(view->GetComponent<Panel>()->clipOffset(), (Vector2{0, -40}));
}

// A widget whose object takes no pointer events (a caption label over its button, a label in a
// dragged cell) passes the press to its nearest ancestor that does; an object that takes
// events keeps them; a widget with no such ancestor is still the one pressed.
TEST_F(ScreenTest, AWidgetWithoutHandlersPassesThePressToItsNearestAncestorThatTakesIt) {
    // A button (screen 540..740, 320..400) with a caption label on top of it, and above the
    // caption a badge that has a listener of its own.
    Widget* button = Box("Ok", nullptr, {640, 360, 0}, 200, 80);
    Box("Caption", button->gameObject(), {0, 0, 0}, 120, 40, 1);
    Widget* badge = Box("Badge", button->gameObject(), {80, 30, 0}, 20, 20, 2);  // screen 710..730, 320..340
    Events events;
    Record(button->gameObject(), events);
    Record(badge->gameObject(), events);
    Pointer::Down({640, 360});  // on the caption
    EXPECT_TRUE(Pointer::Up({650, 365}));
    EXPECT_EQ(events, (Events{"down Ok", "up Ok", "click Ok"}));
    events.clear();
    Pointer::Down({720, 330});
    Pointer::Up({720, 330});
    EXPECT_EQ(events, (Events{"down Badge", "up Badge", "click Badge"}));
    // Released on the caption after pressing the badge: not the pressed object, no click.
    events.clear();
    Pointer::Down({720, 330});
    Pointer::Up({640, 360});
    EXPECT_EQ(events, (Events{"down Badge", "up Badge"}));
    EXPECT_EQ(Pointer::TargetAt({600, 390}), button->gameObject());  // the button's own widget

    // A label inside a cell whose DragScrollView is on the cell: dragging the label scrolls.
    auto* view = GameObject::Create("View");
    view->transform().SetLocalPosition({640, 160, 0});
    view->AddComponent<Panel>()->baseClipRegion = {0, 0, 400, 200};
    auto* scroll = view->AddComponent<ScrollView>();
    scroll->restrictWithinPanel = false;
    Widget* cell = Box("cell", view, {0, 0, 0}, 100, 100);  // screen 590..690, 510..610
    cell->gameObject()->AddComponent<DragScrollView>();
    Box("text", cell->gameObject(), {0, 0, 0}, 80, 40, 1);
    Pointer::Down({640, 560});
    Pointer::Move({640, 530});
    Pointer::Up({640, 530});
    EXPECT_EQ(view->transform().localPosition(), (Vector3{640, 190, 0}));

    // No ancestor takes events: the widget's own object is pressed, as before.
    Widget* lone = Box("Lone", nullptr, {100, 100, 0}, 40, 40);
    Box("LoneText", lone->gameObject(), {0, 0, 0}, 20, 20, 1);
    EXPECT_EQ(Pointer::TargetAt({100, 620})->name(), "LoneText");
}
