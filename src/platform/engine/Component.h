#pragma once
// A behaviour attached to a scene object. The engine calls its notifications in this order:
//   Awake      once, the first time its object is active in the hierarchy (at AddComponent
//              when the object is already active, otherwise at the object's activation);
//   OnEnable   after Awake, and each time it becomes active and enabled again;
//   Start      once, at the start of the first frame in which it is active and enabled,
//              before any Update of that frame;
//   Update, LateUpdate   each frame while active and enabled;
//   OnDisable  when it stops being active and enabled (deactivation, disabling, destruction);
//   OnDestroy  once when destroyed, only if Awake ran.
// OnApplicationPause and OnApplicationQuit go to every awake component of active objects.
// Routines and delayed calls belong to the component: they end, without resuming, when its
// object is deactivated (routines) or the component is destroyed (both).
#include <functional>
#include <string>

#include "platform/engine/Object.h"
#include "platform/engine/Routine.h"

namespace brimble::engine {

class GameObject;
class Transform;
class Engine;

class Component : public Object {
public:
    Component() = default;
    ~Component() override;

    GameObject* gameObject() const { return m_gameObject; }
    Transform& transform() const;
    const std::string& name() const;

    bool enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    bool isActiveAndEnabled() const;
    bool destroyed() const { return m_destroyed; }

    // Starts a routine: it runs at once up to its first wait, then as its waits end.
    RoutineHandle StartCoroutine(Routine routine);
    void StopCoroutine(RoutineHandle handle);
    void StopAllCoroutines();
    // Runs fn once, `seconds` of scaled time from now, unless the component is destroyed first.
    void Invoke(std::function<void()> fn, float seconds);
    void CancelInvoke();

    template <class T>
    T* GetComponent() const;

protected:
    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void OnApplicationPause(bool /*paused*/) {}
    virtual void OnApplicationQuit() {}

private:
    friend class GameObject;
    friend class Engine;

    GameObject* m_gameObject = nullptr;
    bool m_enabled = true;
    bool m_awoken = false;
    bool m_started = false;
    bool m_enabledNotified = false;  // OnEnable delivered without a matching OnDisable yet
    bool m_destroyed = false;
    int m_slot = -1;  // index in the engine's component list
};

}  // namespace brimble::engine

#include "platform/engine/GameObject.h"

namespace brimble::engine {
template <class T>
T* Component::GetComponent() const {
    return m_gameObject ? m_gameObject->GetComponent<T>() : nullptr;
}
}  // namespace brimble::engine
