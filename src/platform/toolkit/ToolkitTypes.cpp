#include "platform/toolkit/ToolkitTypes.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/engine/ComponentRegistry.h"
#include "platform/toolkit/Anchor.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/EventListener.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/TableLayout.h"
#include "platform/toolkit/UIRoot.h"
#include "platform/toolkit/Widget.h"

namespace brimble::toolkit {

using engine::ComponentRegistry;
using engine::FieldContext;
using engine::FieldError;
using engine::FieldValue;
using engine::ReadField;

namespace {

// An enumeration value from its name or its number; the names are in declaration order.
template <class E>
E ReadEnum(const FieldValue& v, std::initializer_list<const char*> names) {
    int index = 0;
    if (v.is_string()) {
        for (const char* name : names) {
            if (v.get<std::string>() == name) return static_cast<E>(index);
            ++index;
        }
    } else if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n >= 0 && n < static_cast<std::int64_t>(names.size())) return static_cast<E>(n);
    }
    std::string expected = "one of";
    for (const char* name : names) expected += std::string(" ") + name;
    throw FieldError("expected " + expected + " (or its number), got " + v.dump());
}

Pivot ReadPivot(const FieldValue& v) {
    return ReadEnum<Pivot>(v, {"TopLeft", "Top", "TopRight", "Left", "Center", "Right", "BottomLeft", "Bottom",
                               "BottomRight"});
}

template <class T>
void WidgetFields(ComponentRegistry::TypeBuilder<T>& type) {
    type.template Property<int>("width", [](T& w, int v) { w.SetWidth(v); })
        .template Property<int>("height", [](T& w, int v) { w.SetHeight(v); })
        .Raw("pivot", [](T& w, const FieldValue& v, const FieldContext&) { w.SetPivot(ReadPivot(v)); })
        .template Property<int>("depth", [](T& w, int v) { w.SetDepth(v); })
        .template Property<engine::Color>("color", [](T& w, engine::Color c) { w.SetColor(c); })
        .template Property<float>("alpha", [](T& w, float a) { w.SetAlpha(a); });
}

}  // namespace

void ToolkitTypes::Register(ComponentRegistry& registry) {
    auto widget = registry.Register<Widget>("Widget");
    WidgetFields(widget);

    auto label = registry.Register<Label>("Label");
    WidgetFields(label);
    label.Property<std::string>("text", [](Label& l, std::string t) { l.SetText(t); })
        .Property<int>("fontSize", [](Label& l, int v) { l.SetFontSize(v); })
        .Property<int>("spacingY", [](Label& l, int v) { l.SetSpacingY(v); })
        .Raw("overflowMethod", [](Label& l, const FieldValue& v, const FieldContext&) {
            l.SetOverflow(ReadEnum<Overflow>(v, {"ShrinkContent", "ClampContent", "ResizeFreely", "ResizeHeight"}));
        });

    registry.Register<Button>("Button").Field("isEnabled", &Button::isEnabled);
    registry.Register<EventListener>("EventListener");

    registry.Register<TableLayout>("TableLayout")
        .Field("columns", &TableLayout::columns)
        .Raw("direction",
             [](TableLayout& t, const FieldValue& v, const FieldContext&) {
                 t.direction = ReadEnum<TableLayout::Direction>(v, {"Down", "Up"});
             })
        .Raw("sorting",
             [](TableLayout& t, const FieldValue& v, const FieldContext&) {
                 t.sorting = ReadEnum<TableLayout::Sorting>(v, {"None", "Alphabetic", "Custom"});
             })
        .Raw("pivot", [](TableLayout& t, const FieldValue& v, const FieldContext&) { t.pivot = ReadPivot(v); })
        .Field("padding", &TableLayout::padding)
        .Field("hideInactive", &TableLayout::hideInactive);

    registry.Register<Panel>("Panel")
        .Field("alpha", &Panel::alpha)
        .Field("depth", &Panel::depth)
        .Raw("clipping",
             [](Panel& p, const FieldValue& v, const FieldContext&) {
                 p.clipping = ReadEnum<Clipping>(v, {"None", "SoftClip", "ConstrainButDontClip"});
             })
        .Field("baseClipRegion", &Panel::baseClipRegion)
        .Property<engine::Vector2>("clipOffset", [](Panel& p, engine::Vector2 o) { p.SetClipOffset(o); });

    registry.Register<UIRoot>("UIRoot")
        .Field("manualWidth", &UIRoot::manualWidth)
        .Field("manualHeight", &UIRoot::manualHeight)
        .Field("fitWidth", &UIRoot::fitWidth)
        .Field("fitHeight", &UIRoot::fitHeight);
    registry.Register<Anchor>("Anchor")
        .Raw("side", [](Anchor& a, const FieldValue& v, const FieldContext&) { a.side = ReadPivot(v); })
        .Field("offset", &Anchor::offset);
}

void ToolkitTypes::Register() { Register(ComponentRegistry::Instance()); }

}  // namespace brimble::toolkit
