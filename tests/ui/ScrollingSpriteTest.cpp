#include <gtest/gtest.h>

#include <vector>

#include "UiFixture.h"
#include "platform/engine/GameObject.h"
#include "ui/ScrollingSprite.h"

using namespace brimble;
using namespace brimble::engine;

namespace {

ScrollingSprite* Make(int w, int h, std::shared_ptr<SpriteSheet> atlas) {
    auto* s = GameObject::Create("scroll")->AddComponent<ScrollingSprite>();
    s->SetPivot(toolkit::Pivot::BottomLeft);
    s->SetDimensions(w, h);
    s->SetAtlas(std::move(atlas));
    s->SetSpriteName("s");
    return s;
}

}  // namespace

struct ScrollCase {
    const char* what;
    float speed, offset;
    std::vector<float> xs;  // vertex x of each quad: left, right
    std::vector<float> us;  // u at the quad's left and right
};

TEST_F(UiTest, ScrollingSpriteSplitsItsQuadsAtTheOffset) {
    // Rectangle 0 to 200 wide, 0 to 50 high; the sprite is the whole texture (u 0 to 1).
    const ScrollCase cases[] = {
        {"positive speed, offset 0: one quad, whole texture", 150, 0, {0, 200}, {0, 1}},
        {"positive speed, offset 0.25", 150, 0.25f, {0, 150, 149, 200}, {0.25f, 1, 0, 0.25f}},
        {"negative speed, offset 0: a zero-width quad, then all of it", -150, 0, {0, 0, -1, 200}, {1, 1, 0, 1}},
        {"negative speed, offset 0.25: t = 0.75", -150, 0.25f, {0, 50, 49, 200}, {0.75f, 1, 0, 0.75f}},
    };
    for (const auto& c : cases) {
        auto* s = Make(200, 50, Atlas(64, 32, {0, 0, 64, 32}));
        s->MoveSpeed = c.speed;
        s->SetUvOffset(c.offset);
        int postFills = 0;
        s->onPostFill = [&](auto*, int, auto&, auto&, auto&) { ++postFills; };
        std::vector<Vector3> verts;
        std::vector<Vector2> uvs;
        std::vector<Color> cols;
        s->OnFill(verts, uvs, cols);
        ASSERT_EQ(verts.size(), c.xs.size() * 2) << c.what;
        EXPECT_EQ(cols.size(), verts.size()) << c.what;
        for (std::size_t q = 0; q < verts.size() / 4; ++q) {
            const std::size_t v = q * 4;
            EXPECT_FLOAT_EQ(verts[v].x, c.xs[q * 2]) << c.what << " quad " << q;          // bottom-left
            EXPECT_FLOAT_EQ(verts[v + 1].y, 50) << c.what;                                // top-left
            EXPECT_FLOAT_EQ(verts[v + 2].x, c.xs[q * 2 + 1]) << c.what << " quad " << q;  // top-right
            EXPECT_FLOAT_EQ(uvs[v].x, c.us[q * 2]) << c.what << " quad " << q;
            EXPECT_FLOAT_EQ(uvs[v + 3].x, c.us[q * 2 + 1]) << c.what << " quad " << q;
            EXPECT_FLOAT_EQ(uvs[v].y, 0);
            EXPECT_FLOAT_EQ(uvs[v + 1].y, 1);
        }
        EXPECT_EQ(postFills, 0) << c.what;  // the scrolling fill never runs it
    }
}

TEST_F(UiTest, ScrollingSpriteOverlapFollowsPixelSizeAndOffsetScale) {
    auto* s = Make(200, 50, Atlas(64, 32, {0, 0, 64, 32}));
    s->SetUvOffset(0.25f);
    s->SetPixelSize(2);
    s->OffsetScale = 1.5f;
    std::vector<Vector3> verts;
    std::vector<Vector2> uvs;
    std::vector<Color> cols;
    s->OnFill(verts, uvs, cols);
    ASSERT_EQ(verts.size(), 8u);
    EXPECT_FLOAT_EQ(verts[4].x, 147);  // 150 - 2 x 1.5

    // No texture or record: nothing.
    s->SetSpriteName("missing");
    verts.clear();
    s->OnFill(verts, uvs, cols);
    EXPECT_TRUE(verts.empty());
}

TEST_F(UiTest, ScrollingSpriteOffsetGrowsPerFrameAndRestartsPastOne) {
    auto* s = Make(300, 50, Atlas(64, 32, {0, 0, 64, 32}));
    engine().StepFrames(1, 0.02f);  // started, filled
    // Stopped: nothing moves and the widget is not marked changed.
    engine().StepFrames(3, 0.02f);
    EXPECT_FLOAT_EQ(s->uvOffset(), 0);

    s->SetMoving(true);
    engine().StepFrames(10, 0.02f);  // 150 x 0.02 / 300 = 0.01 a frame
    EXPECT_NEAR(s->uvOffset(), 0.10f, 1e-5f);
    EXPECT_FALSE(s->changed());  // refilled at the end of each frame

    // Negative speed advances the same way (|speed|).
    s->MoveSpeed = -150;
    s->Advance(0.02f);
    EXPECT_NEAR(s->uvOffset(), 0.11f, 1e-5f);
    EXPECT_TRUE(s->changed());

    // Past 1 it is 0 in the same frame, the excess dropped.
    s->SetUvOffset(0.995f);
    s->Advance(0.02f);
    EXPECT_EQ(s->uvOffset(), 0);
    s->SetUvOffset(0.75f);
    s->Advance(0.5f);                // + 0.25
    EXPECT_EQ(s->uvOffset(), 1.0f);  // exactly 1 is not past it

    // Speed 0 while moving: the offset stays and nothing is marked.
    s->UpdateGeometry();
    s->MoveSpeed = 0;
    s->SetUvOffset(0.5f);
    s->Advance(0.02f);
    EXPECT_EQ(s->uvOffset(), 0.5f);
    EXPECT_FALSE(s->changed());

    // Stopping keeps the value.
    s->MoveSpeed = 150;
    s->SetMoving(false);
    engine().StepFrames(5, 0.02f);
    EXPECT_EQ(s->uvOffset(), 0.5f);
}
