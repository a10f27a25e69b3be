#include "platform/toolkit/Pointer.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/Time.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/PointerHandler.h"

namespace brimble::toolkit {

using engine::Component;
using engine::GameObject;
using engine::WeakRef;

namespace {

struct PressState {
    WeakRef<GameObject> object;
    double start = 0;
    bool longPressed = false;
};

// The current press. Each press gets a new state; the frame hook that watches a press holds
// its own state and removes itself once that state is no longer the current one, so a hook
// never outlives its press (and Engine::Reset, which drops all hooks, leaves nothing stale).
std::shared_ptr<PressState>& Current() {
    static std::shared_ptr<PressState> current;
    return current;
}

bool Accepts(GameObject* object) {
    if (!object || object->destroyed() || !object->activeInHierarchy()) return false;
    if (auto* button = object->GetComponent<Button>(); button && !button->isEnabled) return false;
    return true;
}

template <class Fn>
bool Deliver(GameObject* object, const char* event, Fn&& call) {
    if (!Accepts(object)) return false;
    std::vector<WeakRef<Component>> targets;
    for (const auto& c : object->components())
        if (dynamic_cast<PointerHandler*>(c.get()) && c->isActiveAndEnabled()) targets.emplace_back(c.get());
    bool reached = false;
    const std::string name = object->name();
    for (auto& ref : targets) {
        Component* c = ref.Get();
        if (!c || !c->isActiveAndEnabled()) continue;
        reached = true;
        try {
            call(*dynamic_cast<PointerHandler*>(c));
        } catch (const std::exception& e) {
            engine::Log::Exception(std::string(event) + " handler of '" + name + "' failed: " + e.what());
        } catch (...) {
            engine::Log::Exception(std::string(event) + " handler of '" + name + "' failed");
        }
    }
    return reached;
}

void WatchPress(const std::shared_ptr<PressState>& state) {
    auto handle = std::make_shared<int>(0);
    *handle = engine::Engine::Instance().AddFrameStartHook([state, handle] {
        auto& current = Current();
        auto done = [&] { engine::Engine::Instance().RemoveFrameStartHook(*handle); };
        if (current != state || state->longPressed) return done();
        GameObject* object = state->object.Get();
        if (!object || object->destroyed() || !object->activeInHierarchy()) {
            current.reset();
            return done();
        }
        if (engine::Time::unscaledTime() - state->start < Pointer::longPressTime) return;
        state->longPressed = true;
        Deliver(object, "long press", [](PointerHandler& h) { h.OnLongPress(); });
        done();
    });
}

}  // namespace

bool Pointer::Click(GameObject* object) {
    return Deliver(object, "click", [](PointerHandler& h) { h.OnClick(); });
}

bool Pointer::Press(GameObject* object) {
    if (auto& current = Current()) {
        auto earlier = current;
        current.reset();
        if (GameObject* o = earlier->object.Get()) Deliver(o, "press", [](PointerHandler& h) { h.OnPress(false); });
    }
    if (!Accepts(object)) return false;
    auto state = std::make_shared<PressState>();
    state->object = object;
    state->start = engine::Time::unscaledTime();
    Current() = state;
    WatchPress(state);
    Deliver(object, "press", [](PointerHandler& h) { h.OnPress(true); });
    return true;
}

bool Pointer::Release() {
    auto state = Current();
    if (!state) return false;
    Current().reset();
    GameObject* object = state->object.Get();
    if (!object) return true;
    Deliver(object, "press", [](PointerHandler& h) { h.OnPress(false); });
    if (!state->longPressed) Deliver(state->object.Get(), "click", [](PointerHandler& h) { h.OnClick(); });
    return true;
}

GameObject* Pointer::pressedObject() {
    auto& current = Current();
    return current ? current->object.Get() : nullptr;
}

void Pointer::Reset() { Current().reset(); }

}  // namespace brimble::toolkit
