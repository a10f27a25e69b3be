/*
 * Turns text paths into scene objects and back, and gathers the objects that listen for events.
 * Find walks down from a lookup by name, PathOf walks up through the parents, and Listening
 * recurses from the engine's roots. Siblings with the same name get the same path, so Find cannot
 * tell them apart.
 */
#include "platform/toolkit/PointerTargets.h"

#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/EventListener.h"

namespace brimble::toolkit {

using engine::GameObject;

engine::GameObject* PointerTargets::Find(std::string_view path) {
    std::size_t slash = path.find('/');
    // Without a slash the whole path is the first name, because substr accepts npos as a length.
    GameObject* object = GameObject::Find(path.substr(0, slash));
    while (object && slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
        slash = path.find('/');
        object = object->FindChild(path.substr(0, slash));
    }
    return object && !object->destroyed() && object->activeInHierarchy() ? object : nullptr;
}

std::string PointerTargets::PathOf(const GameObject* object) {
    std::string path;
    for (; object; object = object->parent()) path = object->name() + (path.empty() ? "" : "/" + path);
    return path;
}

namespace {

void CollectListening(GameObject& object, std::vector<GameObject*>& out) {
    if (object.destroyed() || !object.activeInHierarchy()) return;
    for (auto* l : object.GetComponents<EventListener>())
        if (l->isActiveAndEnabled() && (l->onClick || l->onPress || l->onLongPress || l->onDrag)) {
            // One usable listener is enough; stopping here keeps the object from being listed
            // twice.
            out.push_back(&object);
            break;
        }
    for (GameObject* child : object.children()) CollectListening(*child, out);
}

}  // namespace

std::vector<GameObject*> PointerTargets::Listening() {
    std::vector<GameObject*> out;
    for (const auto& root : engine::Engine::Instance().roots())
        if (root) CollectListening(*root, out);
    return out;
}

}  // namespace brimble::toolkit
