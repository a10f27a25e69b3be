/*
 * Checks camera conversion, placement by screen sides and the sizing of a dialog bubble against
 * numbers worked out by hand. The adapter tests use a camera with one world unit per pixel, so a
 * distance in world units reads directly as pixels. The sides are static values shared by all
 * adapters, so Sides sets them for one scope and then zeroes them. Bubble builds and wires the
 * parts that MeasureText sizes and places.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "UiFixture.h"
#include "platform/engine/Camera.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/SpriteWidget.h"
#include "ui/PositionAdapter.h"
#include "ui/ScalableDialogItem.h"

using namespace brimble;
using namespace brimble::engine;
using toolkit::Font;
using toolkit::Label;
using toolkit::Overflow;
using toolkit::Widget;

namespace {

// A 1280 x 720 screen where one world unit is one pixel; the camera at the origin, so world
// (0, 0) is screen (640, 360).
Camera* PixelCamera() {
    auto* camera = GameObject::Create("Camera")->AddComponent<Camera>();
    camera->pixelWidth = 1280;
    camera->pixelHeight = 720;
    // This is half the visible height, so 720 pixels show 720 units and one unit is one pixel.
    camera->orthographicSize = 360;
    return camera;
}

// The sides outlive a test, so the destructor puts them back to 0, the state the next adapter test
// may start from. It must be a named local; a temporary would reset them at once.
struct Sides {
    Sides(float l, float r, float b, float t) {
        PositionAdapter::left = l;
        PositionAdapter::right = r;
        PositionAdapter::bottom = b;
        PositionAdapter::top = t;
    }
    ~Sides() { PositionAdapter::left = PositionAdapter::right = PositionAdapter::bottom = PositionAdapter::top = 0; }
};

}  // namespace

TEST_F(UiTest, CameraConvertsBetweenWorldAndScreen) {
    Camera* camera = PixelCamera();
    // The screen centre is added to x and y, 640 + 100 and 360 - 50, while z is the distance in
    // front of the camera.
    EXPECT_EQ(camera->WorldToScreenPoint({100, -50, 7}), (Vector3{740, 310, 7}));
    camera->transform().SetPosition({10, 20, -100});
    camera->transform().SetLocalRotation(Quaternion::Euler(0, 0, 30));
    camera->orthographicSize = 2.5f;
    const Vector3 p{3, -4, 12};
    // Position, rotation and zoom all differ from the plain setup, so a conversion that leaves one
    // of them out in just one direction does not come back to p.
    const Vector3 back = camera->ScreenToWorldPoint(camera->WorldToScreenPoint(p));
    EXPECT_NEAR(back.x, p.x, 1e-3f);
    EXPECT_NEAR(back.y, p.y, 1e-3f);
    EXPECT_NEAR(back.z, p.z, 1e-3f);
    camera->pixelHeight = 0;  // no screen: no division by zero
    const Vector3 s = camera->WorldToScreenPoint(p);
    EXPECT_FALSE(std::isnan(s.x));
}

struct AdapterCase {
    const char* what;
    PositionAdapter::HorizontalSide h;
    int hd;
    PositionAdapter::VerticalSide v;
    int vd;
    float scale;
    // Only x and y are compared; the z check uses the object's world position instead.
    Vector3 expectedScreen;
};

TEST_F(UiTest, PositionAdapterPlacesByScreenSides) {
    using H = PositionAdapter::HorizontalSide;
    using V = PositionAdapter::VerticalSide;
    // The object starts at world (100, 50, 5): screen (740, 410).
    const AdapterCase cases[] = {
        {"right 20", H::Right, 20, V::None, 0, 1, {1000 - 20, 410, 0}},
        {"left 30, top 40", H::Left, 30, V::Top, 40, 1, {100 + 30, 700 - 40, 0}},
        {"bottom 15", H::None, 0, V::Bottom, 15, 1, {740, 10 + 15, 0}},
        {"scaled by 2: the distance is in the object's units", H::Right, 20, V::Bottom, 15, 2, {1000 - 40, 10 + 30, 0}},
        {"both None: stays", H::None, 20, V::None, 15, 1, {740, 410, 0}},
    };
    // These sides differ from the screen's own 0 to 1280 and 0 to 720, so an adapter that measured
    // from the camera's size would miss the expected values.
    Sides sides(100, 1000, 10, 700);
    Camera* camera = PixelCamera();
    for (const auto& c : cases) {
        auto* parent = GameObject::Create("parent");
        // The distance grows with the parent's scale: 20 at scale 2 is 40 pixels, so the right
        // side at 1000 gives 960.
        parent->transform().SetLocalScale({c.scale, c.scale, 1});
        auto* go = GameObject::Create("adapted", parent);
        // This is a world position set after parenting, so the parent's scale does not shift the
        // starting point.
        go->transform().SetPosition({100, 50, 5});
        auto* a = go->AddComponent<PositionAdapter>();
        // The camera must be set before the constraints, because the setters place the object at
        // once and do nothing without a camera.
        a->RootCamera = camera;
        a->SetHorizontalConstraint(c.h, c.hd);
        a->SetVerticalConstraint(c.v, c.vd);
        const Vector3 s = camera->WorldToScreenPoint(go->transform().position());
        EXPECT_NEAR(s.x, c.expectedScreen.x, 1e-3f) << c.what;
        EXPECT_NEAR(s.y, c.expectedScreen.y, 1e-3f) << c.what;
        EXPECT_FLOAT_EQ(go->transform().position().z, 5) << c.what;
    }
}

TEST_F(UiTest, PositionAdapterWithoutCameraOrSidesAndRefreshAll) {
    Camera* camera = PixelCamera();
    auto* root = GameObject::Create("root");
    auto* a = GameObject::Create("a", root)->AddComponent<PositionAdapter>();
    a->SetHorizontalConstraint(PositionAdapter::HorizontalSide::Right, 20);  // no camera: nothing
    EXPECT_EQ(a->transform().position(), (Vector3{}));

    // Shared sides still 0: a Right constraint puts the object at screen x = -dx.
    a->RootCamera = camera;
    // The earlier call stored the constraint although it could not move the object, so a refresh
    // is enough now: 0 - 20 = -20.
    a->RefreshPosition();
    EXPECT_NEAR(camera->WorldToScreenPoint(a->transform().position()).x, -20, 1e-3f);

    // RefreshAllPositions: root and active descendants; an inactive branch is left alone.
    auto* hidden = GameObject::Create("hidden", root);
    auto* b = GameObject::Create("b", hidden)->AddComponent<PositionAdapter>();
    b->RootCamera = camera;
    // The fields are assigned directly rather than through the setters, so nothing moves before
    // RefreshAllPositions runs.
    b->HorizontalConstraint = PositionAdapter::HorizontalSide::Left;
    b->HorizontalDistance = 5;
    hidden->SetActive(false);
    auto* c = GameObject::Create("c", root)->AddComponent<PositionAdapter>();
    c->RootCamera = camera;
    c->VerticalConstraint = PositionAdapter::VerticalSide::Bottom;
    c->VerticalDistance = 8;
    Sides sides(0, 1280, 100, 720);
    PositionAdapter::RefreshAllPositions(&root->transform());
    // The right side is now 1280, so the stored distance of 20 gives 1260; for c the bottom side
    // gives 100 + 8 = 108.
    EXPECT_NEAR(camera->WorldToScreenPoint(a->transform().position()).x, 1260, 1e-3f);
    EXPECT_NEAR(camera->WorldToScreenPoint(c->transform().position()).y, 108, 1e-3f);
    // Had the inactive branch been visited, b would stand at screen x 5, which is world x -635.
    EXPECT_EQ(b->transform().position(), (Vector3{}));
    PositionAdapter::RefreshAllPositions(nullptr);  // nothing to do
}

namespace {

struct Bubble {
    ScalableDialogItem* item;
    Widget* bg;
    Label* text;
    Widget* down;
    Widget* up;
    explicit Bubble(const Font& font, int fontSize) {
        auto* go = GameObject::Create("Bubble");
        item = go->AddComponent<ScalableDialogItem>();
        bg = GameObject::Create("BG", go)->AddComponent<toolkit::SpriteWidget>();
        text = GameObject::Create("Text", go)->AddComponent<Label>();
        text->SetFont(font);
        text->SetFontSize(fontSize);
        down = GameObject::Create("Down", go)->AddComponent<toolkit::SpriteWidget>();
        up = GameObject::Create("Up", go)->AddComponent<toolkit::SpriteWidget>();
        // Both arrow heights are odd, so the expected positions show that halves are cut to whole
        // numbers: 11 gives 5 and 9 gives 4.
        down->SetDimensions(20, 11);
        up->SetDimensions(20, 9);
        item->BG = bg;
        item->Text = text;
        item->DownArrow = down;
        item->UpArrow = up;
    }
};

}  // namespace

struct BubbleCase {
    const char* what;
    std::string msg;
    int fontSize, maxWidth;
    // Added to the text size to get the background: a text 2 high with a gap of 49 gives 51. The
    // width is also kept at 60 or more.
    Vector2 gap;
    int bgW, bgH;
    // Half the text size to the left and up from the middle, in whole numbers: a text 101 wide and
    // 2 high stands at (-50, 1).
    Vector3 textAt;
    // Half the background height plus half the arrow's: for 51 high, -25 - 5 = -30 below and 25 +
    // 4 = 29 above.
    float downY, upY;
    // ResizeHeight applies once the text is wider than maxWidth. Thirty glyphs of 10 make 300, so
    // at 120 they wrap 12 to a line into 3 lines.
    Overflow overflow;
};

TEST_F(UiTest, DialogBubbleSizesToItsText) {
    // Fixed-pitch metrics give exact text sizes: a narrow glyph is half the font size.
    const BubbleCase cases[] = {
        {"short text 50 x 30: width raised to MinWidth",
         "aaaaaaaaaa\na\na",
         10,
         120,
         {10, 20},
         60,
         50,
         {-25, 15, 0},
         -25 - 5,
         4 + 25,
         Overflow::ResizeFreely},
        {"300 wide on one line: wraps at 120",
         std::string(30, 'a'),
         20,
         120,
         {10, 20},
         130,
         20 * 3 + 20,
         {-60, 30, 0},
         -40 - 5,
         4 + 40,
         Overflow::ResizeHeight},
        {"odd width 101, background 51 high",
         std::string(101, 'a'),
         2,
         200,
         {10, 49},
         111,
         51,
         {-50, 1, 0},
         -30,
         4 + 25,
         Overflow::ResizeFreely},
    };
    for (const auto& c : cases) {
        Bubble b(Font::FixedPitch(), c.fontSize);
        b.item->MaxWidth = c.maxWidth;
        b.item->SizeGap = c.gap;
        // The x and z given here must survive the call, which shows that MeasureText changes only
        // the arrow's y.
        b.down->transform().SetLocalPosition({7, 0, 3});
        b.item->MeasureText(c.msg);
        EXPECT_EQ(b.bg->width(), c.bgW) << c.what;
        EXPECT_EQ(b.bg->height(), c.bgH) << c.what;
        EXPECT_EQ(b.text->overflowMethod(), c.overflow) << c.what;
        EXPECT_EQ(b.text->transform().localPosition(), c.textAt) << c.what;
        EXPECT_EQ(b.down->transform().localPosition(), (Vector3{7, c.downY, 3})) << c.what;
        EXPECT_EQ(b.up->transform().localPosition().y, c.upY) << c.what;
    }
}

TEST_F(UiTest, DialogBubbleUsesTheLabelsRealSizesAndNeedsItsParts) {
    Bubble b(Font::Default(), 20);
    b.item->MeasureText("Hello");
    // A real font gives fractional widths, and the label takes the next whole number.
    const int w = static_cast<int>(std::ceil(Font::Default().LineWidth("Hello", 20)));
    EXPECT_EQ(b.text->width(), w);
    EXPECT_EQ(b.bg->width(), std::max(w + 10, 60));
    // The same bubble is measured again, so it must go from fitting freely to wrapping at the
    // default width of 120.
    b.item->MeasureText("A much longer sentence that cannot fit in one line");
    EXPECT_EQ(b.text->width(), 120);
    EXPECT_EQ(b.bg->width(), 130);
    // One line at font size 20 would be about 20 high, so a greater height shows that the text
    // wrapped.
    EXPECT_GT(b.text->height(), 20);
    EXPECT_EQ(b.bg->height(), b.text->height() + 20);

    // Without arrows only the bubble is placed; without BG or Text it is an error.
    b.item->DownArrow = nullptr;
    b.item->UpArrow = nullptr;
    EXPECT_NO_THROW(b.item->MeasureText("x"));
    b.item->BG = nullptr;
    EXPECT_THROW(b.item->MeasureText("x"), std::invalid_argument);
    EXPECT_EQ(b.text->text(), "x");  // nothing changed by the refused call
}
