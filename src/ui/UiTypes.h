#pragma once
// Registers the host's UI components with the engine's component registry, so that object
// templates (and scripts through T.Add) can put them on objects:
//
//   type                  fields
//   WrapVerticalGrid      CellWidth, CellHeight (float), ColumnLimit, NeedRow, MaxRow (int)
//   WrapHorizontalGrid    CellWidth, CellHeight (float), RowLimit, NeedColumn, MaxColumn (int)
//   InverseSlicedSprite   the SpriteWidget fields (see ToolkitTypes.h)
//   ScrollingSprite       the SpriteWidget fields, MoveSpeed, OffsetScale (float), Moving (bool)
//   PositionAdapter       HorizontalConstraint (None Left Right), HorizontalDistance (int),
//                         VerticalConstraint (None Top Bottom), VerticalDistance (int),
//                         RootCamera {"object": path} (an object with a Camera)
//   ScalableDialogItem    BG, Text, DownArrow, UpArrow {"object": path} (an object with a
//                         widget; Text a label), MaxWidth, MinWidth (int), SizeGap [x, y]
// OnItemUpdate is set by the scripts. Enumerations take their value's name or number.
namespace brimble::engine {
class ComponentRegistry;
}

namespace brimble {

class UiTypes {
public:
    static void Register(engine::ComponentRegistry& registry);
    static void Register();  // into ComponentRegistry::Instance()
};

}  // namespace brimble
