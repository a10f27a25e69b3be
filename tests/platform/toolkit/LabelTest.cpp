/*
 * Checks how labels size and wrap their text, how text is measured in terminal columns, how a
 * panel reports and places its clip region, and how both kinds of component are built from
 * template fields. Label tests use a fixed-pitch font, so every expected size can be worked out by
 * hand from glyph counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolkitFixture.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/TextMetrics.h"
#include "platform/toolkit/ToolkitTypes.h"

using namespace brimble::engine;
using namespace brimble::toolkit;

namespace {

// One label setup with the size and line breaks it must end up with. The height always starts at
// 100, so an expected 100 means the label kept it.
struct SizeCase {
    const char* text;
    Overflow overflow;
    int width;  // set before the text
    int expectedWidth, expectedHeight;
    std::vector<std::string> lines;
};

// Fixed-pitch metrics at font size 20: narrow glyphs 10 wide, wide glyphs 20, lines 20 high.
const SizeCase kSizes[] = {
    {"Retry", Overflow::ResizeFreely, 100, 50, 20, {"Retry"}},
    {"重试", Overflow::ResizeFreely, 100, 40, 20, {"重试"}},
    {"ab\nabcd", Overflow::ResizeFreely, 100, 40, 40, {"ab", "abcd"}},
    {"hello world", Overflow::ResizeHeight, 60, 60, 40, {"hello", "world"}},
    {"hello world", Overflow::ResizeHeight, 50, 50, 40, {"hello", "world"}},  // the overflowing glyph is the space
    {"abcdefgh", Overflow::ResizeHeight, 30, 30, 60, {"abc", "def", "gh"}},
    {"磁盘空间不足", Overflow::ResizeHeight, 50, 50, 60, {"磁盘", "空间", "不足"}},
    {"hello world", Overflow::ClampContent, 60, 60, 100, {"hello", "world"}},
};

}  // namespace

TEST_F(ToolkitTest, LabelSizesItselfByOverflow) {
    for (const auto& c : kSizes) {
        auto* go = GameObject::Create("label");
        auto* label = go->AddComponent<Label>();
        label->SetFont(Font::FixedPitch());
        // Width and overflow are in place before the text, so the text is laid out under the
        // case's rules. For "abcdefgh" at width 30, three glyphs fit on a line, giving three lines
        // and a height of 60.
        label->SetDimensions(c.width, 100);
        label->SetOverflow(c.overflow);
        label->SetText(c.text);
        EXPECT_EQ(label->width(), c.expectedWidth) << c.text;
        EXPECT_EQ(label->height(), c.expectedHeight) << c.text;
        EXPECT_EQ(label->lines(), c.lines) << c.text;
        // Removed at once so that labels from earlier cases do not pile up in the scene.
        GameObject::DestroyImmediate(go);
    }
}

TEST_F(ToolkitTest, ResizeHeightLabelRewrapsWhenNarrowed) {
    auto* label = GameObject::Create("label")->AddComponent<Label>();
    label->SetFont(Font::FixedPitch());
    label->SetOverflow(Overflow::ResizeHeight);
    label->SetWidth(200);
    label->SetText("Unable to connect");
    // 17 glyphs of 10 make 170, which fits the width of 200 on one line.
    EXPECT_EQ(label->height(), 20);
    // Changing the width alone must wrap the text again. "Unable to" takes 90 of the 100, so
    // "connect" moves to a second line and the height doubles.
    label->SetWidth(100);
    EXPECT_EQ(label->lines(), (std::vector<std::string>{"Unable to", "connect"}));
    EXPECT_EQ(label->height(), 40);
}

TEST_F(ToolkitTest, TerminalColumnsCountWideGlyphsTwiceAndSurviveBadUtf8) {
    EXPECT_EQ(TextMetrics::Columns("Retry"), 5);
    EXPECT_EQ(TextMetrics::Columns("重试 ok"), 7);
    // Two wide glyphs use 4 columns and a third would need 6, so the fifth column stays unused; a
    // glyph is never split.
    EXPECT_EQ(TextMetrics::TruncateToColumns("重试重试", 5), "重试");
    EXPECT_EQ(TextMetrics::Columns("\xff\xc3"), 2);  // two stray bytes, one column each
    // 0xE9 opens a three-byte sequence that is cut short here, and each of its two bytes becomes a
    // replacement character of its own.
    EXPECT_EQ(TextMetrics::Decode("a\xe9\x87"), (std::vector<char32_t>{U'a', U'\uFFFD', U'\uFFFD'}));
}

TEST_F(ToolkitTest, PanelClipMoveSlotAndCorners) {
    auto* go = GameObject::Create("panel");
    go->transform().SetLocalPosition({100, 0, 0});
    auto* panel = go->AddComponent<Panel>();
    panel->baseClipRegion = {0, 0, 200, 100};
    int first = 0, second = 0;
    panel->onClipMove = [&](Panel*) { ++first; };
    // The slot holds one handler, so this assignment replaces the one above and "first" stays at
    // 0.
    panel->onClipMove = [&](Panel* p) { second += p == panel; };
    panel->SetClipOffset({0, -30});
    panel->SetClipOffset({0, -30});  // not a move
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    // The clip centre is the panel's (100, 0) plus the offset (0, -30). Half of 200 x 100 to each
    // side gives (0, -80) for corner 0 and (200, 20) for the opposite corner 2.
    auto corners = panel->worldCorners();
    EXPECT_EQ(corners[0], (Vector3{0, -80, 0}));
    EXPECT_EQ(corners[2], (Vector3{200, 20, 0}));
    // The child has no panel of its own, so the search has to climb to its parent.
    EXPECT_EQ(Panel::Find(GameObject::Create("child", go)), panel);
}

TEST_F(ToolkitTest, RegisteredTypesAreCreatedFromTemplateFields) {
    ComponentRegistry registry;
    ToolkitTypes::Register(registry);
    auto* go = GameObject::Create("caption");
    // The registry creates by name and returns a general component pointer, so the cast also
    // proves that the name maps to Label.
    auto* label = dynamic_cast<Label*>(registry.Create(*go, "Label"));
    ASSERT_NE(label, nullptr);
    label->SetFont(Font::FixedPitch());
    FieldContext ctx;
    ctx.root = go;
    const int set =
        registry.ApplyFields(*label, "Label", nlohmann::json::parse(R"({"overflowMethod": "ResizeFreely", "text": "Retry",
                                                                   "pivot": "TopLeft", "fontSize": 30,
                                                                   "color": [1, 0, 0]})"),
                             ctx);
    EXPECT_EQ(set, 5);
    EXPECT_EQ(label->text(), "Retry");
    EXPECT_EQ(label->pivot(), Pivot::TopLeft);
    // At font size 30 a narrow glyph is 15 wide, and five of them make 75.
    EXPECT_EQ(label->width(), 75);
    // Three colour numbers are enough; alpha is then 1.
    EXPECT_EQ(label->color(), (Color{1, 0, 0, 1}));

    // A bad enumeration name is a warning naming the field and the choices; the rest loads.
    EXPECT_EQ(registry.ApplyFields(*label, "Label", nlohmann::json::parse(R"({"pivot": "Middle", "text": "x"})"), ctx), 1);
    // The count of 1 above is the text alone, as the bad pivot is skipped. This check must be
    // fatal because back() on an empty vector is undefined.
    ASSERT_FALSE(logLines.empty());
    EXPECT_NE(logLines.back().find("pivot"), std::string::npos) << logLines.back();
    EXPECT_NE(logLines.back().find("TopLeft"), std::string::npos) << logLines.back();
}
