// Every field of every component type a template may name reads back as the JSON a template
// gives for it: the defaults docs/components.md shows are values the field takes, and a value
// a template sets is the value the field then holds.
#include <gtest/gtest.h>

#include "platform/engine/Assets.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/Engine.h"
#include "ui/TemplateTypes.h"

using brimble::engine::ComponentRegistry;
using brimble::engine::Engine;
using brimble::engine::FieldContext;
using brimble::engine::GameObject;
using brimble::engine::ObjectTemplate;
using brimble::engine::TemplateNode;
using nlohmann::json;

namespace {

class TemplateFieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        brimble::RegisterTemplateTypes();
    }
    void TearDown() override { Engine::Reset(); }
    ComponentRegistry& registry = ComponentRegistry::Instance();
};

}  // namespace

// A fresh component given its own defaults through the setters takes every one of them and
// still reads them back unchanged.
TEST_F(TemplateFieldsTest, EveryDefaultIsAValueItsFieldTakesAndReadsBackTheSame) {
    for (const std::string& type : registry.TypeNames()) {
        const auto defaults = registry.Defaults(type);
        const auto fields = registry.FieldNames(type);
        ASSERT_EQ(defaults.size(), fields.size()) << type << ": every field has a default";
        GameObject* object = GameObject::Create(type);
        object->SetActive(false);
        auto* component = registry.Create(*object, type);
        ASSERT_TRUE(component) << type;
        json given = json::object();
        for (const auto& [field, value] : defaults) given[field] = value;
        FieldContext ctx;
        ctx.root = ctx.object = object;
        EXPECT_EQ(registry.ApplyFields(*component, type, given, ctx), static_cast<int>(fields.size()))
            << type << " refused one of its own defaults: " << given.dump();
        for (const auto& [field, value] : defaults)
            EXPECT_EQ(registry.ReadFieldOf(*component, type, field), value) << type << "." << field;
        GameObject::DestroyImmediate(object);
    }
}

// A value set by a template is what the field reads back (a reader of the wrong member, or
// of the wrong form, shows here). The copy has children to refer to.
TEST_F(TemplateFieldsTest, ATemplatesValueReadsBack) {
    struct Case {
        const char* type;
        const char* field;
        const char* given;
        const char* reads;  // null: as given
    };
    const Case cases[] = {
        {"Widget", "width", "240", nullptr},
        {"Widget", "height", "60", nullptr},
        {"Label", "fontSize", "31", nullptr},
        {"Label", "text", R"("Hello")", nullptr},
        {"Label", "overflowMethod", "3", R"("ResizeHeight")"},
        {"Label", "color", "[0.5, 0.25, 0]", "[0.5, 0.25, 0, 1]"},
        {"Label", "alpha", "0.5", nullptr},
        {"SpriteWidget", "flip", R"("Both")", nullptr},
        {"SpriteWidget", "centerType", R"("Invisible")", nullptr},
        {"SpriteWidget", "pixelSize", "0.1", nullptr},
        {"Panel", "clipping", R"("SoftClip")", nullptr},
        {"Panel", "clipOffset", "[5, 6]", nullptr},
        {"Anchor", "side", R"("BottomRight")", nullptr},
        {"TableLayout", "sorting", "2", R"("Custom")"},
        {"ScrollingSprite", "Moving", "true", nullptr},
        {"WrapVerticalGrid", "CellHeight", "48", nullptr},
        {"PositionAdapter", "RootCamera", R"({"object": "Cam"})", nullptr},
        {"ScalableDialogItem", "Text", R"({"object": "Text"})", nullptr},
        {"Animator", "clips", R"([{"name": "open", "length": 0.5}])", nullptr},
        {"ComicSequence", "PageSequence", R"([{"animator": {"object": "Anim"}, "AnimationSequence": ["a", "b"]}])", nullptr},
        {"SkeletonAnimation", "skeleton", R"({"animations": {"Idle": {"duration": 1.5}}})",
         R"({"animations": {"Idle": {"duration": 1.5, "events": []}}, "events": {}})"},
    };
    for (const Case& c : cases) {
        json node = {{"name", "Root"},
                     {"active", false},
                     {"components", {{{"type", c.type}, {"fields", {{c.field, json::parse(c.given)}}}}}},
                     {"children",
                      {{{"name", "Cam"}, {"components", {{{"type", "Camera"}}}}},
                       {{"name", "Text"}, {"components", {{{"type", "Label"}}}}},
                       {{"name", "Anim"}, {"components", {{{"type", "Animator"}}}}}}}};
        auto tmpl = std::make_shared<ObjectTemplate>("T", TemplateNode::FromJson(node));
        GameObject* copy = tmpl->Instantiate();
        ASSERT_TRUE(copy && !copy->components().empty()) << c.type;
        EXPECT_EQ(registry.ReadFieldOf(*copy->components().front(), c.type, c.field),
                  json::parse(c.reads ? c.reads : c.given))
            << c.type << "." << c.field;
        GameObject::DestroyImmediate(copy);
    }
}
