#pragma once
// Helpers for registering widget types with the component registry: the pivot's names, the
// fields every widget has, and those every sprite widget has. Types
// derived from the toolkit's widgets (in other layers) use them so that their templates name
// the same fields the same way.
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/AssetBundle.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/toolkit/SpriteWidget.h"
#include "platform/toolkit/Widget.h"

namespace brimble::toolkit {

// The names of a pivot's values, in declaration order.
inline std::vector<const char*> PivotNames() {
    return {"TopLeft", "Top", "TopRight", "Left", "Center", "Right", "BottomLeft", "Bottom", "BottomRight"};
}

// {"sheet": name}: a sprite sheet of the template's bundle; null for null.
std::shared_ptr<engine::SpriteSheet> ReadAtlas(const engine::FieldValue& v, const engine::FieldContext& ctx);
// What the atlas field takes, and a sheet read back as {"sheet": its name}.
inline const char* const kAtlasForm = "{\"sheet\": name} or null";
engine::FieldValue WriteAtlas(const std::shared_ptr<engine::SpriteSheet>& sheet);

// width, height (int), pivot, depth (int), color, alpha (float)
template <class T>
void WidgetFields(engine::ComponentRegistry::TypeBuilder<T>& type) {
    using engine::Color;
    type.template Property<int>(
            "width", [](T& w, int v) { w.SetWidth(v); }, [](const T& w) { return w.width(); })
        .template Property<int>(
            "height", [](T& w, int v) { w.SetHeight(v); }, [](const T& w) { return w.height(); })
        .template Named<Pivot>(
            "pivot", PivotNames(), [](T& w, Pivot p) { w.SetPivot(p); }, [](const T& w) { return w.pivot(); })
        .template Property<int>(
            "depth", [](T& w, int v) { w.SetDepth(v); }, [](const T& w) { return w.depth(); })
        .template Property<Color>(
            "color", [](T& w, Color c) { w.SetColor(c); }, [](const T& w) { return w.color(); })
        .template Property<float>(
            "alpha", [](T& w, float a) { w.SetAlpha(a); }, [](const T& w) { return w.alpha(); });
}

// The widget fields, and atlas {"sheet": name}, spriteName, type (Simple Sliced Tiled
// Filled), flip (Nothing Horizontally Vertically Both), centerType (Invisible Sliced Tiled),
// pixelSize (float).
template <class T>
void SpriteFields(engine::ComponentRegistry::TypeBuilder<T>& type) {
    using engine::FieldContext;
    using engine::FieldValue;
    WidgetFields(type);
    type.Raw(
            "atlas", [](T& s, const FieldValue& v, const FieldContext& ctx) { s.SetAtlas(ReadAtlas(v, ctx)); }, kAtlasForm,
            [](const T& s) { return WriteAtlas(s.atlas()); })
        .template Property<std::string>(
            "spriteName", [](T& s, std::string n) { s.SetSpriteName(n); }, [](const T& s) { return s.spriteName(); })
        .template Named<SpriteType>(
            "type", {"Simple", "Sliced", "Tiled", "Filled"}, [](T& s, SpriteType t) { s.SetType(t); },
            [](const T& s) { return s.type(); })
        .template Named<Flip>(
            "flip", {"Nothing", "Horizontally", "Vertically", "Both"}, [](T& s, Flip f) { s.SetFlip(f); },
            [](const T& s) { return s.flip(); })
        .template Named<CenterType>(
            "centerType", {"Invisible", "Sliced", "Tiled"}, [](T& s, CenterType c) { s.SetCenterType(c); },
            [](const T& s) { return s.centerType(); })
        .template Property<float>(
            "pixelSize", [](T& s, float p) { s.SetPixelSize(p); }, [](const T& s) { return s.pixelSize(); });
}

}  // namespace brimble::toolkit
