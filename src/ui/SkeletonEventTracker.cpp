#include "ui/SkeletonEventTracker.h"

#include <algorithm>

#include "framework/ScriptHost.h"
#include "platform/engine/GameObject.h"

namespace brimble {

SkeletonEventTracker::~SkeletonEventTracker() { ReleaseAll(); }

void SkeletonEventTracker::Awake() {
    auto* animation = GetComponent<skeleton::SkeletonAnimation>();
    _skeletonAnimation = animation;
    if (animation)
        m_subscription = animation->state().onEvent.Subscribe(
            [this](skeleton::TrackEntry& entry, const skeleton::Event& e) { HandleEvent(entry, e); });
}

void SkeletonEventTracker::OnDestroy() {
    if (auto* animation = _skeletonAnimation.Get(); animation && m_subscription)
        animation->state().onEvent.Unsubscribe(m_subscription);
    m_subscription = 0;
    ReleaseAll();
}

void SkeletonEventTracker::ReleaseAll() {
    for (auto& listener : _eventListeners) listener.Release();
    _eventListeners.clear();
}

void SkeletonEventTracker::AddEventListener(script::LuaFunctionRef luafunc) {
    if (std::find(_eventListeners.begin(), _eventListeners.end(), luafunc) != _eventListeners.end()) return;
    _eventListeners.push_back(std::move(luafunc));
}

void SkeletonEventTracker::RemoveEventListener(script::LuaFunctionRef luafunc) {
    auto it = std::find(_eventListeners.begin(), _eventListeners.end(), luafunc);
    if (it == _eventListeners.end()) return;
    script::LuaFunctionRef stored = std::move(*it);
    _eventListeners.erase(it);
    stored.Release();
    luafunc.Release();
}

void SkeletonEventTracker::HandleEvent(skeleton::TrackEntry&, const skeleton::Event& e) {
    const std::string name = e.data ? e.data->name : std::string();
    engine::GameObject* object = gameObject();
    // The listeners of this moment, as copies sharing their registrations: one removed (and so
    // released) meanwhile reads invalid and is skipped; one added meanwhile waits for the next
    // event.
    const std::vector<script::LuaFunctionRef> listeners = _eventListeners;
    // One guarded call for the whole delivery: a raising listener is logged and the listeners
    // after it miss this event only.
    ScriptCall::Run("skeleton event listener", [&] {
        for (const auto& listener : listeners) {
            if (!listener.IsValid()) continue;
            listener.Call(name, object);
        }
    });
}

}  // namespace brimble
