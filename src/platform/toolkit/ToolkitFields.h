#pragma once
// Helpers for registering widget types with the component registry: enumerations read by
// name or number, the fields every widget has, and those every sprite widget has. Types
// derived from the toolkit's widgets (in other layers) use them so that their templates name
// the same fields the same way.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/engine/AssetBundle.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/toolkit/SpriteWidget.h"
#include "platform/toolkit/Widget.h"

namespace brimble::toolkit {

// An enumeration value from its name or its number; the names are in declaration order.
template <class E>
E ReadEnum(const engine::FieldValue& v, std::initializer_list<const char*> names) {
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
    throw engine::FieldError("expected " + expected + " (or its number), got " + v.dump());
}

inline Pivot ReadPivot(const engine::FieldValue& v) {
    return ReadEnum<Pivot>(v,
                           {"TopLeft", "Top", "TopRight", "Left", "Center", "Right", "BottomLeft", "Bottom", "BottomRight"});
}

// {"sheet": name}: a sprite sheet of the template's bundle; null for null.
std::shared_ptr<engine::SpriteSheet> ReadAtlas(const engine::FieldValue& v, const engine::FieldContext& ctx);

// width, height (int), pivot, depth (int), color, alpha (float)
template <class T>
void WidgetFields(engine::ComponentRegistry::TypeBuilder<T>& type) {
    using engine::FieldContext;
    using engine::FieldValue;
    type.template Property<int>("width", [](T& w, int v) { w.SetWidth(v); })
        .template Property<int>("height", [](T& w, int v) { w.SetHeight(v); })
        .Raw("pivot", [](T& w, const FieldValue& v, const FieldContext&) { w.SetPivot(ReadPivot(v)); })
        .template Property<int>("depth", [](T& w, int v) { w.SetDepth(v); })
        .template Property<engine::Color>("color", [](T& w, engine::Color c) { w.SetColor(c); })
        .template Property<float>("alpha", [](T& w, float a) { w.SetAlpha(a); });
}

// The widget fields, and atlas {"sheet": name}, spriteName, type (Simple Sliced Tiled
// Filled), flip (Nothing Horizontally Vertically Both), centerType (Invisible Sliced Tiled),
// pixelSize (float).
template <class T>
void SpriteFields(engine::ComponentRegistry::TypeBuilder<T>& type) {
    using engine::FieldContext;
    using engine::FieldValue;
    WidgetFields(type);
    type.Raw("atlas", [](T& s, const FieldValue& v, const FieldContext& ctx) { s.SetAtlas(ReadAtlas(v, ctx)); })
        .template Property<std::string>("spriteName", [](T& s, std::string n) { s.SetSpriteName(n); })
        .Raw("type",
             [](T& s, const FieldValue& v, const FieldContext&) {
                 s.SetType(ReadEnum<SpriteType>(v, {"Simple", "Sliced", "Tiled", "Filled"}));
             })
        .Raw("flip",
             [](T& s, const FieldValue& v, const FieldContext&) {
                 s.SetFlip(ReadEnum<Flip>(v, {"Nothing", "Horizontally", "Vertically", "Both"}));
             })
        .Raw("centerType",
             [](T& s, const FieldValue& v, const FieldContext&) {
                 s.SetCenterType(ReadEnum<CenterType>(v, {"Invisible", "Sliced", "Tiled"}));
             })
        .template Property<float>("pixelSize", [](T& s, float p) { s.SetPixelSize(p); });
}

}  // namespace brimble::toolkit
