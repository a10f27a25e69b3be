#pragma once
// PositionAdapter: keeps a UI object at a fixed distance from a side of the screen.
//
// The four sides (left, right, bottom, top) are shared by every adapter: screen coordinates
// in the UI camera's pixels (x from the left edge, y from the bottom edge) that the scripts
// set, so that all adapters follow one usable screen area. An adapter moves its object only
// when its constraint is set (SetHorizontalConstraint, SetVerticalConstraint) or when asked
// (RefreshPosition, RefreshAllPositions); it does nothing when it starts.
//
// RefreshPosition measures the distance as a local offset through the object's transform and
// the camera, so a scaled or rotated object keeps the distance in its own units; the object's
// world depth never changes. Without RootCamera, or with both constraints None, it does
// nothing.
#include "platform/engine/Camera.h"
#include "platform/engine/Component.h"
#include "platform/engine/Object.h"

namespace brimble::engine {
class Transform;
}

namespace brimble {

class PositionAdapter : public engine::Component {
public:
    enum class HorizontalSide { None = 0, Left = 1, Right = 2 };
    enum class VerticalSide { None = 0, Top = 1, Bottom = 2 };

    HorizontalSide HorizontalConstraint = HorizontalSide::None;
    int HorizontalDistance = 0;
    VerticalSide VerticalConstraint = VerticalSide::None;
    int VerticalDistance = 0;
    engine::WeakRef<engine::Camera> RootCamera;

    static inline float left = 0;
    static inline float right = 0;
    static inline float bottom = 0;
    static inline float top = 0;

    void SetHorizontalConstraint(HorizontalSide side, int distance);
    void SetVerticalConstraint(VerticalSide side, int distance);
    void RefreshPosition();
    // RefreshPosition on every adapter of root's object and its active descendants, in
    // hierarchy order with root first. A missing or inactive root refreshes nothing.
    static void RefreshAllPositions(engine::Transform* root);
};

}  // namespace brimble
