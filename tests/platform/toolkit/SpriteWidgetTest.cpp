#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ToolkitFixture.h"
#include "platform/engine/Assets.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/ScrollView.h"
#include "platform/toolkit/SpriteWidget.h"

using namespace brimble::engine;
using namespace brimble::toolkit;

namespace {

std::shared_ptr<SpriteSheet> Sheet(Rect rect, Vector4 border) {
    auto tex = std::make_shared<Texture>("atlas", 100, 50);
    return std::make_shared<SpriteSheet>(
        "atlas", tex, std::vector<std::shared_ptr<Sprite>>{std::make_shared<Sprite>("s", tex, rect, Vector2{}, border)});
}

SpriteWidget* MakeSprite(std::shared_ptr<SpriteSheet> sheet) {
    auto* s = GameObject::Create("sprite")->AddComponent<SpriteWidget>();
    s->SetPivot(Pivot::BottomLeft);
    s->SetDimensions(200, 100);
    s->SetAtlas(std::move(sheet));
    s->SetSpriteName("s");
    return s;
}

}  // namespace

TEST_F(ToolkitTest, OrdinarySpriteFillsSimpleAndSlicedWithFlips) {
    // A 20 x 10 sprite at (0, 0) of a 100 x 50 texture: u 0 to 0.2, v 0.8 to 1.
    auto* s = MakeSprite(Sheet({0, 0, 20, 10}, {4, 2, 6, 3}));
    s->UpdateGeometry();
    const auto& g = s->geometry();
    ASSERT_EQ(g.verts.size(), 4u);
    EXPECT_EQ(g.verts[2], (Vector3{200, 100, 0}));
    EXPECT_FLOAT_EQ(g.uvs[0].x, 0);
    EXPECT_FLOAT_EQ(g.uvs[0].y, 0.8f);
    EXPECT_FLOAT_EQ(g.uvs[2].x, 0.2f);

    s->SetType(SpriteType::Sliced);  // borders at their own size, the centre stretched
    s->UpdateGeometry();
    ASSERT_EQ(s->geometry().verts.size(), 36u);
    EXPECT_EQ(s->geometry().verts[12].x, 4);    // column 1 starts after the left border
    EXPECT_EQ(s->geometry().verts[24].x, 194);  // column 2 at the right border
    EXPECT_EQ(s->geometry().verts[4].y, 2);     // row 1 above the bottom border
    EXPECT_FLOAT_EQ(s->geometry().uvs[12].x, 4 / 100.0f);

    s->SetFlip(Flip::Both);  // mirrored: the right border comes first, texture reversed
    s->UpdateGeometry();
    EXPECT_EQ(s->geometry().verts[12].x, 6);
    EXPECT_EQ(s->geometry().verts[4].y, 3);
    EXPECT_FLOAT_EQ(s->geometry().uvs[0].x, 0.2f);
    EXPECT_FLOAT_EQ(s->geometry().uvs[0].y, 1);

    s->SetCenterType(CenterType::Invisible);
    s->UpdateGeometry();
    EXPECT_EQ(s->geometry().verts.size(), 32u);

    // A sliced sprite without borders is drawn simple; the post-fill runs after every fill.
    auto* plain = MakeSprite(Sheet({0, 0, 20, 10}, {}));
    plain->SetType(SpriteType::Sliced);
    int post = 0;
    plain->onPostFill = [&](Widget*, int, auto&, auto&, auto&) { ++post; };
    plain->UpdateGeometry();
    EXPECT_EQ(plain->geometry().verts.size(), 4u);
    EXPECT_EQ(post, 1);
}

TEST_F(ToolkitTest, SpriteRecordIsCachedUntilNameOrAtlasChanges) {
    auto* s = MakeSprite(Sheet({0, 0, 20, 10}, {1, 2, 3, 4}));
    const Sprite* first = s->GetAtlasSprite();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(s->GetAtlasSprite(), first);
    EXPECT_EQ(s->border(), (Vector4{1, 2, 3, 4}));
    s->SetSpriteName("other");
    EXPECT_EQ(s->GetAtlasSprite(), nullptr);
    EXPECT_EQ(s->border(), (Vector4{}));
    s->UpdateGeometry();
    EXPECT_TRUE(s->geometry().verts.empty());  // nothing to draw
    EXPECT_FALSE(s->changed());
}

TEST_F(ToolkitTest, WidgetsRefillWhenMarkedAtTheEndOfTheFrame) {
    auto* s = MakeSprite(Sheet({0, 0, 20, 10}, {}));
    engine().StepFrames(1, 0.02f);
    EXPECT_FALSE(s->changed());
    EXPECT_EQ(s->geometry().verts.size(), 4u);
    s->SetDimensions(50, 50);
    EXPECT_TRUE(s->changed());
    engine().StepFrames(1, 0.02f);
    EXPECT_FALSE(s->changed());
    EXPECT_EQ(s->geometry().verts[2], (Vector3{50, 50, 0}));
}

namespace {

// A panel with a scroll view showing 100 x 100 around its origin, with a 100 x 300 widget
// whose top edge is at the view's top.
struct ScrollScene {
    GameObject* root;
    Panel* panel;
    ScrollView* view;
    explicit ScrollScene(ScrollView::Movement movement = ScrollView::Movement::Vertical) {
        root = GameObject::Create("Scroll");
        panel = root->AddComponent<Panel>();
        panel->baseClipRegion = {0, 0, 100, 100};
        view = root->AddComponent<ScrollView>();
        view->movement = movement;
        auto* content = GameObject::Create("content", root)->AddComponent<Widget>();
        content->SetPivot(Pivot::Top);
        content->SetDimensions(100, 300);
        content->transform().SetLocalPosition({0, 50, 0});
    }
    float y() const { return root->transform().localPosition().y; }
};

}  // namespace

TEST_F(ToolkitTest, ScrollViewDragsAlongItsAxisAndMovesTheClipTheOtherWay) {
    ScrollScene s;
    int moves = 0;
    s.panel->onClipMove = [&](Panel*) { ++moves; };
    s.view->Press(true);
    s.view->Drag({30, 40});  // vertical only: x is dropped
    EXPECT_EQ(s.root->transform().localPosition(), (Vector3{0, 40, 0}));
    EXPECT_EQ(s.panel->clipOffset(), (Vector2{0, -40}));
    EXPECT_EQ(moves, 1);
    // The clip region stays where it was in the parent's space.
    EXPECT_EQ(s.panel->worldCorners()[0], (Vector3{-50, -50, 0}));
    s.view->Drag({0, 0});
    EXPECT_EQ(moves, 1);  // no move, no notification
}

TEST_F(ToolkitTest, ScrollViewMomentumSlowsDownAndStops) {
    ScrollScene s;
    s.view->restrictWithinPanel = false;
    s.view->Press(true);
    for (int i = 0; i < 4; ++i) s.view->Drag({0, 10});
    s.view->Press(false);
    const float released = s.y();
    engine().StepFrames(1, 1 / 60.0f);
    const float firstStep = s.y() - released;
    EXPECT_GT(firstStep, 8.0f);
    engine().StepFrames(1, 1 / 60.0f);
    EXPECT_LT(s.y() - released - firstStep, firstStep);  // slower
    engine().StepFrames(200, 1 / 60.0f);
    EXPECT_EQ(s.view->momentum(), (Vector2{}));
    const float settled = s.y();
    engine().StepFrames(5, 1 / 60.0f);
    EXPECT_EQ(s.y(), settled);
}

TEST_F(ToolkitTest, ScrollViewPullsContentBackOnlyWhileRestricting) {
    // The content is 300 high in a 100 high view: it may move up by at most 200.
    for (bool restrict : {true, false}) {
        ScrollScene s;
        s.view->restrictWithinPanel = restrict;
        s.view->Press(true);
        s.view->Drag({0, -30});  // past the top
        engine().StepFrames(1, 1 / 60.0f);
        EXPECT_EQ(s.y(), -30) << "no pull while dragging";
        s.view->Press(false);
        s.view->DisableSpring();
        engine().StepFrames(1, 1 / 60.0f);
        EXPECT_EQ(s.y(), restrict ? 0 : -30);
        s.view->MoveRelative({0, 260, 0});  // past the bottom
        engine().StepFrames(1, 1 / 60.0f);
        EXPECT_EQ(s.y(), restrict ? 200 : 230);
    }
}

// A delta that is no finite distance would put the content where nothing can bring it back
// (the restriction's fix is then NaN too): it is refused with an error naming it, and the
// content, its clip offset and its momentum stay. The pointer's path drops it silently.
TEST_F(ToolkitTest, ScrollViewRefusesADeltaThatIsNoFiniteDistance) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Bad {
        const char* what;
        Vector3 delta;
        float startY;
    } cases[] = {{"infinite", {0, inf, 0}, 0},
                 {"minus infinite", {0, -inf, 0}, 0},
                 {"NaN", {0, nan, 0}, 0},
                 {"finite, but the sum overflows", {0, 3e38f, 0}, 3e38f}};
    for (const Bad& c : cases) {
        ScrollScene s;
        s.root->transform().SetLocalPosition({0, c.startY, 0});
        s.view->Press(true);
        s.view->Drag({0, 10});
        const Vector3 at = s.root->transform().localPosition();
        const Vector2 clip = s.panel->clipOffset();
        const Vector2 momentum = s.view->momentum();
        try {
            s.view->Drag({c.delta.x, c.delta.y});
            ADD_FAILURE() << c.what << ": Drag took it";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("the drag delta (0, "), std::string::npos) << e.what();
        }
        EXPECT_THROW(s.view->MoveRelative(c.delta), std::invalid_argument) << c.what;
        EXPECT_FALSE(s.view->TryDrag({c.delta.x, c.delta.y})) << c.what;
        EXPECT_EQ(s.root->transform().localPosition(), at) << c.what;
        EXPECT_EQ(s.panel->clipOffset(), clip) << c.what;
        EXPECT_EQ(s.view->momentum(), momentum) << c.what;
        // It still scrolls, and the restriction still brings it back.
        s.view->Press(false);
        s.view->MoveRelative({0, -10, 0});
        EXPECT_EQ(s.root->transform().localPosition().y, c.startY) << c.what;
    }
    // An infinite part along the axis that does not scroll is dropped like any other.
    ScrollScene s;
    EXPECT_NO_THROW(s.view->Drag({inf, 5}));
    EXPECT_EQ(s.y(), 5);
}

TEST_F(ToolkitTest, LabelsMeasureWithTheRealFont) {
    ASSERT_TRUE(Font::Default().real()) << "the DejaVu font of fonts-dejavu-core is missing";
    const Font& font = Font::Default();
    // Proportional: an i is narrower than a W, and both differ from the fixed-pitch half size.
    EXPECT_LT(font.LineWidth("iiii", 20), font.LineWidth("WWWW", 20));
    EXPECT_NE(font.LineWidth("iiii", 20), 40);
    EXPECT_GT(font.LineWidth("Retry", 40), font.LineWidth("Retry", 20));

    auto* label = GameObject::Create("label")->AddComponent<Label>();
    label->SetOverflow(Overflow::ResizeFreely);
    label->SetText("Unable to connect");
    const float w = font.LineWidth("Unable to connect", 20);
    EXPECT_EQ(label->width(), static_cast<int>(std::ceil(w)));
    EXPECT_EQ(label->height(), 20);
    label->SetOverflow(Overflow::ResizeHeight);
    label->SetWidth(static_cast<int>(font.LineWidth("Unable to", 20)) + 1);
    EXPECT_EQ(label->lines(), (std::vector<std::string>{"Unable to", "connect"}));
    EXPECT_EQ(label->height(), 40);

    // A font file that cannot be opened measures fixed-pitch and says so.
    Font missing("/nonexistent/font.ttf");
    EXPECT_FALSE(missing.real());
    EXPECT_EQ(missing.LineWidth("abcd", 20), 40);
    ASSERT_FALSE(logLines.empty());
    EXPECT_NE(logLines.back().find("/nonexistent/font.ttf"), std::string::npos);
}
