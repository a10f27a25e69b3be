#include "platform/toolkit/Anchor.h"

#include "platform/engine/GameObject.h"
#include "platform/toolkit/UIRoot.h"

namespace brimble::toolkit {

void Anchor::UpdateAnchor() {
    engine::GameObject* object = gameObject();
    // The root above the object; an anchor on the root itself has nothing to follow.
    UIRoot* root = object ? UIRoot::Find(object->parent()) : nullptr;
    if (!root) return;
    const engine::Vector2 size = root->visibleSize();
    const engine::Vector2 p = PivotOffset(side);
    const engine::Vector3 local{(p.x - 0.5f) * size.x + offset.x, (p.y - 0.5f) * size.y + offset.y, 0};
    engine::Vector3 world = root->transform().TransformPoint(local);
    world.z = transform().position().z;
    transform().SetPosition(world);
}

}  // namespace brimble::toolkit
