#pragma once
// Registers the toolkit's components with the engine's component registry, so that object
// templates can create them by type name and set their fields:
//
//   type            fields (JSON forms as in ComponentRegistry.h)
//   Widget          width, height (int), pivot, depth (int), color, alpha (float)
//   Label           the Widget fields, text, fontSize, spacingY (int), overflowMethod
//   Button          isEnabled (bool)
//   EventListener   (none; handlers are set by code)
//   TableLayout     columns (int), direction, sorting, pivot, padding [x,y], hideInactive (bool)
//   Panel           alpha (float), depth (int), clipping, baseClipRegion [x,y,w,h], clipOffset [x,y]
//   UIRoot          manualWidth, manualHeight (int), fitWidth, fitHeight (bool)
//   Anchor          side (a pivot name), offset [x,y]
//   SpriteWidget    the Widget fields, atlas {"sheet": name}, spriteName, type, flip, centerType,
//                   pixelSize (float)
//   ScrollView      movement (Horizontal Vertical Unrestricted), restrictWithinPanel (bool),
//                   dampen (float)
//   DragScrollView  (none: dragging its object scrolls the scroll view above it)
//   Camera          orthographicSize (float), pixelWidth, pixelHeight (int)
//
// Enumerations take their value's name ("Center", "ResizeFreely", "Down", "SoftClip", ...)
// or its number in declaration order.
namespace brimble::engine {
class ComponentRegistry;
}

namespace brimble::toolkit {

class ToolkitTypes {
public:
    static void Register(engine::ComponentRegistry& registry);
    static void Register();  // into ComponentRegistry::Instance()
};

}  // namespace brimble::toolkit
