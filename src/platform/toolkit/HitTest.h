#pragma once
// HitTest: which widget is drawn at a screen position.
//
// A widget is under a point when it is active and enabled and the point, taken through the
// inverse of the widget object's transform chain (so a moved, scaled or rotated panel is hit
// where it is drawn), lies inside its drawing rectangle, edges included, and inside the clip
// region of every clipping panel above it. Of the widgets under the point the topmost is the
// one drawn last: the highest depth of its nearest panel (0 without one), then the highest
// widget depth, then the later one in scene order (roots in order, depth first, components
// in order).
//
// Screen positions are pixels from the top-left corner (see Screen.h).
#include <vector>

#include "platform/engine/Math.h"

namespace brimble::engine {
class GameObject;
}

namespace brimble::toolkit {

class Widget;
class Panel;

class HitTest {
public:
    // Every widget under the point, topmost first.
    static std::vector<Widget*> WidgetsAt(engine::Vector2 screen);
    // The object of the topmost widget under the point, or null when there is none.
    static engine::GameObject* ObjectAt(engine::Vector2 screen);
    // Every active clipping panel whose clip region holds the point (inside the regions of
    // the clipping panels above it too), whatever is drawn there: over the gaps between its
    // widgets as well. Topmost first, as widgets: the higher panel depth, then the later one
    // in scene order.
    static std::vector<Panel*> ClippingPanelsAt(engine::Vector2 screen);
};

}  // namespace brimble::toolkit
