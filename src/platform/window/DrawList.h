#pragma once
// DrawList: what the window draws in one frame, in drawing order, without any SDL.
//
// Every active, enabled widget of the scene is one item, and so is every active skeleton
// animation (drawn as a plate naming its animation, since there is no skeleton renderer) and
// every enabled button's plate (drawn just below its caption, the first label on the button's
// object or below it). Items are ordered as the hit test orders what is under the pointer,
// bottom first: the depth of the nearest panel (0 without one), then the widget's depth, then
// scene order (roots in order, depth first, components in order). So the widget the pointer
// hits is always the one drawn on top.
//
// Each item carries the screen rectangle it is clipped to: the intersection of the clip
// regions of every clipping panel above it, as the screen-aligned box of the region's
// corners (pixels from the top-left corner). An item whose clip is empty is left out.
#include <vector>

#include "platform/engine/Math.h"

namespace brimble::engine {
class GameObject;
}
namespace brimble::skeleton {
class SkeletonAnimation;
}

namespace brimble::toolkit {
class Widget;
class Label;
class Button;
}  // namespace brimble::toolkit

namespace brimble::window {

// A rectangle in screen pixels (top-left origin): left, top, right, bottom.
struct ScreenRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return !(x1 > x0 && y1 > y0); }
    ScreenRect Intersect(const ScreenRect& o) const;
};

struct DrawItem {
    enum class Kind { Widget, Label, ButtonPlate, Skeleton };
    Kind kind = Kind::Widget;
    toolkit::Widget* widget = nullptr;                // Widget and Label (the label itself), ButtonPlate (its caption)
    skeleton::SkeletonAnimation* skeleton = nullptr;  // Skeleton
    bool clipped = false;
    ScreenRect clip;
    // Product of the alphas of the panels above the item.
    float panelAlpha = 1;
    // Sort keys (bottom first).
    int panelDepth = 0, depth = 0, order = 0;
};

class DrawList {
public:
    static std::vector<DrawItem> Collect();

    // The screen-aligned box of a world-space quad.
    static ScreenRect ScreenBox(const engine::Vector3* corners, int count);
};

}  // namespace brimble::window
