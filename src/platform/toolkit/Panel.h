#pragma once
// Panel: groups the widgets below it, gives them a common alpha and drawing depth, and may
// clip them to a region.
//
// The clip region is a rectangle in the panel object's local space: baseClipRegion holds its
// centre (x, y) and size (z = width, w = height) and clipOffset shifts it (a scroll view moves
// its content one way and the clip offset the other, so the region follows what is shown).
//
// What it promises:
// - SetClipOffset with a different offset stores it and then calls the clipping-moved slot
//   (onClipMove) with the panel, synchronously. The slot is set by assignment: a new handler
//   replaces the earlier one.
// - worldCorners() are the clip region's corners (bottom-left, top-left, top-right,
//   bottom-right) through the object's transform, offset included.
// - Find(object) is the panel on the object or on its nearest ancestor that has one.
#include <array>
#include <functional>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"

namespace brimble::engine {
class GameObject;
}

namespace brimble::toolkit {

enum class Clipping { None, SoftClip, ConstrainButDontClip };

class Panel : public engine::Component {
public:
    using ClipMoved = std::function<void(Panel*)>;

    float alpha = 1;
    int depth = 0;
    Clipping clipping = Clipping::None;
    engine::Vector4 baseClipRegion{0, 0, 300, 200};  // centre x, centre y, width, height

    const engine::Vector2& clipOffset() const { return m_clipOffset; }
    void SetClipOffset(engine::Vector2 offset);

    // The size of the visible region (the clip region's width and height).
    engine::Vector2 GetViewSize() const { return {baseClipRegion.z, baseClipRegion.w}; }
    // The region actually clipped to: the base region moved by the clip offset.
    engine::Vector4 finalClipRegion() const;
    std::array<engine::Vector3, 4> localCorners() const;
    std::array<engine::Vector3, 4> worldCorners() const;

    ClipMoved onClipMove;

    static Panel* Find(const engine::GameObject* object);

private:
    engine::Vector2 m_clipOffset{};
};

}  // namespace brimble::toolkit
