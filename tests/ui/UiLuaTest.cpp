/*
 * Writes a small asset bundle to a temporary directory, instantiates its one template and checks
 * the result, first from C++ and then from Lua. Both tests register the toolkit and ui types
 * before anything else, because the template names its components only by their registry names.
 * The same instantiated objects are reached by child name in C++ and through the global root and
 * GameObject.Find in scripts. The fixture's log capture turns an unexpected warning into a test
 * failure.
 */
#include "ui/UiLua.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../platform/engine/AssetFixtures.h"
#include "UiFixture.h"
#include "framework/FrameworkLua.h"
#include "platform/bundlewriter/BundleWriter.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/script/LuaError.h"
#include "platform/script/LuaState.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/ScrollView.h"
#include "platform/toolkit/ToolkitTypes.h"
#include "ui/InverseSlicedSprite.h"
#include "ui/PositionAdapter.h"
#include "ui/ScalableDialogItem.h"
#include "ui/ScrollingSprite.h"
#include "ui/UiTypes.h"
#include "ui/WrapVerticalGrid.h"

using namespace brimble;
using namespace brimble::engine;
using brimble::testing::Png;
using brimble::testing::TempDir;
using nlohmann::json;

namespace {

// A bundle whose atlas takes its sprite records from a JSON file of its source, and a
// template that puts every component on an object by its registry name.
std::shared_ptr<AssetBundle> ListBundle(const TempDir& dir) {
    BundleSource source;
    // The atlas is 128 x 64 so that both records below fit: the frame covers x 0 to 60 and the sky
    // x 64 to 128.
    source.files["atlas.png"] = Png(128, 64);
    source.files["atlas.sprites.json"] = [] {
        std::string text = R"([{"name": "frame", "rect": [0, 0, 60, 40], "border": [10, 10, 10, 10]},
                                {"name": "sky", "rect": [64, 0, 64, 32]}])";
        return std::vector<uint8_t>(text.begin(), text.end());
    }();
    // Object references such as Bubble/BG are paths that start below the template's root, not
    // below the component that holds them.
    source.description = json::parse(R"({"assets": [
      {"name": "atlas", "kind": "spritesheet", "file": "atlas.png", "sprites": "atlas.sprites.json",
       "premultipliedAlpha": true},
      {"name": "List", "kind": "template", "template": {"name": "List", "children": [
        {"name": "Camera", "components": [{"type": "Camera", "fields": {"orthographicSize": 360, "pixelWidth": 1280,
                                                                          "pixelHeight": 720}}]},
        {"name": "View", "components": [
          {"type": "Panel", "fields": {"baseClipRegion": [0, 0, 480, 360], "clipping": "SoftClip"}},
          {"type": "ScrollView", "fields": {"movement": "Vertical", "restrictWithinPanel": false}}],
         "children": [{"name": "Grid",
           "components": [{"type": "WrapVerticalGrid", "fields": {"CellHeight": 100, "ColumnLimit": 1, "NeedRow": 3,
                                                                 "MaxRow": 9}}],
           "children": [{"name": "a"}, {"name": "b"}, {"name": "c"}]}]},
        {"name": "Frame", "components": [{"type": "InverseSlicedSprite",
            "fields": {"atlas": {"sheet": "atlas"}, "spriteName": "frame", "type": "Sliced", "width": 200,
                       "height": 100, "flip": "Horizontally", "centerType": "Invisible"}}]},
        {"name": "Sky", "components": [{"type": "ScrollingSprite",
            "fields": {"atlas": {"sheet": "atlas"}, "spriteName": "sky", "MoveSpeed": -30, "Moving": true}}]},
        {"name": "Corner", "components": [{"type": "PositionAdapter",
            "fields": {"HorizontalConstraint": "Right", "HorizontalDistance": 20, "RootCamera": {"object": "Camera"}}}]},
        {"name": "Bubble", "components": [{"type": "ScalableDialogItem",
            "fields": {"BG": {"object": "Bubble/BG"}, "Text": {"object": "Bubble/Text"}, "MaxWidth": 150,
                       "SizeGap": [8, 12]}}],
         "children": [{"name": "BG", "components": [{"type": "SpriteWidget"}]},
                      {"name": "Text", "components": [{"type": "Label"}]}]}
      ]}}]})");
    // The bundle goes through a real file, so the writer and the loader are exercised together.
    // The caller owns the directory it lies in.
    const std::string file = (dir.path() / "list.bnd").string();
    WriteBundle(source, file);
    return AssetBundle::LoadFromFile(file);
}

}  // namespace

// Checks one component after another for values that the template's JSON set, covering plain
// numbers, enum names, sheet references, object references and vectors.
TEST_F(UiTest, TemplatesPutTheComponentsOnObjectsByName) {
    toolkit::ToolkitTypes::Register();
    UiTypes::Register();
    TempDir dir;
    auto bundle = ListBundle(dir);
    ASSERT_NE(bundle, nullptr);
    auto tmpl = bundle->LoadAsset<ObjectTemplate>("List");
    ASSERT_NE(tmpl, nullptr);
    GameObject* root = tmpl->Instantiate();
    ASSERT_NE(root, nullptr);
    for (const auto& line : logLines) ADD_FAILURE() << line;  // every field was known and well formed

    auto* grid = root->FindChild("View")->FindChild("Grid")->GetComponent<WrapVerticalGrid>();
    ASSERT_NE(grid, nullptr);
    // The grid tests show rows 120 apart when nothing sets the height, so 100 shows that the
    // template's value arrived.
    EXPECT_EQ(grid->CellHeight, 100);
    EXPECT_EQ(grid->MaxRow, 9);
    auto* frame = root->FindChild("Frame")->GetComponent<InverseSlicedSprite>();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->atlas(), nullptr);
    EXPECT_TRUE(frame->atlas()->premultipliedAlpha);
    // The record's width less its left and right borders: 60 - 10 - 10 = 40.
    EXPECT_EQ(frame->FillWidth(), 40);  // the record came from the records file
    EXPECT_EQ(frame->flip(), toolkit::Flip::Horizontally);
    frame->UpdateGeometry();
    // 32 vertices are eight quads of four: the nine patches of a sliced sprite without the centre,
    // which centerType Invisible leaves out.
    EXPECT_EQ(frame->geometry().verts.size(), 32u);
    auto* sky = root->FindChild("Sky")->GetComponent<ScrollingSprite>();
    EXPECT_TRUE(sky->Moving());
    EXPECT_EQ(sky->MoveSpeed, -30);
    auto* corner = root->FindChild("Corner")->GetComponent<PositionAdapter>();
    // Comparing pointers proves that the reference was resolved to the camera of this very
    // instance, not merely to some camera.
    EXPECT_EQ(corner->RootCamera.Get(), root->FindChild("Camera")->GetComponent<Camera>());
    EXPECT_EQ(corner->HorizontalConstraint, PositionAdapter::HorizontalSide::Right);
    auto* bubble = root->FindChild("Bubble")->GetComponent<ScalableDialogItem>();
    ASSERT_NE(bubble->Text.Get(), nullptr);
    EXPECT_EQ(bubble->SizeGap, (Vector2{8, 12}));

    // A component that names a missing object is a warning naming the field.
    ComponentRegistry::Instance().ApplyFields(*bubble, "ScalableDialogItem",
                                              json::parse(R"({"Text": {"object": "Camera"}})"),
                                              FieldContext{root, root->FindChild("Bubble"), nullptr, false, "List"});
    // Camera does exist under the root, but it carries only a Camera component and so offers
    // nothing the Text field can hold. The assertion comes first because back() needs a line to
    // return.
    ASSERT_FALSE(logLines.empty());
    EXPECT_NE(logLines.back().find("Text"), std::string::npos) << logLines.back();
}

// Runs the Lua test script against the instantiated template, then checks from C++ what happens
// when a script callback raises.
TEST_F(UiTest, ScriptsDriveTheComponentsThroughTheirFaces) {
    toolkit::ToolkitTypes::Register();
    UiTypes::Register();
    TempDir dir;
    auto bundle = ListBundle(dir);
    GameObject* root = bundle->LoadAsset<ObjectTemplate>("List")->Instantiate();
    // One frame runs Start, in which the grid collects its cells and lays them out; the scripts
    // below rely on that.
    engine().StepFrames(1, 0.02f);

    script::LuaState lua(script::LuaState::Options{
        {BRIMBLE_SOURCE_DIR "/tests/ui/lua", BRIMBLE_SOURCE_DIR "/tests/platform/script/lua"}, {}, {}, false});
    // The bindings and the root global must be in place before DoFile, since the script uses them
    // as soon as it runs.
    BindFramework(lua);
    BindUi(lua);
    lua.SetGlobal("root", root);
    try {
        lua.DoFile("UiTest");
    } catch (const std::exception& e) {
        // A failed check in the script arrives as an exception. Recording it as a non-fatal
        // failure keeps its message and lets the callback checks below still run.
        ADD_FAILURE() << e.what();
    }

    // A raising OnItemUpdate is logged through the guarded script call: the cells after the
    // raising one are still updated, nothing comes back to whoever moved the scroll view, and
    // the grid keeps working.
    auto* view = root->FindChild("View")->GetComponent<toolkit::ScrollView>();
    // The callback raises for wrap index 0, which is cell a, before it can append the name. The
    // remaining cells b and c are appended, so SeenCells gives "b c".
    lua.DoString(R"(
        seen = {}
        WrapVerticalGrid.Get(GameObject.Find('Grid')).OnItemUpdate = function(go, w, r)
            if w == 0 then error('cell broke') end
            seen[#seen + 1] = go.name
        end
        function SeenCells() return table.concat(seen, ' ') end)");
    {
        // The recorder lives only in this block, so it covers just the one ForceUpdateItems call.
        // Both the script's message and the callback's name must appear in the log.
        brimble::testing::LogRecorder log;
        EXPECT_NO_THROW(lua.DoString("WrapVerticalGrid.Get(GameObject.Find('Grid')):ForceUpdateItems()"));
        EXPECT_TRUE(log.Contains("cell broke"));
        EXPECT_TRUE(log.Contains("OnItemUpdate"));
    }
    EXPECT_EQ(lua.Call<std::string>("SeenCells"), "b c");
    // The raising callback is still installed here. The drag reaches the grid through the panel's
    // clip-move handler, and no script error may surface in the caller of Drag.
    EXPECT_NO_THROW(view->Drag({0, 1000}));
    // With the callback set to nil the grid must accept a further drag without one.
    lua.DoString("WrapVerticalGrid.Get(GameObject.Find('Grid')).OnItemUpdate = nil");
    EXPECT_NO_THROW(view->Drag({0, 1}));
}
