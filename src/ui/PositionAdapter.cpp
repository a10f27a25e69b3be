/*
 * An object is placed by a round trip: its world position is projected to the screen, each
 * constrained coordinate is replaced by a side plus or minus the measured distance, and the result
 * is projected back. The setters store a constraint and refresh at once, whereas a change to the
 * shared sides or to a field takes effect at the next refresh.
 */
#include "ui/PositionAdapter.h"

#include <vector>

#include "platform/engine/GameObject.h"
#include "platform/engine/Transform.h"

namespace brimble {

using engine::Vector3;

void PositionAdapter::SetHorizontalConstraint(HorizontalSide side, int distance) {
    HorizontalConstraint = side;
    HorizontalDistance = distance;
    RefreshPosition();
}

void PositionAdapter::SetVerticalConstraint(VerticalSide side, int distance) {
    VerticalConstraint = side;
    VerticalDistance = distance;
    RefreshPosition();
}

void PositionAdapter::RefreshPosition() {
    const engine::Camera* camera = RootCamera.Get();
    if (!camera) return;
    engine::Transform& t = transform();
    const Vector3 p = t.position();
    const Vector3 s = camera->WorldToScreenPoint(p);
    // An axis without a constraint adds nothing to the offset and keeps its screen coordinate
    // below.
    Vector3 offset{};
    if (HorizontalConstraint != HorizontalSide::None) offset.x = static_cast<float>(HorizontalDistance);
    if (VerticalConstraint != VerticalSide::None) offset.y = static_cast<float>(VerticalDistance);
    if (HorizontalConstraint == HorizontalSide::None && VerticalConstraint == VerticalSide::None) return;
    // The offset taken as a point of the object's own space, then measured on screen.
    const Vector3 q = camera->WorldToScreenPoint(t.TransformPoint(offset));
    // Positive distances point inwards. If 30 local units cover 60 pixels, a left side at 20 gives
    // x = 80 and a right side at 1000 gives x = 940.
    const float dx = q.x - s.x, dy = q.y - s.y;
    float x = s.x, y = s.y;
    if (HorizontalConstraint == HorizontalSide::Left) x = left + dx;
    if (HorizontalConstraint == HorizontalSide::Right) x = right - dx;
    if (VerticalConstraint == VerticalSide::Top) y = top - dy;
    if (VerticalConstraint == VerticalSide::Bottom) y = bottom + dy;
    // The projected depth s.z is passed back so that the point is unprojected at the distance it
    // was measured at.
    const Vector3 w = camera->ScreenToWorldPoint({x, y, s.z});
    t.SetPosition({w.x, w.y, p.z});
}

static void Collect(engine::GameObject* object, std::vector<engine::WeakRef<PositionAdapter>>& out) {
    // An inactive object ends the walk for its whole subtree.
    if (!object->activeSelf() || object->destroyed()) return;
    // Parents are collected before children because moving a parent carries its children along, so
    // a child must be placed afterwards.
    for (auto* adapter : object->GetComponents<PositionAdapter>()) out.emplace_back(adapter);
    for (auto* child : object->children()) Collect(child, out);
}

void PositionAdapter::RefreshAllPositions(engine::Transform* root) {
    if (!root || !root->gameObject().activeInHierarchy()) return;
    // Collected first, so that moving an object cannot change the walk.
    std::vector<engine::WeakRef<PositionAdapter>> adapters;
    Collect(&root->gameObject(), adapters);
    for (auto& a : adapters)
        if (PositionAdapter* adapter = a.Get()) adapter->RefreshPosition();
}

}  // namespace brimble
