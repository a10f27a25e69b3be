/*
 * Checks the vertices, texture values and colours InverseSlicedSprite puts out when filled. Along
 * an unflipped axis the centre keeps its sprite size in the middle and the outer parts stretch; a
 * flipped axis is sliced the ordinary way. Make builds a sprite, Fill runs OnFill and records the
 * post-fill callback, and the tests read the result by vertex index. Those indexes rely on four
 * vertices per quad and on quads running up each column, columns left to right.
 */
#include <gtest/gtest.h>

#include <vector>

#include "UiFixture.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/Panel.h"
#include "ui/InverseSlicedSprite.h"

using namespace brimble;
using namespace brimble::engine;
using toolkit::CenterType;
using toolkit::Flip;
using toolkit::Pivot;
using toolkit::SpriteType;

namespace {

struct FillResult {
    std::vector<Vector3> verts;
    std::vector<Vector2> uvs;
    std::vector<Color> cols;
    int postFills = 0;
    // Stays at -1 when the callback did not run, which no real offset can equal.
    int postOffset = -1;
};

// A sliced inverse sprite with its drawing rectangle from (0, 0) to (w, h).
InverseSlicedSprite* Make(int w, int h, std::shared_ptr<SpriteSheet> atlas) {
    auto* s = GameObject::Create("sprite")->AddComponent<InverseSlicedSprite>();
    s->SetPivot(Pivot::BottomLeft);
    s->SetDimensions(w, h);
    s->SetAtlas(std::move(atlas));
    s->SetSpriteName("s");
    s->SetType(SpriteType::Sliced);
    return s;
}

FillResult Fill(InverseSlicedSprite* s) {
    FillResult r;
    // The callback writes into this call's r, so each Fill installs its own before OnFill runs.
    s->onPostFill = [&r](toolkit::Widget*, int offset, auto&, auto&, auto&) {
        ++r.postFills;
        r.postOffset = offset;
    };
    r.verts.push_back({-1, -1, -1});  // something already in the list: the offset counts it
    s->OnFill(r.verts, r.uvs, r.cols);
    // Dropping the placeholder lets the tests index vertices from 0 and keeps the list as long as
    // uvs and cols, which never had one.
    r.verts.erase(r.verts.begin());
    return r;
}

// The distinct x (or y) cut positions in the order the quads of column 0..2 (row 0..2) give them.
std::vector<float> CutsX(const FillResult& r) {
    // Quads (0,0), (1,0), (2,0) start at vertex 0, 12, 24 (with the centre drawn).
    return {r.verts[0].x, r.verts[12].x, r.verts[24].x, r.verts[24 + 2].x};
}
// Column 0 is enough here: vertices 0, 4 and 8 are the bottoms of its three quads, and vertex 9 is
// the top left corner of the last one.
std::vector<float> CutsY(const FillResult& r) { return {r.verts[0].y, r.verts[4].y, r.verts[8].y, r.verts[8 + 1].y}; }

}  // namespace

struct CutCase {
    const char* what;
    int w, h;
    Rect rect;
    Vector4 border;  // left, bottom, right, top
    // On a flipped axis the two borders swap: left 10 and right 6 on a width of 200 cut at 6 and
    // 200 - 10 = 190.
    Flip flip;
    // Four cuts per axis in quad order, not sorted. A width of 20 with a 60 wide sprite gives 10 -
    // (30 - 10) = -10 and 10 + (30 - 10) = 30, outside both edges and not clamped.
    std::vector<float> x, y;
};

TEST_F(UiTest, InverseSlicedCutPositionsFollowTheWorkedExamples) {
    // Each inner cut lies half the sprite less one border away from the middle: 100 - (30 - 10) =
    // 80 and 100 + (30 - 10) = 120. With top 12 and bottom 4 on a height of 100 the borders cross
    // over: 50 - (20 - 12) = 42 and 50 + (20 - 4) = 66.
    const CutCase cases[] = {
        {"200x100, 60x40 sprite, borders 10",
         200,
         100,
         {0, 0, 60, 40},
         {10, 10, 10, 10},
         Flip::Nothing,
         {0, 80, 120, 200},
         {0, 40, 60, 100}},
        {"odd widths: 201 wide, 61 wide sprite",
         201,
         100,
         {0, 0, 61, 40},
         {10, 10, 10, 10},
         Flip::Nothing,
         {0, 80, 121, 201},
         {0, 40, 60, 100}},
        {"top 12, bottom 4: the lower cut takes the top border",
         100,
         100,
         {0, 0, 40, 40},
         {10, 4, 10, 12},
         Flip::Nothing,
         {0, 40, 60, 100},
         {0, 42, 66, 100}},
        {"narrower than the centre: cuts outside the rectangle",
         20,
         100,
         {0, 0, 60, 40},
         {10, 10, 10, 10},
         Flip::Nothing,
         {0, -10, 30, 20},
         {0, 40, 60, 100}},
        {"flip horizontally: ordinary slicing with mirrored borders",
         200,
         100,
         {0, 0, 60, 40},
         {10, 10, 6, 10},
         Flip::Horizontally,
         {0, 6, 190, 200},
         {0, 40, 60, 100}},
        {"flip vertically: ordinary slicing on y only",
         200,
         100,
         {0, 0, 60, 40},
         {10, 4, 10, 12},
         Flip::Vertically,
         {0, 80, 120, 200},
         {0, 12, 96, 100}},
        {"flip both", 200, 100, {0, 0, 60, 40}, {10, 4, 6, 12}, Flip::Both, {0, 6, 190, 200}, {0, 12, 96, 100}},
    };
    for (const auto& c : cases) {
        auto* s = Make(c.w, c.h, Atlas(256, 128, c.rect, c.border));
        s->SetFlip(c.flip);
        FillResult r = Fill(s);
        // Nine quads of four vertices. This must stop the test on a short list, because CutsX
        // reads up to vertex 26.
        ASSERT_EQ(r.verts.size(), 36u) << c.what;
        EXPECT_EQ(r.uvs.size(), 36u) << c.what;
        EXPECT_EQ(r.cols.size(), 36u) << c.what;
        EXPECT_EQ(CutsX(r), c.x) << c.what;
        EXPECT_EQ(CutsY(r), c.y) << c.what;
        EXPECT_EQ(r.postFills, 1) << c.what;
        EXPECT_EQ(r.postOffset, 1) << c.what;
    }
}

TEST_F(UiTest, InverseSlicedQuadOrderCornersAndTextureValues) {
    // Texture 256 x 128; sprite at (0, 0) 60 x 40 with borders 10 (y down in the atlas).
    auto* s = Make(200, 100, Atlas(256, 128, {0, 0, 60, 40}, {10, 10, 10, 10}));
    FillResult r = Fill(s);
    const float X[] = {0, 80, 120, 200}, Y[] = {0, 40, 60, 100};
    const float U[] = {0, 10 / 256.0f, 50 / 256.0f, 60 / 256.0f};
    // The atlas counts y downwards and texture values count upwards, so the sprite's lower edge at
    // y 40 becomes 1 - 40 / 128 = 0.6875.
    const float V[] = {1 - 40 / 128.0f, 1 - 30 / 128.0f, 1 - 10 / 128.0f, 1};
    EXPECT_FLOAT_EQ(s->mOuterUV.x, 0);
    EXPECT_FLOAT_EQ(s->mOuterUV.y, 0.6875f);
    EXPECT_FLOAT_EQ(s->mInnerUV.x + s->mInnerUV.width, 50 / 256.0f);
    int q = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j, ++q) {
            // Quad (i, j) is number 3 * i + j, so (2, 1) is quad 7 and starts at vertex 28.
            const int v = q * 4;
            // bottom-left, top-left, top-right, bottom-right
            EXPECT_EQ(r.verts[v], (Vector3{X[i], Y[j], 0})) << q;
            EXPECT_EQ(r.verts[v + 1], (Vector3{X[i], Y[j + 1], 0})) << q;
            EXPECT_EQ(r.verts[v + 2], (Vector3{X[i + 1], Y[j + 1], 0})) << q;
            EXPECT_EQ(r.verts[v + 3], (Vector3{X[i + 1], Y[j], 0})) << q;
            // Two opposite corners fix the texture rectangle, so only the bottom-left and
            // top-right ones are compared.
            EXPECT_FLOAT_EQ(r.uvs[v].x, U[i]);
            EXPECT_FLOAT_EQ(r.uvs[v].y, V[j]);
            EXPECT_FLOAT_EQ(r.uvs[v + 2].x, U[i + 1]);
            EXPECT_FLOAT_EQ(r.uvs[v + 2].y, V[j + 1]);
        }
    // The fill size is the sprite's centre, 60 - 10 - 10 by 40 - 10 - 10, whatever the widget's
    // own size.
    EXPECT_EQ(s->FillWidth(), 40);
    EXPECT_EQ(s->FillHeight(), 20);

    // Mirrored horizontally the texture columns run from outer xMax to outer xMin.
    s->SetFlip(Flip::Horizontally);
    r = Fill(s);
    EXPECT_FLOAT_EQ(r.uvs[0].x, 60 / 256.0f);
    EXPECT_FLOAT_EQ(r.uvs[12].x, 50 / 256.0f);
    EXPECT_FLOAT_EQ(r.uvs[24].x, 10 / 256.0f);
    EXPECT_FLOAT_EQ(r.uvs[24 + 2].x, 0);
}

TEST_F(UiTest, InverseSlicedLeavesOutWhatItShouldAndStillReportsThePostFill) {
    // Invisible centre: 8 quads, (1,1) missing.
    auto* s = Make(200, 100, Atlas(256, 128, {0, 0, 60, 40}, {10, 10, 10, 10}));
    s->SetCenterType(CenterType::Invisible);
    FillResult r = Fill(s);
    // The missing quad moves all later ones down by four vertices, so CutsX, which expects column
    // 2 at vertex 24, does not apply here.
    ASSERT_EQ(r.verts.size(), 32u);
    EXPECT_EQ(r.verts[12], (Vector3{80, 0, 0}));   // (1,0)
    EXPECT_EQ(r.verts[16], (Vector3{80, 60, 0}));  // (1,2) follows at once

    // All borders 0, or a type other than sliced: nothing, but the post-fill runs.
    for (bool zeroBorders : {true, false}) {
        auto* t = Make(200, 100, Atlas(256, 128, {0, 0, 60, 40}, zeroBorders ? Vector4{} : Vector4{10, 10, 10, 10}));
        if (!zeroBorders) t->SetType(SpriteType::Simple);
        r = Fill(t);
        EXPECT_TRUE(r.verts.empty());
        EXPECT_EQ(r.postFills, 1);
        // The offset counts the vertices present before the fill, here the placeholder, so it is 1
        // although nothing was added.
        EXPECT_EQ(r.postOffset, 1);
    }

    // No texture, or no record of that name: nothing and no post-fill.
    auto* noAtlas = Make(200, 100, nullptr);
    r = Fill(noAtlas);
    EXPECT_TRUE(r.verts.empty());
    EXPECT_EQ(r.postFills, 0);
    // Without sprite data the fill size falls back to 1; the missing record below checks the same
    // for the height.
    EXPECT_EQ(noAtlas->FillWidth(), 1);
    auto* noRecord = Make(200, 100, Atlas(256, 128, {0, 0, 60, 40}, {10, 10, 10, 10}));
    noRecord->SetSpriteName("missing");
    r = Fill(noRecord);
    EXPECT_EQ(r.postFills, 0);
    EXPECT_EQ(noRecord->FillHeight(), 1);
}

TEST_F(UiTest, InverseSlicedScalesBordersByPixelSizeButNotTheTextureCuts) {
    auto* s = Make(200, 100, Atlas(256, 128, {0, 0, 60, 40}, {10, 10, 10, 10}));
    // The border of 10 now counts as 20 in the cut positions while the sprite's half width stays
    // 30, so the drawn centre shrinks from 40 to 20.
    s->SetPixelSize(2);
    FillResult r = Fill(s);
    // X1 = 0 + (100 - (30 - 20)) = 90
    EXPECT_EQ(CutsX(r), (std::vector<float>{0, 90, 110, 200}));
    EXPECT_FLOAT_EQ(r.uvs[12].x, 10 / 256.0f);
}

struct ColourCase {
    const char* what;
    Color colour;
    float panelAlpha;
    bool premultiplied, linear;
    Color expected;  // channel / 255
};

TEST_F(UiTest, DrawingColourIsFinalAlphaPremultipliedLinearAndEightBit) {
    const ColourCase cases[] = {
        {"0.5 becomes 127/255", {0.5f, 1, 0, 1}, 1, false, false, {127 / 255.0f, 1, 0, 1}},
        {"final alpha through the panel", {1, 1, 1, 0.5f}, 0.5f, false, false, {1, 1, 1, 63 / 255.0f}},
        {"premultiplied", {1, 0.5f, 0.5f, 0.5f}, 1, true, false, {127 / 255.0f, 63 / 255.0f, 63 / 255.0f, 127 / 255.0f}},
        {"linear space: rgb converted, alpha not", {0.5f, 1, 0, 0.5f}, 1, false, true, {54 / 255.0f, 1, 0, 127 / 255.0f}},
        {"out of range clamps", {2, -1, 1, 1}, 1, false, false, {1, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        auto* panelObject = GameObject::Create("panel");
        panelObject->AddComponent<toolkit::Panel>()->alpha = c.panelAlpha;
        auto atlas = Atlas(256, 128, {0, 0, 60, 40}, {10, 10, 10, 10});
        atlas->premultipliedAlpha = c.premultiplied;
        auto* s = Make(200, 100, atlas);
        s->gameObject()->SetParent(panelObject);
        s->SetColor(c.colour);
        // The colour space is global, so each case sets it either way instead of inheriting the
        // previous one. The last case leaves it at Gamma.
        RenderSettings::colorSpace = c.linear ? ColorSpace::Linear : ColorSpace::Gamma;
        FillResult r = Fill(s);
        ASSERT_EQ(r.cols.size(), 36u);
        for (const Color& got : r.cols) EXPECT_EQ(got, c.expected) << c.what;
    }
}
