/*
 * World values are built by walking parent() up to the root; TransformPoint applies scale,
 * rotation and translation at each level, and InverseTransformPoint undoes them from the root
 * down.
 */
#include "platform/engine/Transform.h"

#include "platform/engine/GameObject.h"

namespace brimble::engine {

Transform* Transform::parent() const {
    GameObject* p = m_owner.parent();
    return p ? &p->transform() : nullptr;
}

Quaternion Transform::rotation() const {
    Quaternion q = m_localRotation;
    // The parent goes on the left, so the object's own rotation applies first; quaternion products
    // depend on order.
    for (Transform* p = parent(); p; p = p->parent()) q = p->m_localRotation * q;
    return q;
}

Vector3 Transform::lossyScale() const {
    Vector3 s = m_localScale;
    for (Transform* p = parent(); p; p = p->parent()) s = s.Scale(p->m_localScale);
    return s;
}

Vector3 Transform::TransformPoint(Vector3 local) const {
    Vector3 v = m_localPosition + m_localRotation.Rotate(local.Scale(m_localScale));
    for (Transform* p = parent(); p; p = p->parent())
        v = p->m_localPosition + p->m_localRotation.Rotate(v.Scale(p->m_localScale));
    return v;
}

// A zero scale can't be undone, so that axis gives 0 instead of a division by zero: (6, 5, 4) by
// (2, 0, 4) gives (3, 0, 1).
static Vector3 InverseScale(Vector3 v, Vector3 s) {
    return {s.x != 0 ? v.x / s.x : 0, s.y != 0 ? v.y / s.y : 0, s.z != 0 ? v.z / s.z : 0};
}

Vector3 Transform::InverseTransformPoint(Vector3 world) const {
    Vector3 v = parent() ? parent()->InverseTransformPoint(world) : world;
    return InverseScale(m_localRotation.Inverse().Rotate(v - m_localPosition), m_localScale);
}

void Transform::SetPosition(Vector3 world) { m_localPosition = parent() ? parent()->InverseTransformPoint(world) : world; }

}  // namespace brimble::engine
