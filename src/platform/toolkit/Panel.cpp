/*
 * Computes where a panel clips and finds the panel an object belongs to. The clip offset enters in
 * finalClipRegion alone, and both corner methods build on it.
 */
#include "platform/toolkit/Panel.h"

#include "platform/engine/GameObject.h"

namespace brimble::toolkit {

using engine::Vector3;
using engine::Vector4;

void Panel::SetClipOffset(engine::Vector2 offset) {
    if (offset == m_clipOffset) return;
    // Stored before the handler runs, so the handler reads the moved region. If it sets the same
    // offset again, the check above ends the recursion.
    m_clipOffset = offset;
    if (onClipMove) {
        auto handler = onClipMove;  // the handler may replace itself
        handler(this);
    }
}

Vector4 Panel::finalClipRegion() const {
    return {baseClipRegion.x + m_clipOffset.x, baseClipRegion.y + m_clipOffset.y, baseClipRegion.z, baseClipRegion.w};
}

std::array<Vector3, 4> Panel::localCorners() const {
    const Vector4 r = finalClipRegion();
    // A region {10, 0, 300, 200} gives x from -140 to 160 and y from -100 to 100.
    const float x0 = r.x - r.z * 0.5f, x1 = r.x + r.z * 0.5f;
    const float y0 = r.y - r.w * 0.5f, y1 = r.y + r.w * 0.5f;
    return {Vector3{x0, y0, 0}, Vector3{x0, y1, 0}, Vector3{x1, y1, 0}, Vector3{x1, y0, 0}};
}

std::array<Vector3, 4> Panel::worldCorners() const {
    auto corners = localCorners();
    for (auto& c : corners) c = transform().TransformPoint(c);
    return corners;
}

Panel* Panel::Find(const engine::GameObject* object) {
    // Starts at the object itself and does not ask whether the panel is enabled.
    for (; object; object = object->parent())
        if (auto* panel = object->GetComponent<Panel>()) return panel;
    return nullptr;
}

}  // namespace brimble::toolkit
