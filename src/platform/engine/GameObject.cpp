/*
 * Keeps the scene tree and delivers the life-cycle callbacks of components. A parent holds each
 * child twice, as an owning pointer in m_children and a raw one in m_childList, while the Engine
 * owns roots, so creating, moving and removing an object must keep both lists in step. Activation
 * and destruction walk snapshots of WeakRefs, because a callback may change the tree or the
 * component list. The flags m_awoken, m_enabledNotified and m_destroyed record what a component
 * has already been told.
 */
#include "platform/engine/GameObject.h"

#include <algorithm>

#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Guarded.h"

namespace brimble::engine {

GameObject::GameObject(std::string name) : m_name(std::move(name)) {}
GameObject::~GameObject() = default;

GameObject* GameObject::Create(std::string name, GameObject* parent) {
    // Plain new, because std::make_unique cannot reach the private constructor.
    std::unique_ptr<GameObject> object(new GameObject(std::move(name)));
    GameObject* raw = object.get();
    if (parent) {
        raw->m_parent = parent;
        parent->m_childList.push_back(raw);
        parent->m_children.push_back(std::move(object));
    } else {
        Engine::Instance().AdoptRoot(std::move(object));
    }
    return raw;
}

bool GameObject::activeInHierarchy() const {
    for (const GameObject* o = this; o; o = o->m_parent)
        if (!o->m_activeSelf) return false;
    return true;
}

void GameObject::SetActive(bool active) {
    if (active == m_activeSelf || m_destroying) return;
    // The effective state is compared before and after the change: under an inactive parent both
    // are false, so the flag is stored and no callback runs.
    bool wasActive = activeInHierarchy();
    m_activeSelf = active;
    bool nowActive = activeInHierarchy();
    if (wasActive != nowActive) PropagateActivation(nowActive);
}

int GameObject::NameToLayer(std::string_view name) {
    static const std::pair<std::string_view, int> layers[] = {
        {"Default", 0}, {"TransparentFX", 1}, {"Ignore Raycast", 2}, {"Water", 4}, {"UI", 5}};
    for (auto& [n, l] : layers)
        if (n == name) return l;
    // Matching is exact, so "ui" gives -1 although "UI" gives 5.
    return -1;
}

void GameObject::PropagateActivation(bool on) {
    // Callbacks may add or destroy components, which would invalidate an iterator over
    // m_components.
    std::vector<WeakRef<Component>> components;
    for (auto& c : m_components) components.emplace_back(c.get());
    for (auto& ref : components) {
        Component* c = ref.Get();
        if (!c || c->m_destroyed) continue;
        if (on) {
            if (!c->m_awoken) {
                // Set before the call, so that a nested activation from inside Awake does not run
                // it again.
                c->m_awoken = true;
                c->Awake();
            }
            // Awake may have destroyed or disabled the component, or deactivated the object, so
            // all of this is read afresh.
            if ((c = ref.Get()) && c->m_enabled && !c->m_enabledNotified && activeInHierarchy()) {
                c->m_enabledNotified = true;
                c->OnEnable();
            }
        } else {
            // Routines stop even for a component that never received OnEnable.
            Engine::Instance().StopRoutinesOf(c);
            if (c->m_enabledNotified) {
                c->m_enabledNotified = false;
                c->OnDisable();
            }
        }
    }
    std::vector<WeakRef<GameObject>> children(m_childList.begin(), m_childList.end());
    for (auto& ref : children) {
        GameObject* child = ref.Get();
        // A child switched off itself is inactive whatever its parent does, so its subtree is
        // skipped; the parent test leaves out a child that a callback has moved elsewhere.
        if (child && child->m_activeSelf && child->m_parent == this) child->PropagateActivation(on);
    }
}

void GameObject::SetParent(GameObject* parent) {
    if (parent == m_parent || parent == this) return;
    for (GameObject* p = parent; p; p = p->m_parent)
        if (p == this) return;  // would make a cycle
    // Moving from an active parent to an inactive one turns the object off while m_activeSelf
    // stays true, so the effective state decides whether callbacks run.
    bool wasActive = activeInHierarchy();
    std::unique_ptr<GameObject> self;
    // Must come before m_parent changes, since it uses the old parent to find the owning pointer;
    // self keeps the object alive between owners.
    DetachFromParent(&self);
    m_parent = parent;
    if (parent) {
        parent->m_childList.push_back(this);
        parent->m_children.push_back(std::move(self));
    } else {
        Engine::Instance().AdoptRoot(std::move(self));
    }
    bool nowActive = activeInHierarchy();
    if (wasActive != nowActive) PropagateActivation(nowActive);
}

// Passes ownership to the caller, who must store the pointer, or the object is deleted with it.
void GameObject::DetachFromParent(std::unique_ptr<GameObject>* out) {
    if (m_parent) {
        auto& kids = m_parent->m_children;
        auto it = std::find_if(kids.begin(), kids.end(), [this](auto& k) { return k.get() == this; });
        if (it != kids.end()) {
            *out = std::move(*it);
            kids.erase(it);
        }
        std::erase(m_parent->m_childList, this);
        m_parent = nullptr;
    } else {
        *out = Engine::Instance().ReleaseRoot(this);
    }
}

GameObject* GameObject::FindChild(std::string_view name) const {
    for (auto* child : m_childList)
        if (child->m_name == name) return child;
    return nullptr;
}

Component* GameObject::AttachComponent(std::unique_ptr<Component> component) {
    Component* c = component.get();
    c->m_gameObject = this;
    m_components.push_back(std::move(component));
    Engine::Instance().RegisterComponent(c);
    // On an inactive object no callback runs here; PropagateActivation delivers Awake and OnEnable
    // once the object becomes active.
    if (activeInHierarchy() && !m_destroying) {
        WeakRef<Component> ref(c);
        c->m_awoken = true;
        c->Awake();
        if (ref.Get() && c->m_enabled && !c->m_enabledNotified && activeInHierarchy()) {
            c->m_enabledNotified = true;
            c->OnEnable();
        }
    }
    return c;
}

// Checks the object before its children; an inactive or destroyed object hides its whole subtree,
// even children whose own flag is on.
static GameObject* FindActive(GameObject* o, std::string_view name) {
    if (!o->activeSelf() || o->destroyed()) return nullptr;
    if (o->name() == name) return o;
    for (auto* child : o->children())
        if (auto* hit = FindActive(child, name)) return hit;
    return nullptr;
}

GameObject* GameObject::Find(std::string_view name) {
    for (auto& root : Engine::Instance().roots())
        if (auto* hit = FindActive(root.get(), name)) return hit;
    return nullptr;
}

void GameObject::Destroy(GameObject* object) {
    if (object && !object->m_destroying) Engine::Instance().QueueDestroy(object);
}

void GameObject::NotifyDisableAndDestroy() {
    // Set first, so that SetActive does nothing and AttachComponent sends no Awake from the
    // callbacks below.
    m_destroying = true;
    std::vector<WeakRef<GameObject>> children(m_childList.begin(), m_childList.end());
    for (auto& ref : children)
        if (GameObject* child = ref.Get()) child->NotifyDisableAndDestroy();
    std::vector<WeakRef<Component>> components;
    for (auto it = m_components.rbegin(); it != m_components.rend(); ++it) components.emplace_back(it->get());
    for (auto& ref : components)
        if (Component* c = ref.Get(); c && !c->m_destroyed) NotifyComponentDestroyed(c);
    ForgetInstance();
}

void GameObject::NotifyComponentDestroyed(Component* c) {
    // A notification that throws must not leave the object half destroyed.
    if (c->m_enabledNotified) {
        c->m_enabledNotified = false;
        Guarded("OnDisable", [c] { c->OnDisable(); });
    }
    // Set before OnDestroy, so that a DestroyComponent call from inside it returns at once.
    c->m_destroyed = true;
    // After OnDisable, which may still have started routines or delayed calls; from here on
    // the component refuses new ones.
    Engine::Instance().StopRoutinesOf(c);
    Engine::Instance().CancelInvokes(c);
    // A component that was never awoken, because its object was never active, gets no OnDestroy.
    if (c->m_awoken) Guarded("OnDestroy", [c] { c->OnDestroy(); });
    Engine::Instance().UnregisterComponent(c);
    c->ForgetInstance();
}

void GameObject::DestroyComponent(Component* component) {
    if (!component || component->m_destroyed || !component->m_gameObject) return;
    GameObject* owner = component->m_gameObject;
    NotifyComponentDestroyed(component);
    auto& list = owner->m_components;
    // Searched after the callbacks, which may have changed the list and invalidated an earlier
    // iterator.
    auto it = std::find_if(list.begin(), list.end(), [component](auto& c) { return c.get() == component; });
    if (it != list.end()) {
        Engine::Instance().BuryComponent(std::move(*it));
        list.erase(it);
    }
}

void GameObject::DestroyImmediate(GameObject* object) {
    if (!object) return;
    WeakRef<GameObject> ref(object);
    if (object->m_destroying && !ref.Get()) return;  // already destroyed
    // Runs while the object is still attached, so its callbacks can still reach the parent.
    object->NotifyDisableAndDestroy();
    // The object leaves the scene now; its memory is freed at the end of the frame, so that
    // a component may destroy its own object from inside one of its notifications.
    std::unique_ptr<GameObject> self;
    object->DetachFromParent(&self);
    Engine::Instance().Bury(std::move(self));
}

}  // namespace brimble::engine
