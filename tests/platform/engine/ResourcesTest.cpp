/*
 * Writes a small Resources folder into a temporary content root and loads textures, audio clips,
 * templates and sprites from it by paths without extensions. The fixture points the shared Paths
 * and Resources state at that folder before a test and restores the former root afterwards,
 * clearing the cache both times. The tests then compare pointers to tell a kept object from a new
 * one, count log lines to tell a silent miss from a warned one, and check what unloading drops.
 */
#include "platform/engine/Resources.h"

#include <gtest/gtest.h>

#include "AssetFixtures.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Paths.h"

using namespace brimble::engine;
using namespace brimble::testing;  // the asset fixtures

namespace {

class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        m_oldContent = Paths::ContentRoot();
        Paths::SetContentRoot(content.path().string());
        // Cleared once the root has moved, so nothing loaded under the former root can answer a
        // load here.
        Resources::Clear();
        auto res = content / "Resources";
        brimble::testing::WriteFile(res / "UI/logo.png", Png(300, 150));
        brimble::testing::WriteFile(res / "UI/broken.png", Text("not an image"));
        // 16000 / 8000 = 2.0, the clip length that the first test expects.
        brimble::testing::WriteFile(res / "Sound/bgm_login.wav", Wav(1, 8000, 16000));
        brimble::testing::WriteFile(res / "Sound/theme.ogg", Text("OggS"));
        brimble::testing::WriteText(res / "Prefabs/Tip.json",
                                    R"({"name": "Tip", "children": [{"name": "Text", "layer": "UI"}]})");
    }
    void TearDown() override {
        Resources::Clear();
        Paths::SetContentRoot(m_oldContent);
        Engine::Reset();
    }

    TempDir content;

private:
    std::string m_oldContent;
};

}  // namespace

TEST_F(ResourcesTest, LoadsEachKindByPathWithoutExtension) {
    auto logo = Resources::LoadTexture("UI/logo");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->name(), "logo");
    EXPECT_EQ(logo->width, 300);
    EXPECT_EQ(logo->height, 150);
    EXPECT_EQ(Resources::LoadTexture("UI/logo"), logo);  // kept: the same object again

    auto clip = Resources::LoadAudioClip("Sound/bgm_login");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->name(), "bgm_login");  // the last part of the path
    EXPECT_FLOAT_EQ(clip->length, 2.0f);
    auto ogg = Resources::LoadAudioClip("Sound/theme");
    ASSERT_TRUE(ogg);
    EXPECT_EQ(ogg->format, "ogg");

    auto tip = Resources::LoadTemplate("Prefabs/Tip");
    ASSERT_TRUE(tip);
    GameObject* copy = tip->Instantiate();
    ASSERT_TRUE(copy);
    // The prefab gives the layer by its name, "UI"; the instance reports it as number 5.
    EXPECT_EQ(copy->FindChild("Text")->layer(), 5);
}

TEST_F(ResourcesTest, SpriteCoversTheWholeTextureAndIsNewEachTime) {
    auto a = Resources::LoadSprite("UI/logo");
    auto b = Resources::LoadSprite("UI/logo");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    // Only the sprite is new: both point at the one cached texture.
    EXPECT_EQ(a->texture, b->texture);
    EXPECT_EQ(a->rect, (Rect{0, 0, 300, 150}));
    EXPECT_EQ(a->pivot, (Vector2{0.5f, 0.5f}));
}

TEST_F(ResourcesTest, MissingIsSilentUnsafeAndBrokenAreWarned) {
    struct Case {
        const char* path;
        AssetKind kind;
        bool warned;
    } cases[] = {
        {"UI/nothing", AssetKind::Texture, false},
        {"UI/logo", AssetKind::AudioClip, false},  // exists, but as another kind
        {"../Resources/UI/logo", AssetKind::Texture, true},
        {"UI/../../secret", AssetKind::Texture, true},
        {"/etc/passwd", AssetKind::Texture, true},
        {"", AssetKind::Texture, true},
        {"UI/broken", AssetKind::Texture, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        LogRecorder log;
        EXPECT_FALSE(Resources::Load(c.path, c.kind));
        EXPECT_EQ(log.lines.size(), c.warned ? 1u : 0u);
    }
}

TEST_F(ResourcesTest, UnloadUnusedAssetsDropsOnlyWhatNobodyHolds) {
    auto held = Resources::LoadTexture("UI/logo");
    // The returned pointer is dropped at once, so this clip is the one asset without a holder and
    // the count below is 1.
    Resources::LoadAudioClip("Sound/bgm_login");
    EXPECT_EQ(Resources::UnloadUnusedAssets(), 1);
    // `held` is still alive, so a reloaded texture would have another address; equality means it
    // stayed in the cache.
    EXPECT_EQ(Resources::LoadTexture("UI/logo"), held);
}
