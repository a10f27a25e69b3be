/*
 * Fills a component registry with the toolkit's types, so that the type and field names of a
 * template reach setters and members of live components. Each field pairs a name with a write and
 * a read function, or with a member pointer where storing the value is enough. The widget and
 * sprite field groups come from the shared templates of ToolkitFields.h, which keeps their names
 * alike across derived types. Sprite sheets travel by name: ReadAtlas needs a loaded bundle in its
 * context to turn a name into a sheet, while WriteAtlas needs just the sheet.
 */
#include "platform/toolkit/ToolkitTypes.h"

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
    // The order of the tests matters: the key's value is looked at once the value is known to be
    // an object that holds it. A number, or an object without "sheet", ends in the error that
    // quotes what was given.
    if (!v.is_object() || !v.contains("sheet") || !v["sheet"].is_string())
        throw FieldError("expected {\"sheet\": name} or null, got " + v.dump());
    const std::string name = v["sheet"].get<std::string>();
    std::shared_ptr<engine::SpriteSheet> sheet;
    // A missing or unloaded bundle leaves the sheet null and so ends in the same error as a lookup
    // that gives null.
    if (ctx.bundle && ctx.bundle->loaded()) sheet = ctx.bundle->LoadAsset<engine::SpriteSheet>(name);
    if (!sheet) throw FieldError("no sprite sheet \"" + name + "\"");
    return sheet;
}

engine::FieldValue WriteAtlas(const std::shared_ptr<engine::SpriteSheet>& sheet) {
    if (!sheet) return nullptr;
    // The inner braces make one key and value pair, so a sheet named "icons" is written as
    // {"sheet": "icons"}, the form ReadAtlas takes back.
    return {{"sheet", sheet->name()}};
}

// The name lists given to Named stand in the declaration order of their enumerations, so a new
// enumerator must get its name at the same place in the list.
void ToolkitTypes::Register(ComponentRegistry& registry) {
    auto widget = registry.Register<Widget>("Widget");
    WidgetFields(widget);

    auto label = registry.Register<Label>("Label");
    WidgetFields(label);
    label
        .Property<std::string>(
            "text", [](Label& l, std::string t) { l.SetText(t); }, [](const Label& l) { return l.text(); })
        .Property<int>(
            "fontSize", [](Label& l, int v) { l.SetFontSize(v); }, [](const Label& l) { return l.fontSize(); })
        .Property<int>(
            "spacingY", [](Label& l, int v) { l.SetSpacingY(v); }, [](const Label& l) { return l.spacingY(); })
        .Named<Overflow>(
            "overflowMethod", {"ShrinkContent", "ClampContent", "ResizeFreely", "ResizeHeight"},
            [](Label& l, Overflow o) { l.SetOverflow(o); }, [](const Label& l) { return l.overflowMethod(); });

    registry.Register<Button>("Button").Field("isEnabled", &Button::isEnabled);
    registry.Register<EventListener>("EventListener");

    // Writing these plain members does not lay out; the table uses them at its next layout.
    // onCustomSort has no field, so a template that picks "Custom" still needs code to supply the
    // comparer.
    registry.Register<TableLayout>("TableLayout")
        .Field("columns", &TableLayout::columns)
        .Named<TableLayout::Direction>(
            "direction", {"Down", "Up"}, [](TableLayout& t, TableLayout::Direction d) { t.direction = d; },
            [](const TableLayout& t) { return t.direction; })
        .Named<TableLayout::Sorting>(
            "sorting", {"None", "Alphabetic", "Custom"}, [](TableLayout& t, TableLayout::Sorting o) { t.sorting = o; },
            [](const TableLayout& t) { return t.sorting; })
        .Named<Pivot>(
            "pivot", PivotNames(), [](TableLayout& t, Pivot p) { t.pivot = p; },
            [](const TableLayout& t) { return t.pivot; })
        .Field("padding", &TableLayout::padding)
        .Field("hideInactive", &TableLayout::hideInactive);

    // The clip offset goes through SetClipOffset, while the other fields are stored straight into
    // the panel's members.
    registry.Register<Panel>("Panel")
        .Field("alpha", &Panel::alpha)
        .Field("depth", &Panel::depth)
        .Named<Clipping>(
            "clipping", {"None", "SoftClip", "ConstrainButDontClip"}, [](Panel& p, Clipping c) { p.clipping = c; },
            [](const Panel& p) { return p.clipping; })
        .Field("baseClipRegion", &Panel::baseClipRegion)
        .Property<engine::Vector2>(
            "clipOffset", [](Panel& p, engine::Vector2 o) { p.SetClipOffset(o); },
            [](const Panel& p) { return p.clipOffset(); });

    // Storing these members does not rescale the root; UpdateScale reads them when it next runs.
    registry.Register<UIRoot>("UIRoot")
        .Field("manualWidth", &UIRoot::manualWidth)
        .Field("manualHeight", &UIRoot::manualHeight)
        .Field("fitWidth", &UIRoot::fitWidth)
        .Field("fitHeight", &UIRoot::fitHeight);
    registry.Register<Anchor>("Anchor")
        .Named<Pivot>(
            "side", PivotNames(), [](Anchor& a, Pivot p) { a.side = p; }, [](const Anchor& a) { return a.side; })
        .Field("offset", &Anchor::offset);
    auto sprite = registry.Register<SpriteWidget>("SpriteWidget");
    SpriteFields(sprite);

    registry.Register<ScrollView>("ScrollView")
        .Named<ScrollView::Movement>(
            "movement", {"Horizontal", "Vertical", "Unrestricted"},
            [](ScrollView& s, ScrollView::Movement m) { s.movement = m; }, [](const ScrollView& s) { return s.movement; })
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
