#pragma once
// EventListener: the per-object event listener. It has one slot per event, each holding at
// most one handler:
//   onClick(object)               a click on the object;
//   onPress(object, pressed)      a press began (true) or ended (false);
//   onLongPress(object)           a press was held for the pointer's long-press time;
//   onDrag(object, delta)         the pressed pointer moved (screen pixels, after the drag
//                                 threshold was passed).
// Slots are set by assignment: a handler assigned to a slot replaces any earlier handler of
// that slot (nothing is chained). The object passed is the listener's own object.
//
// Get(object) returns the object's listener, adding one on first use, so that every part of
// the program that installs a handler on an object shares the one listener.
//
// A handler may assign the slot it is running from (the running handler is kept alive until
// it returns).
#include <functional>

#include "platform/engine/Component.h"
#include "platform/toolkit/PointerHandler.h"

namespace brimble::engine {
class GameObject;
}

namespace brimble::toolkit {

class EventListener : public engine::Component, public PointerHandler {
public:
    using ClickHandler = std::function<void(engine::GameObject*)>;
    using PressHandler = std::function<void(engine::GameObject*, bool pressed)>;
    using LongPressHandler = std::function<void(engine::GameObject*)>;
    using DragHandler = std::function<void(engine::GameObject*, engine::Vector2 delta)>;

    ClickHandler onClick;
    PressHandler onPress;
    LongPressHandler onLongPress;
    DragHandler onDrag;

    // The listener of the object, added when it has none. Null for a missing or destroyed object.
    static EventListener* Get(engine::GameObject* object);

    void OnClick() override;
    void OnPress(bool pressed) override;
    void OnLongPress() override;
    void OnDrag(engine::Vector2 delta) override;
};

}  // namespace brimble::toolkit
