/*
 * Builds object trees from JSON templates and checks what lands in their components. Each test
 * starts from a reset engine with two component types registered by name; a JSON text is parsed
 * into a template, and Instantiate turns that into live objects whose fields are filled through
 * the registry. Faults are met in two ways: an unknown type or a bad field value costs a warning
 * and the rest is still built, while a malformed tree throws as it is parsed. Other tests read
 * single values directly, or take a template and its sprites from a bundle written on the spot.
 */
#include "platform/engine/ComponentRegistry.h"

#include <gtest/gtest.h>

#include "AssetFixtures.h"
#include "platform/bundlewriter/BundleWriter.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/Engine.h"

using namespace brimble::engine;
using namespace brimble::testing;  // the asset fixtures
using nlohmann::json;

namespace {

// Templates store the number, so the order matters: 2 in the JSON has to come out as Right.
enum class Align { Left, Centre, Right };

// A widget-like component: fields of several kinds, and what it saw when it woke.
class TestLabel : public Component {
public:
    std::string text;
    int fontSize = 0;
    Color color;
    Align align = Align::Left;
    Vector2 size;
    GameObject* target = nullptr;
    std::shared_ptr<Sprite> background;
    std::vector<int> steps;
    // Holds twice the number in the template, because the registered setter doubles it and the
    // getter halves it. 5 in the JSON is stored as 10; a plain copy would leave 5, so the value
    // shows that the setter ran.
    float width = 0;
    // Starts as a text no template uses, so a component that never woke can be told from one that
    // woke before its fields were set, which would have copied an empty text.
    std::string textAtAwake = "<not awake>";
    int awakeCount = 0;

protected:
    void Awake() override {
        textAtAwake = text;
        ++awakeCount;
    }
};

// Has no fields, so it serves for template entries that carry just a type, or a type and the
// enabled flag.
class TestMarker : public Component {};

class ComponentRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        auto& registry = ComponentRegistry::Instance();
        // The names given here are the ones a template uses under "fields". A name outside this
        // list, such as bogus further down, is reported as unknown.
        registry.Register<TestLabel>("TestLabel")
            .Field("text", &TestLabel::text)
            .Field("fontSize", &TestLabel::fontSize)
            .Field("color", &TestLabel::color)
            .Field("align", &TestLabel::align)
            .Field("size", &TestLabel::size)
            .Field("target", &TestLabel::target)
            .Field("background", &TestLabel::background)
            .Field("steps", &TestLabel::steps)
            .Property<float>(
                "width", [](TestLabel& l, float w) { l.width = w * 2; }, [](const TestLabel& l) { return l.width / 2; });
        registry.Register<TestMarker>("TestMarker");
    }
    void TearDown() override {
        // The registry is one shared instance that outlives the test, and SetUp registers both
        // names again for the next one, so they are taken out here.
        ComponentRegistry::Instance().Unregister("TestLabel");
        ComponentRegistry::Instance().Unregister("TestMarker");
        Engine::Reset();
    }

    // T is the template's own name, apart from the name of the root object in the JSON. Warnings
    // quote both, as in "on P (template T)". A text that is not valid JSON, or not a valid tree,
    // throws here.
    static std::shared_ptr<ObjectTemplate> Template(const char* text) {
        return std::make_shared<ObjectTemplate>("T", TemplateNode::FromJson(json::parse(text)));
    }
};

}  // namespace

TEST_F(ComponentRegistryTest, InstantiateBuildsTreeComponentsAndFieldsBeforeAwake) {
    // The target path starts below Panel and leads to an object that comes later in the JSON, so
    // the reference can only be resolved once the children exist as well.
    auto tmpl = Template(R"({
      "name": "Panel", "layer": "UI", "position": [1, 2, 3], "scale": [2, 2, 1],
      "components": [{"type": "TestLabel", "fields": {
          "text": "Hello", "fontSize": 24, "color": [1, 0, 0], "align": 2, "size": [100, 40],
          "target": {"object": "Body/Button"}, "steps": [1, 2, 3], "width": 5}}],
      "children": [
        {"name": "Body", "children": [{"name": "Button", "rotation": [0, 0, 90],
                                       "components": [{"type": "TestMarker", "enabled": false}]}]},
        {"name": "Hidden", "active": false, "components": [{"type": "TestLabel", "fields": {"text": "later"}}]}
      ]})");
    GameObject* copy = tmpl->Instantiate();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), "Panel");
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_TRUE(copy->activeSelf());
    // The layer was given by name; "UI" is layer 5.
    EXPECT_EQ(copy->layer(), 5);
    EXPECT_EQ(copy->transform().localPosition(), (Vector3{1, 2, 3}));
    EXPECT_EQ(copy->transform().localScale(), (Vector3{2, 2, 1}));

    auto* label = copy->GetComponent<TestLabel>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textAtAwake, "Hello");  // fields were set before the component woke
    EXPECT_EQ(label->awakeCount, 1);
    EXPECT_EQ(label->fontSize, 24);
    // The template gives three numbers for the colour, and alpha is filled in as 1.
    EXPECT_EQ(label->color, (Color{1, 0, 0, 1}));
    EXPECT_EQ(label->align, Align::Right);
    EXPECT_EQ(label->size, (Vector2{100, 40}));
    EXPECT_EQ(label->steps, (std::vector<int>{1, 2, 3}));
    EXPECT_FLOAT_EQ(label->width, 10);

    GameObject* button = copy->FindChild("Body")->FindChild("Button");
    ASSERT_TRUE(button);
    EXPECT_EQ(label->target, button);  // a reference to an object of the same copy
    // The template's rotation is in degrees about x, y and z. A turn of 90 about z gives a
    // quaternion z of sin 45, about 0.7071.
    EXPECT_NEAR(button->transform().localRotation().z, Quaternion::Euler(0, 0, 90).z, 1e-6);
    auto* marker = button->GetComponent<TestMarker>();
    ASSERT_TRUE(marker);
    EXPECT_FALSE(marker->enabled());

    GameObject* hidden = copy->FindChild("Hidden");
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->activeSelf());
    // Fields are filled on inactive objects too; only Awake is put off.
    EXPECT_EQ(hidden->GetComponent<TestLabel>()->text, "later");
    EXPECT_EQ(hidden->GetComponent<TestLabel>()->awakeCount, 0);  // inactive: not woken yet

    // Each call makes a new copy; a parent may be given.
    GameObject* second = tmpl->Instantiate(button);
    EXPECT_NE(second, copy);
    EXPECT_EQ(second->parent(), button);
}

TEST_F(ComponentRegistryTest, InactiveRootStaysAsleepUntilActivated) {
    auto tmpl =
        Template(R"({"name": "P", "active": false, "components": [{"type": "TestLabel", "fields": {"text": "x"}}]})");
    GameObject* copy = tmpl->Instantiate();
    auto* label = copy->GetComponent<TestLabel>();
    EXPECT_EQ(label->awakeCount, 0);
    // The count goes from 0 to 1 here, and Awake already finds "x", so the field was set by
    // Instantiate and kept while the object slept.
    copy->SetActive(true);
    EXPECT_EQ(label->awakeCount, 1);
    EXPECT_EQ(label->textAtAwake, "x");
}

TEST_F(ComponentRegistryTest, UnknownTypesFieldsAndBadValuesAreSkippedWithWarnings) {
    auto tmpl = Template(R"({"name": "P", "components": [
        {"type": "NoSuchWidget", "fields": {"a": 1}},
        {"type": "TestLabel", "fields": {"text": 42, "fontSize": 12, "bogus": true, "color": [1, 2],
                                          "target": {"object": "Nowhere"}, "align": 1.5,
                                          "background": {"sheet": "s", "sprite": "x"}}},
        {"type": "TestMarker"}]})");
    LogRecorder log;
    GameObject* copy = tmpl->Instantiate();
    ASSERT_TRUE(copy);
    auto* label = copy->GetComponent<TestLabel>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->fontSize, 12);  // the good field still lands
    // The number 42 is refused, not turned into a text, so the member keeps its default.
    EXPECT_EQ(label->text, "");
    EXPECT_EQ(label->target, nullptr);
    // The marker is listed after both faulty entries, so its presence shows that a fault does not
    // end the list.
    EXPECT_TRUE(copy->GetComponent<TestMarker>());
    for (const char* expected :
         {"unknown component type NoSuchWidget", "unknown field bogus of TestLabel",
          "field text of TestLabel on P (template T) skipped: expected a text, got a number", "field color",
          "no object at path \"Nowhere\"", "field align", "no sprite \"x\" in sheet \"s\""})
        EXPECT_TRUE(log.Contains(expected)) << expected;
    // One line for each fault: the unknown type, then text, bogus, color, target, align and
    // background. A higher count would mean that a fault was reported twice or that a good entry
    // such as fontSize was reported too.
    EXPECT_EQ(log.lines.size(), 7u);
}

// A number converts to int when nothing is lost: 7.0 gives 7, but 7.5 has a fraction and
// 3000000000 is above the int maximum of 2147483647, so both throw. Kinds are not mixed: 1 is no
// bool and "7" is no int.
TEST_F(ComponentRegistryTest, ReadersConvertOrRefuse) {
    FieldContext ctx;
    struct Case {
        const char* json;
        // Accepted cases check the value inside their own lambda; refused ones drop the result,
        // since only the FieldError counts.
        std::function<void(const FieldValue&)> read;
        bool ok;
    } cases[] = {
        {"true", [&](const FieldValue& v) { EXPECT_TRUE(ReadField<bool>(v, ctx)); }, true},
        {"1", [&](const FieldValue& v) { ReadField<bool>(v, ctx); }, false},
        {"7", [&](const FieldValue& v) { EXPECT_EQ(ReadField<int>(v, ctx), 7); }, true},
        {"7.0", [&](const FieldValue& v) { EXPECT_EQ(ReadField<int>(v, ctx), 7); }, true},
        {"7.5", [&](const FieldValue& v) { ReadField<int>(v, ctx); }, false},
        {"3000000000", [&](const FieldValue& v) { ReadField<int>(v, ctx); }, false},
        {"\"7\"", [&](const FieldValue& v) { ReadField<int>(v, ctx); }, false},
        {"2.5", [&](const FieldValue& v) { EXPECT_FLOAT_EQ(ReadField<float>(v, ctx), 2.5f); }, true},
        {"[1,2,3]",
         [&](const FieldValue& v) {
             EXPECT_EQ(ReadField<Vector3>(v, ctx), (Vector3{1, 2, 3}));
         },
         true},
        {"[1,2]", [&](const FieldValue& v) { ReadField<Vector3>(v, ctx); }, false},
        {"[1,\"2\",3]", [&](const FieldValue& v) { ReadField<Vector3>(v, ctx); }, false},
        {"[0.1,0.2,0.3,0.4]", [&](const FieldValue& v) { EXPECT_FLOAT_EQ(ReadField<Color>(v, ctx).a, 0.4f); }, true},
        {"[0,0,0,1]", [&](const FieldValue& v) { EXPECT_EQ(ReadField<Quaternion>(v, ctx), Quaternion{}); }, true},
        {"null", [&](const FieldValue& v) { EXPECT_EQ(ReadField<GameObject*>(v, ctx), nullptr); }, true},
        {"\"Child\"", [&](const FieldValue& v) { ReadField<GameObject*>(v, ctx); }, false},
        {"null", [&](const FieldValue& v) { EXPECT_EQ(ReadField<std::shared_ptr<Sprite>>(v, ctx), nullptr); }, true},
        {"{\"sprite\": \"x\"}", [&](const FieldValue& v) { ReadField<std::shared_ptr<Sprite>>(v, ctx); }, false},
        {"[\"a\",\"b\"]", [&](const FieldValue& v) { EXPECT_EQ(ReadField<std::vector<std::string>>(v, ctx).size(), 2u); },
         true},
        {"[\"a\",2]", [&](const FieldValue& v) { ReadField<std::vector<std::string>>(v, ctx); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        FieldValue v = json::parse(c.json);
        if (c.ok)
            EXPECT_NO_THROW(c.read(v));
        else
            EXPECT_THROW(c.read(v), FieldError);
    }
}

TEST_F(ComponentRegistryTest, TemplateFromBundleResolvesItsSpritesThere) {
    TempDir dir;
    BundleSource source;
    source.description = json::parse(R"({"assets": [
        {"name": "atlas", "kind": "spritesheet", "file": "atlas.png",
         "sprites": [{"name": "bg", "rect": [0, 0, 16, 16], "border": [2, 2, 2, 2]}]},
        {"name": "Panel", "kind": "template", "template": {"name": "Panel", "components": [
            {"type": "TestLabel", "fields": {"background": {"sheet": "atlas", "sprite": "bg"}}}]}}]})");
    // The key matches the "file" member of the atlas entry, and 32 by 32 pixels leave room for the
    // sprite's 16 by 16 rect.
    source.files["atlas.png"] = Png(32, 32);
    ASSERT_NO_THROW(WriteBundle(source, dir / "ui.bnd"));
    auto bundle = AssetBundle::LoadFromFile((dir / "ui.bnd").string());
    ASSERT_TRUE(bundle);
    GameObject* copy = bundle->LoadAsset<ObjectTemplate>("Panel")->Instantiate();
    auto* label = copy->GetComponent<TestLabel>();
    ASSERT_TRUE(label->background);
    // Compares pointers, so the label must hold the very sprite object the bundle hands out, not
    // an equal copy of it.
    EXPECT_EQ(label->background, bundle->LoadSprites("atlas").at(0));
    EXPECT_EQ(label->background->border, (Vector4{2, 2, 2, 2}));
}

TEST_F(ComponentRegistryTest, TemplateParserNamesTheFaultyMember) {
    // The expected text is looked for anywhere in the message. Indices count from 0: in the last
    // case child b is accepted, so the fault in c is reported under children[1].
    struct Case {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"([])", "template: expected an object"},
        {R"({"active": true})", "name: missing"},
        {R"({"name": "a", "layer": "Nope"})", "layer: unknown layer name \"Nope\""},
        {R"({"name": "a", "layer": 40})", "layer: expected a layer name or a number"},
        {R"({"name": "a", "position": [1, 2]})", "position: expected an array of 3"},
        {R"({"name": "a", "components": [{"fields": {}}]})", "components[0].type: missing"},
        {R"({"name": "a", "components": [{"type": "X", "fields": []}]})", "components[0].fields: expected an object"},
        {R"({"name": "a", "children": [{"name": "b"}, {"name": "c", "kids": []}]})", "children[1].kids: unknown member"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            TemplateNode::FromJson(json::parse(c.json));
            // Reached only if nothing was thrown. An exception of a type other than runtime_error
            // is not caught below and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    // Nesting is bounded, so a hostile file cannot exhaust the stack.
    json deep = {{"name", "leaf"}};
    // Each turn wraps the tree so far in a new parent, which puts the leaf under 200 others.
    // json::array is spelled out so that the one child stays inside an array.
    for (int i = 0; i < 200; ++i) deep = {{"name", "n"}, {"children", json::array({deep})}};
    EXPECT_THROW(TemplateNode::FromJson(deep), std::runtime_error);
}
