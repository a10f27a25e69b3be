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
    GameObject* go = ReadField<GameObject*>(v, ctx);
    if (!go) return nullptr;
    T* c = go->GetComponent<T>();
    if (!c) throw FieldError("the object '" + go->name() + "' has no " + what);
    return c;
}

template <class T>
void GridCells(ComponentRegistry::TypeBuilder<T>& type) {
    type.template Property<float>("CellWidth", [](T& g, float v) { g.CellWidth = v; })
        .template Property<float>("CellHeight", [](T& g, float v) { g.CellHeight = v; });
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
    scrolling.Field("MoveSpeed", &ScrollingSprite::MoveSpeed)
        .Field("OffsetScale", &ScrollingSprite::OffsetScale)
        .Property<bool>("Moving", [](ScrollingSprite& s, bool m) { s.SetMoving(m); });

    registry.Register<PositionAdapter>("PositionAdapter")
        .Raw("HorizontalConstraint",
             [](PositionAdapter& a, const FieldValue& v, const FieldContext&) {
                 a.HorizontalConstraint = toolkit::ReadEnum<PositionAdapter::HorizontalSide>(v, {"None", "Left", "Right"});
             })
        .Field("HorizontalDistance", &PositionAdapter::HorizontalDistance)
        .Raw("VerticalConstraint",
             [](PositionAdapter& a, const FieldValue& v, const FieldContext&) {
                 a.VerticalConstraint = toolkit::ReadEnum<PositionAdapter::VerticalSide>(v, {"None", "Top", "Bottom"});
             })
        .Field("VerticalDistance", &PositionAdapter::VerticalDistance)
        .Raw("RootCamera", [](PositionAdapter& a, const FieldValue& v, const FieldContext& ctx) {
            a.RootCamera = ReadComponentOf<engine::Camera>(v, ctx, "Camera");
        });

    registry.Register<ScalableDialogItem>("ScalableDialogItem")
        .Raw("BG", [](ScalableDialogItem& d, const FieldValue& v,
                      const FieldContext& ctx) { d.BG = ReadComponentOf<toolkit::Widget>(v, ctx, "widget"); })
        .Raw("Text", [](ScalableDialogItem& d, const FieldValue& v,
                        const FieldContext& ctx) { d.Text = ReadComponentOf<toolkit::Label>(v, ctx, "Label"); })
        .Raw("DownArrow", [](ScalableDialogItem& d, const FieldValue& v,
                             const FieldContext& ctx) { d.DownArrow = ReadComponentOf<toolkit::Widget>(v, ctx, "widget"); })
        .Raw("UpArrow", [](ScalableDialogItem& d, const FieldValue& v,
                           const FieldContext& ctx) { d.UpArrow = ReadComponentOf<toolkit::Widget>(v, ctx, "widget"); })
        .Field("MaxWidth", &ScalableDialogItem::MaxWidth)
        .Field("MinWidth", &ScalableDialogItem::MinWidth)
        .Field("SizeGap", &ScalableDialogItem::SizeGap);
}

void UiTypes::Register() { Register(ComponentRegistry::Instance()); }

}  // namespace brimble
