#pragma once
// Position, rotation and scale of a scene object relative to its parent. World values are
// computed from the parent chain on demand; nothing is cached, so they are always current.
#include "platform/engine/Math.h"

namespace brimble::engine {

class GameObject;

class Transform {
public:
    explicit Transform(GameObject& owner) : m_owner(owner) {}

    GameObject& gameObject() const { return m_owner; }
    Transform* parent() const;

    Vector3 localPosition() const { return m_localPosition; }
    void SetLocalPosition(Vector3 p) { m_localPosition = p; }
    Quaternion localRotation() const { return m_localRotation; }
    void SetLocalRotation(Quaternion q) { m_localRotation = q; }
    Vector3 localScale() const { return m_localScale; }
    void SetLocalScale(Vector3 s) { m_localScale = s; }

    Vector3 position() const { return TransformPoint({}); }
    void SetPosition(Vector3 world);
    Quaternion rotation() const;
    // The product of the scales along the parent chain (exact without rotated, non-uniform parents).
    Vector3 lossyScale() const;

    // Local point of this object → world point, and back.
    Vector3 TransformPoint(Vector3 local) const;
    Vector3 InverseTransformPoint(Vector3 world) const;

private:
    GameObject& m_owner;
    Vector3 m_localPosition{};
    Quaternion m_localRotation{};
    Vector3 m_localScale = Vector3::one();
};

}  // namespace brimble::engine
