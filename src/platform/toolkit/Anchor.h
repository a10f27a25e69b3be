#pragma once
// Anchor: keeps its object at a point of the screen, whatever the screen's size or the UI
// root's scale. `side` names the point of the screen (TopLeft, Top, ..., Center, ...,
// BottomRight) and `offset` moves the object from there, in the root's units (x right,
// y up). The anchor places its object when it starts and whenever its UI root updates its
// scale with anchors; without a root above it, it does nothing.
#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/toolkit/Widget.h"

namespace brimble::toolkit {

class Anchor : public engine::Component {
public:
    Pivot side = Pivot::Center;
    engine::Vector2 offset{};

    void UpdateAnchor();

protected:
    void Start() override { UpdateAnchor(); }
};

}  // namespace brimble::toolkit
