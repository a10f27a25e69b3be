/*
 * Turns pointer positions and direct calls into press, drag, click and long-press events on one
 * object at a time. A press lives in a shared PressState: Press makes it current, Move may turn it
 * into a drag, a frame hook may turn it into a long press, and Release or Up ends it. Handlers may
 * destroy objects or start and end presses themselves, so the shared state is updated before
 * events go out and objects are looked up again between them.
 */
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
#include "platform/toolkit/HitTest.h"
#include "platform/toolkit/PointerHandler.h"

namespace brimble::toolkit {

using engine::Component;
using engine::GameObject;
using engine::WeakRef;

namespace {

// The object is held weakly and may vanish during the press, so each use checks Get(). downAt
// stays where the press began, while g_position follows the pointer.
struct PressState {
    WeakRef<GameObject> object;
    double start = 0;
    bool longPressed = false;
    bool dragging = false;
    engine::Vector2 downAt{};
};

engine::Vector2 g_position{};

// The current press. Each press gets a new state; the frame hook that watches a press holds
// its own state and removes itself once that state is no longer the current one, so a hook
// never outlives its press (and Engine::Reset, which drops all hooks, leaves nothing stale).
std::shared_ptr<PressState>& Current() {
    static std::shared_ptr<PressState> current;
    return current;
}

bool Accepts(GameObject* object) {
    if (!object || object->destroyed() || !object->activeInHierarchy()) return false;
    // An object without a Button is accepted; one whose Button is switched off gets no events, not
    // even the end of a press that began earlier.
    if (auto* button = object->GetComponent<Button>(); button && !button->isEnabled) return false;
    return true;
}

template <class Fn>
bool Deliver(GameObject* object, const char* event, Fn&& call) {
    if (!Accepts(object)) return false;
    // The receivers are listed before any is called, because a handler may add or remove
    // components while the loop runs. The name is copied as well, since the object may be gone
    // when a failure is logged.
    std::vector<WeakRef<Component>> targets;
    for (const auto& c : object->components())
        if (dynamic_cast<PointerHandler*>(c.get()) && c->isActiveAndEnabled()) targets.emplace_back(c.get());
    bool reached = false;
    const std::string name = object->name();
    for (auto& ref : targets) {
        Component* c = ref.Get();
        // An earlier handler in this round may have destroyed or disabled this one.
        if (!c || !c->isActiveAndEnabled()) continue;
        // Set before the call, so a handler that throws still counts as reached; the exception is
        // logged and the remaining handlers get their turn.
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
    // The hook needs its own handle to remove itself, but the handle is known only after
    // AddFrameStartHook returns. Both sides therefore share an int that is filled in afterwards.
    auto handle = std::make_shared<int>(0);
    *handle = engine::Engine::Instance().AddFrameStartHook([state, handle] {
        auto& current = Current();
        auto done = [&] { engine::Engine::Instance().RemoveFrameStartHook(*handle); };
        if (current != state || state->longPressed) return done();
        GameObject* object = state->object.Get();
        if (!object || object->destroyed() || !object->activeInHierarchy()) {
            // The object is gone or inactive, so the press is dropped without any ending event.
            current.reset();
            return done();
        }
        if (engine::Time::unscaledTime() - state->start < Pointer::longPressTime) return;
        // Set before delivery, so a handler that releases the pointer during the long press does
        // not also cause a click.
        state->longPressed = true;
        Deliver(object, "long press", [](PointerHandler& h) { h.OnLongPress(); });
        done();
    });
}

}  // namespace

bool Pointer::Click(GameObject* object) {
    return Deliver(object, "click", [](PointerHandler& h) { h.OnClick(); });
}

// Ends a press that is no longer current: press-ended, drag-end when it was dragged, and the
// click when `click` allows it and the press was neither long nor dragged.
static void Finish(const std::shared_ptr<PressState>& state, bool click) {
    // Looks the object up for each event, since the handler of the one before may have destroyed
    // it.
    auto deliver = [&](const char* event, auto&& call) {
        if (GameObject* o = state->object.Get()) Deliver(o, event, call);
    };
    deliver("press", [](PointerHandler& h) { h.OnPress(false); });
    if (state->dragging) deliver("drag", [](PointerHandler& h) { h.OnDragEnd(); });
    if (click && !state->longPressed && !state->dragging) deliver("click", [](PointerHandler& h) { h.OnClick(); });
}

// Ends the current press without a click (a new press replaces it).
static void EndWithoutClick() {
    auto earlier = Current();
    if (!earlier) return;
    // Cleared before the events go out; a press that a handler starts meanwhile would otherwise be
    // wiped.
    Current().reset();
    Finish(earlier, false);
}

bool Pointer::Press(GameObject* object) {
    // The earlier press ends even when the new object is then refused, and its handlers run before
    // Accepts looks at the new one.
    EndWithoutClick();
    if (!Accepts(object)) return false;
    auto state = std::make_shared<PressState>();
    state->object = object;
    state->start = engine::Time::unscaledTime();
    state->downAt = g_position;
    // Made current before OnPress(true), so a handler can already release it or ask for
    // pressedObject().
    Current() = state;
    WatchPress(state);
    Deliver(object, "press", [](PointerHandler& h) { h.OnPress(true); });
    return true;
}

bool Pointer::Release() {
    auto state = Current();
    if (!state) return false;
    Current().reset();
    Finish(state, true);
    return true;
}

// Whether an active and enabled component of the object takes pointer events.
static bool TakesEvents(const GameObject* object) {
    for (const auto& c : object->components())
        if (dynamic_cast<PointerHandler*>(c.get()) && c->isActiveAndEnabled()) return true;
    return false;
}

GameObject* Pointer::TargetAt(engine::Vector2 screen) {
    GameObject* hit = HitTest::ObjectAt(screen);
    // Climbs from the widget hit to the nearest object that takes events, so a press on a caption
    // reaches the button around it. If none does, the hit object itself is returned. A
    // switched-off Button is not passed over for an ancestor; Press refuses it.
    for (GameObject* o = hit; o; o = o->parent())
        if (TakesEvents(o)) return o;
    return hit;
}

GameObject* Pointer::Down(engine::Vector2 screen) {
    // Must come before Press, which copies it into downAt.
    g_position = screen;
    GameObject* object = TargetAt(screen);
    if (!object) {
        EndWithoutClick();
        return nullptr;
    }
    return Press(object) ? object : nullptr;
}

void Pointer::Move(engine::Vector2 screen) {
    const engine::Vector2 delta = screen - g_position;
    g_position = screen;
    auto state = Current();
    GameObject* object = state ? state->object.Get() : nullptr;
    if (!object) return;
    if (!state->dragging) {
        const engine::Vector2 moved = screen - state->downAt;
        // Measured from where the press began, so many small moves add up. Squares avoid a root: a
        // move of (3, 4) gives 25, which a threshold of 5 does not yet count as a drag.
        if (moved.x * moved.x + moved.y * moved.y <= dragThreshold * dragThreshold) return;
        state->dragging = true;
        Deliver(object, "drag", [](PointerHandler& h) { h.OnDragStart(); });
    }
    // OnDragStart may have ended the press or destroyed the object. The first OnDrag carries only
    // this move's delta, not the whole way from downAt.
    if (Current() == state && state->object.Get())
        Deliver(state->object.Get(), "drag", [delta](PointerHandler& h) { h.OnDrag(delta); });
}

bool Pointer::Up(engine::Vector2 screen) {
    g_position = screen;
    auto state = Current();
    if (!state) return false;
    Current().reset();
    GameObject* object = state->object.Get();
    // The target is looked up before any event is sent, so a press-ended handler that moves or
    // hides the object cannot change whether it is clicked.
    Finish(state, object && TargetAt(screen) == object);
    return true;
}

engine::Vector2 Pointer::position() { return g_position; }

GameObject* Pointer::pressedObject() {
    auto& current = Current();
    return current ? current->object.Get() : nullptr;
}

void Pointer::Reset() {
    // Drops the press without telling its object; its frame hook sees the change on its next run
    // and removes itself.
    Current().reset();
    g_position = {};
}

}  // namespace brimble::toolkit
