#pragma once
// A scene object: a name, an active flag, a layer, a transform, ordered children and
// components. Root objects belong to the engine's scene; children belong to their parent.
// Destroy() takes effect at the end of the frame, DestroyImmediate() at once; either way the
// object's components get OnDisable/OnDestroy, children first in order, then the object's own
// components in the reverse order of their addition.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/engine/Transform.h"

namespace brimble::engine {

class Component;

class GameObject : public Object {
public:
    // Creates an active object under `parent`, or at the root of the scene.
    static GameObject* Create(std::string name, GameObject* parent = nullptr);
    ~GameObject() override;

    const std::string& name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }

    bool activeSelf() const { return m_activeSelf; }
    bool activeInHierarchy() const;
    void SetActive(bool active);

    int layer() const { return m_layer; }
    void SetLayer(int layer) { m_layer = layer; }
    // Layer numbers by name: "Default" 0, "TransparentFX" 1, "Ignore Raycast" 2, "Water" 4, "UI" 5.
    static int NameToLayer(std::string_view name);

    Transform& transform() { return m_transform; }
    const Transform& transform() const { return m_transform; }
    GameObject* parent() const { return m_parent; }
    // Moves the object under a new parent (null: the scene root), keeping its local values.
    void SetParent(GameObject* parent);
    const std::vector<GameObject*>& children() const { return m_childList; }
    GameObject* FindChild(std::string_view name) const;  // direct child by name, active or not

    template <class T, class... Args>
    T* AddComponent(Args&&... args);
    template <class T>
    T* GetComponent() const;
    template <class T>
    std::vector<T*> GetComponents() const;
    template <class T>
    T* GetComponentInChildren(bool includeInactive = false) const;
    const std::vector<std::unique_ptr<Component>>& components() const { return m_components; }

    // The first active object with this name, searching the roots in order, depth first.
    static GameObject* Find(std::string_view name);
    static void Destroy(GameObject* object);
    static void DestroyImmediate(GameObject* object);
    // Destroys one component at once (OnDisable, OnDestroy); its memory goes at frame end.
    static void DestroyComponent(Component* component);
    bool destroyed() const { return m_destroying; }

    // Marks a root object to survive scene loads (the manager host uses this).
    void DontDestroyOnLoad() { m_survivesSceneLoad = true; }
    bool survivesSceneLoad() const { return m_survivesSceneLoad; }

private:
    friend class Engine;
    friend class Component;
    explicit GameObject(std::string name);

    Component* AttachComponent(std::unique_ptr<Component> component);
    void PropagateActivation(bool becomingActive);
    void NotifyDisableAndDestroy();
    static void NotifyComponentDestroyed(Component* c);
    void DetachFromParent(std::unique_ptr<GameObject>* out);

    std::string m_name;
    bool m_activeSelf = true;
    bool m_destroying = false;
    bool m_survivesSceneLoad = false;
    int m_layer = 0;
    Transform m_transform{*this};
    GameObject* m_parent = nullptr;
    std::vector<std::unique_ptr<GameObject>> m_children;
    std::vector<GameObject*> m_childList;
    std::vector<std::unique_ptr<Component>> m_components;
};

template <class T, class... Args>
T* GameObject::AddComponent(Args&&... args) {
    return static_cast<T*>(AttachComponent(std::make_unique<T>(std::forward<Args>(args)...)));
}

template <class T>
T* GameObject::GetComponent() const {
    for (auto& c : m_components)
        if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
}

template <class T>
std::vector<T*> GameObject::GetComponents() const {
    std::vector<T*> out;
    for (auto& c : m_components)
        if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
}

template <class T>
T* GameObject::GetComponentInChildren(bool includeInactive) const {
    if (!includeInactive && !activeInHierarchy()) return nullptr;
    if (auto* t = GetComponent<T>()) return t;
    for (auto* child : m_childList)
        if (auto* t = child->GetComponentInChildren<T>(includeInactive)) return t;
    return nullptr;
}

}  // namespace brimble::engine
