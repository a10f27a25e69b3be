#pragma once
// What a component implements to receive the pointer's events on its object (see Pointer).
// The event listener is the general one; derived widgets may implement it too.
#include "platform/engine/Math.h"

namespace brimble::toolkit {

class PointerHandler {
public:
    virtual ~PointerHandler() = default;
    virtual void OnClick() {}
    // The press began (true) or ended (false).
    virtual void OnPress(bool /*pressed*/) {}
    // The press has been held for the pointer's long-press time.
    virtual void OnLongPress() {}
    // The pressed pointer moved past the drag threshold (once per press), then each further
    // motion with its delta in screen pixels (x right, y down), and the end at release.
    virtual void OnDragStart() {}
    virtual void OnDrag(engine::Vector2 /*delta*/) {}
    virtual void OnDragEnd() {}
};

}  // namespace brimble::toolkit
