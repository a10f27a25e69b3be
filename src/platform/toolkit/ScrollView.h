#pragma once
// ScrollView: scrolls the content of a clipping panel on the same object.
//
// Scrolling moves the panel's object by a delta in its parent's space and moves the panel's
// clip offset the other way, so the clip region stays where it is on screen while the
// content under it moves; every move therefore reaches the panel's clipping-moved slot.
//
// The drag movement API (what a pointer layer or a test drives):
//   Press(true)          a drag begins (momentum stops);
//   Drag(delta)          the pointer moved by delta (local units of the panel object's
//                        parent); the part along the allowed axes is applied at once, and the
//                        drag's momentum follows the recent steps;
//   Press(false)         the drag ends; the content keeps moving by its momentum, slowing
//                        down every frame, until it is under 0.01 units a frame.
// The pointer drives the same API: a drag on the scroll view's own object, or on an object
// with a DragScrollView below it, presses, drags (screen pixels, y down, turned into the
// parent's units through its scale) and releases.
// Restriction: while restrictWithinPanel is set and no drag is going on, the content (the
// bounds of the widgets below the panel's object) is pulled back inside the clip region at
// the end of every frame, at once: content smaller than the region is aligned to its top
// (vertical) or left (horizontal) edge. While the flag is clear the content stays where the
// drag and the momentum left it.
// A delta that is not a finite distance (infinite, NaN), or a move that would put the content
// at no finite place, is refused: Drag and MoveRelative throw std::invalid_argument naming it
// (the pointer's drags and wheel steps are dropped instead),
// and the content, its clip offset and the momentum stay as they were (such a move could never
// be undone: the content would be lost from the view for good).
#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/toolkit/PointerHandler.h"

namespace brimble::toolkit {

class Panel;

class ScrollView : public engine::Component, public PointerHandler {
public:
    enum class Movement { Horizontal, Vertical, Unrestricted };

    Movement movement = Movement::Vertical;
    bool restrictWithinPanel = true;
    float dampen = 0.9f;  // momentum kept per 1/60 s after the drag ended

    void Press(bool pressed);
    void Drag(engine::Vector2 delta);
    // Moves the content by delta (only the allowed axes), now.
    void MoveRelative(engine::Vector3 delta);
    // Drag and MoveRelative without the exception: false when the delta was refused (nothing
    // changed). The pointer's drags and the window's wheel come this way.
    bool TryDrag(engine::Vector2 delta);
    bool TryMoveRelative(engine::Vector3 delta);
    // Pulls the content inside the clip region now; true when it moved.
    bool RestrictWithinBounds();
    // Stops the momentum.
    void DisableSpring() { m_momentum = {}; }

    bool dragging() const { return m_dragging; }
    engine::Vector2 momentum() const { return m_momentum; }
    Panel* panel() const;
    // A pointer drag of `screenDelta` pixels (y down) as a delta in the parent's local units.
    engine::Vector2 ScreenToLocalDelta(engine::Vector2 screenDelta) const;

    void OnDragStart() override { Press(true); }
    void OnDrag(engine::Vector2 screenDelta) override { TryDrag(ScreenToLocalDelta(screenDelta)); }
    void OnDragEnd() override { Press(false); }

protected:
    void LateUpdate() override;

private:
    engine::Vector3 Allowed(engine::Vector3 delta) const;
    // Moves by an allowed delta; false (nothing changed) when the place would not be finite.
    bool Move(engine::Vector3 delta);

    bool m_dragging = false;
    engine::Vector2 m_momentum{};
};

// DragScrollView: put on the cells (or any object) inside a scroll view, so that dragging
// them scrolls the nearest scroll view on the object or above it.
class DragScrollView : public engine::Component, public PointerHandler {
public:
    ScrollView* scrollView() const;
    void OnDragStart() override;
    void OnDrag(engine::Vector2 screenDelta) override;
    void OnDragEnd() override;
};

}  // namespace brimble::toolkit
