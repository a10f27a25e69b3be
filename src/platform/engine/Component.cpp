/*
 * Keeps a component's enabled state in step with its notifications, and hands its routines and
 * delayed calls to the engine with the component as their owner.
 */
#include "platform/engine/Component.h"

#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"

namespace brimble::engine {

Component::~Component() {
    // A negative slot means the engine's list does not hold this component.
    if (m_slot >= 0) Engine::Instance().UnregisterComponent(this);
}

Transform& Component::transform() const { return m_gameObject->transform(); }

const std::string& Component::name() const { return m_gameObject->name(); }

void Component::SetEnabled(bool enabled) {
    if (enabled == m_enabled || m_destroyed) return;
    m_enabled = enabled;
    // The new flag is kept even when no notification can go out yet.
    if (!m_gameObject || !m_gameObject->activeInHierarchy() || !m_awoken) return;
    if (enabled && !m_enabledNotified) {
        // Set before the call, so an OnEnable that disables its own component still gets the
        // matching OnDisable.
        m_enabledNotified = true;
        OnEnable();
    } else if (!enabled && m_enabledNotified) {
        m_enabledNotified = false;
        OnDisable();
    }
}

bool Component::isActiveAndEnabled() const {
    return m_enabled && !m_destroyed && m_gameObject && m_gameObject->activeInHierarchy();
}

RoutineHandle Component::StartCoroutine(Routine routine) {
    // An object being destroyed takes its components with it, also ones added meanwhile.
    if (m_destroyed || !m_gameObject || m_gameObject->destroyed() || !m_gameObject->activeInHierarchy()) {
        // name() reads through the object, so it is called only when there is one.
        Log::Error("routine could not be started: the object '" + (m_gameObject ? name() : std::string()) +
                   "' is inactive or destroyed");
        return {};
    }
    return Engine::Instance().StartRoutine(this, std::move(routine));
}

void Component::StopCoroutine(RoutineHandle handle) {
    if (handle) Engine::Instance().StopRoutine(handle.id);
}

void Component::StopAllCoroutines() { Engine::Instance().StopRoutinesOf(this); }

void Component::Invoke(std::function<void()> fn, float seconds) {
    if (!m_destroyed) Engine::Instance().AddInvoke(this, std::move(fn), seconds);
}

void Component::CancelInvoke() { Engine::Instance().CancelInvokes(this); }

}  // namespace brimble::engine
