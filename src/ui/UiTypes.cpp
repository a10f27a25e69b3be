/*
 * Registers the UI components and their loadable fields with the engine's component registry.
 * UiTypes::Register goes through the types one by one; GridCells adds the cell size to both grids,
 * and ComponentOfField handles fields that refer to a component on another object. Such a
 * reference is read through ReadComponentOf, which turns an object path into the component or
 * reports an error, and it is written back as the object.
 */
#include "ui/UiTypes.h"

#include <string>

#include "platform/engine/Camera.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/toolkit/ToolkitFields.h"
#include "ui/InverseSlicedSprite.h"
#include "ui/PositionAdapter.h"
#include "ui/ScalableDialogItem.h"
#include "ui/ScrollingSprite.h"
#include "ui/WrapHorizontalGrid.h"
#include "ui/WrapVerticalGrid.h"

namespace brimble {

using engine::ComponentRegistry;
using engine::FieldContext;
using engine::FieldError;
using engine::FieldValue;
using engine::GameObject;
using engine::ReadField;

namespace {

// {"object": path} naming an object that carries a T; null for null.
template <class T>
T* ReadComponentOf(const FieldValue& v, const FieldContext& ctx, const char* what) {
    // Null is a valid value and clears the reference. An object that exists but lacks the
    // component is an error, so a wrong path in a template shows up at load time instead of as an
    // empty slot.
    GameObject* go = ReadField<GameObject*>(v, ctx);
    if (!go) return nullptr;
    T* c = go->GetComponent<T>();
    if (!c) throw FieldError("the object '" + go->name() + "' has no " + what);
    return c;
}

// A field {"object": path} naming an object that carries a C (`what` in messages), kept in a
// weak reference of T; it reads back as the object's name.
template <class T, class C>
void ComponentOfField(ComponentRegistry::TypeBuilder<T>& type, std::string name, engine::WeakRef<C> T::*member,
                      const char* what) {
    // The lambdas keep `what` as a bare pointer for as long as the registration lives, so pass a
    // string literal and not the c_str() of a temporary.
    type.Raw(
        std::move(name),
        [member, what](T& t, const FieldValue& v, const FieldContext& ctx) { t.*member = ReadComponentOf<C>(v, ctx, what); },
        std::string("{\"object\": \"Child/Grandchild\"} naming an object with a ") + what + ", or null",
        [member](const T& t) {
            // The reference may have died since it was set; it then writes as null. A live one
            // writes its object, as the reader expects an object and looks up the component
            // itself.
            C* c = (t.*member).Get();
            return engine::WriteField<GameObject*>(c ? c->gameObject() : nullptr);
        });
}

template <class T>
void GridCells(ComponentRegistry::TypeBuilder<T>& type) {
    // Accessors stand in for member pointers because the sizes belong to the grids' common base,
    // and this builder is typed on the concrete grid.
    type.template Property<float>(
            "CellWidth", [](T& g, float v) { g.CellWidth = v; }, [](const T& g) { return g.CellWidth; })
        .template Property<float>(
            "CellHeight", [](T& g, float v) { g.CellHeight = v; }, [](const T& g) { return g.CellHeight; });
}

}  // namespace

void UiTypes::Register(ComponentRegistry& registry) {
    auto vertical = registry.Register<WrapVerticalGrid>("WrapVerticalGrid");
    GridCells(vertical);
    vertical.Field("ColumnLimit", &WrapVerticalGrid::ColumnLimit)
        .Field("NeedRow", &WrapVerticalGrid::NeedRow)
        .Field("MaxRow", &WrapVerticalGrid::MaxRow);

    auto horizontal = registry.Register<WrapHorizontalGrid>("WrapHorizontalGrid");
    GridCells(horizontal);
    horizontal.Field("RowLimit", &WrapHorizontalGrid::RowLimit)
        .Field("NeedColumn", &WrapHorizontalGrid::NeedColumn)
        .Field("MaxColumn", &WrapHorizontalGrid::MaxColumn);

    auto inverse = registry.Register<InverseSlicedSprite>("InverseSlicedSprite");
    toolkit::SpriteFields(inverse);

    auto scrolling = registry.Register<ScrollingSprite>("ScrollingSprite");
    toolkit::SpriteFields(scrolling);
    // Moving is loaded through SetMoving, as in the Lua binding, whereas the two numbers are
    // stored directly.
    scrolling.Field("MoveSpeed", &ScrollingSprite::MoveSpeed)
        .Field("OffsetScale", &ScrollingSprite::OffsetScale)
        .Property<bool>(
            "Moving", [](ScrollingSprite& s, bool m) { s.SetMoving(m); },
            [](const ScrollingSprite& s) { return s.Moving(); });

    auto adapter = registry.Register<PositionAdapter>("PositionAdapter");
    // The names come without values, so their place in the list has to match the enumerators: None
    // first, then the sides in declared order. Loading a constraint just stores it and does not
    // move the object.
    adapter
        .Named<PositionAdapter::HorizontalSide>(
            "HorizontalConstraint", {"None", "Left", "Right"},
            [](PositionAdapter& a, PositionAdapter::HorizontalSide side) { a.HorizontalConstraint = side; },
            [](const PositionAdapter& a) { return a.HorizontalConstraint; })
        .Field("HorizontalDistance", &PositionAdapter::HorizontalDistance)
        .Named<PositionAdapter::VerticalSide>(
            "VerticalConstraint", {"None", "Top", "Bottom"},
            [](PositionAdapter& a, PositionAdapter::VerticalSide side) { a.VerticalConstraint = side; },
            [](const PositionAdapter& a) { return a.VerticalConstraint; })
        .Field("VerticalDistance", &PositionAdapter::VerticalDistance);
    // The component type is deduced from the weak reference; the last argument serves for messages
    // alone.
    ComponentOfField(adapter, "RootCamera", &PositionAdapter::RootCamera, "Camera");

    auto dialog = registry.Register<ScalableDialogItem>("ScalableDialogItem");
    ComponentOfField(dialog, "BG", &ScalableDialogItem::BG, "widget");
    ComponentOfField(dialog, "Text", &ScalableDialogItem::Text, "Label");
    ComponentOfField(dialog, "DownArrow", &ScalableDialogItem::DownArrow, "widget");
    ComponentOfField(dialog, "UpArrow", &ScalableDialogItem::UpArrow, "widget");
    dialog.Field("MaxWidth", &ScalableDialogItem::MaxWidth)
        .Field("MinWidth", &ScalableDialogItem::MinWidth)
        .Field("SizeGap", &ScalableDialogItem::SizeGap);
}

void UiTypes::Register() { Register(ComponentRegistry::Instance()); }

}  // namespace brimble
