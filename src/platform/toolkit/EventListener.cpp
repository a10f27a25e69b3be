#include "platform/toolkit/EventListener.h"

#include "platform/engine/GameObject.h"

namespace brimble::toolkit {

EventListener* EventListener::Get(engine::GameObject* object) {
    if (!object || object->destroyed()) return nullptr;
    if (auto* listener = object->GetComponent<EventListener>()) return listener;
    return object->AddComponent<EventListener>();
}

// Each event calls a copy of the handler, so that a handler that assigns its own slot
// does not destroy itself while it runs.
void EventListener::OnClick() {
    if (auto handler = onClick) handler(gameObject());
}

void EventListener::OnPress(bool pressed) {
    if (auto handler = onPress) handler(gameObject(), pressed);
}

void EventListener::OnLongPress() {
    if (auto handler = onLongPress) handler(gameObject());
}

void EventListener::OnDrag(engine::Vector2 delta) {
    if (auto handler = onDrag) handler(gameObject(), delta);
}

}  // namespace brimble::toolkit
