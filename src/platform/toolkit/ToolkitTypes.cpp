#include "platform/toolkit/ToolkitTypes.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/engine/AssetBundle.h"
#include "platform/engine/Camera.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/toolkit/Anchor.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/EventListener.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/ScrollView.h"
#include "platform/toolkit/SpriteWidget.h"
#include "platform/toolkit/TableLayout.h"
#include "platform/toolkit/ToolkitFields.h"
#include "platform/toolkit/UIRoot.h"
#include "platform/toolkit/Widget.h"

namespace brimble::toolkit {

using engine::ComponentRegistry;
using engine::FieldContext;
using engine::FieldError;
using engine::FieldValue;
using engine::ReadField;

std::shared_ptr<engine::SpriteSheet> ReadAtlas(const FieldValue& v, const FieldContext& ctx) {
    if (v.is_null()) return nullptr;
    if (!v.is_object() || !v.contains("sheet") || !v["sheet"].is_string())
        throw FieldError("expected {\"sheet\": name} or null, got " + v.dump());
    const std::string name = v["sheet"].get<std::string>();
    std::shared_ptr<engine::SpriteSheet> sheet;
    if (ctx.bundle && ctx.bundle->loaded()) sheet = ctx.bundle->LoadAsset<engine::SpriteSheet>(name);
    if (!sheet) throw FieldError("no sprite sheet \"" + name + "\"");
    return sheet;
}

// What a pivot field takes, for the component reference.
const char* const kPivotForm = "a pivot: TopLeft, Top, TopRight, Left, Center, Right, BottomLeft, Bottom or BottomRight";

void ToolkitTypes::Register(ComponentRegistry& registry) {
    auto widget = registry.Register<Widget>("Widget");
    WidgetFields(widget);

    auto label = registry.Register<Label>("Label");
    WidgetFields(label);
    label.Property<std::string>("text", [](Label& l, std::string t) { l.SetText(t); })
        .Property<int>("fontSize", [](Label& l, int v) { l.SetFontSize(v); })
        .Property<int>("spacingY", [](Label& l, int v) { l.SetSpacingY(v); })
        .Raw(
            "overflowMethod",
            [](Label& l, const FieldValue& v, const FieldContext&) {
                l.SetOverflow(ReadEnum<Overflow>(v, {"ShrinkContent", "ClampContent", "ResizeFreely", "ResizeHeight"}));
            },
            "ShrinkContent, ClampContent, ResizeFreely or ResizeHeight (a name, or its number from 0)");

    registry.Register<Button>("Button").Field("isEnabled", &Button::isEnabled);
    registry.Register<EventListener>("EventListener");

    registry.Register<TableLayout>("TableLayout")
        .Field("columns", &TableLayout::columns)
        .Raw(
            "direction",
            [](TableLayout& t, const FieldValue& v, const FieldContext&) {
                t.direction = ReadEnum<TableLayout::Direction>(v, {"Down", "Up"});
            },
            "Down or Up (a name, or its number from 0)")
        .Raw(
            "sorting",
            [](TableLayout& t, const FieldValue& v, const FieldContext&) {
                t.sorting = ReadEnum<TableLayout::Sorting>(v, {"None", "Alphabetic", "Custom"});
            },
            "None, Alphabetic or Custom (a name, or its number from 0)")
        .Raw(
            "pivot", [](TableLayout& t, const FieldValue& v, const FieldContext&) { t.pivot = ReadPivot(v); }, kPivotForm)
        .Field("padding", &TableLayout::padding)
        .Field("hideInactive", &TableLayout::hideInactive);

    registry.Register<Panel>("Panel")
        .Field("alpha", &Panel::alpha)
        .Field("depth", &Panel::depth)
        .Raw(
            "clipping",
            [](Panel& p, const FieldValue& v, const FieldContext&) {
                p.clipping = ReadEnum<Clipping>(v, {"None", "SoftClip", "ConstrainButDontClip"});
            },
            "None, SoftClip or ConstrainButDontClip (a name, or its number from 0)")
        .Field("baseClipRegion", &Panel::baseClipRegion)
        .Property<engine::Vector2>("clipOffset", [](Panel& p, engine::Vector2 o) { p.SetClipOffset(o); });

    registry.Register<UIRoot>("UIRoot")
        .Field("manualWidth", &UIRoot::manualWidth)
        .Field("manualHeight", &UIRoot::manualHeight)
        .Field("fitWidth", &UIRoot::fitWidth)
        .Field("fitHeight", &UIRoot::fitHeight);
    registry.Register<Anchor>("Anchor")
        .Raw(
            "side", [](Anchor& a, const FieldValue& v, const FieldContext&) { a.side = ReadPivot(v); }, kPivotForm)
        .Field("offset", &Anchor::offset);
    auto sprite = registry.Register<SpriteWidget>("SpriteWidget");
    SpriteFields(sprite);

    registry.Register<ScrollView>("ScrollView")
        .Raw(
            "movement",
            [](ScrollView& s, const FieldValue& v, const FieldContext&) {
                s.movement = ReadEnum<ScrollView::Movement>(v, {"Horizontal", "Vertical", "Unrestricted"});
            },
            "Horizontal, Vertical or Unrestricted (a name, or its number from 0)")
        .Field("restrictWithinPanel", &ScrollView::restrictWithinPanel)
        .Field("dampen", &ScrollView::dampen);

    registry.Register<DragScrollView>("DragScrollView");

    registry.Register<engine::Camera>("Camera")
        .Field("orthographicSize", &engine::Camera::orthographicSize)
        .Field("pixelWidth", &engine::Camera::pixelWidth)
        .Field("pixelHeight", &engine::Camera::pixelHeight);
}

void ToolkitTypes::Register() { Register(ComponentRegistry::Instance()); }

}  // namespace brimble::toolkit
