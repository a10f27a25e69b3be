#pragma once
// Pointer: the one pointer (touch or mouse) of the headless host. Tests, the terminal
// presentation and input drivers use it to click and press scene objects.
//
// An object accepts a pointer event when it exists, is active in the hierarchy and has no
// disabled Button. The event then goes to every active, enabled component of the object
// that implements PointerHandler (its EventListener among them), in the order they were
// added. Events are not passed on to parent objects.
//
// What it promises:
// - Click(object) delivers one click at once.
// - Press(object) delivers press-began at once. While the press lasts, the first frame that
//   starts longPressTime seconds (unscaled) or more after the press delivers one long press.
//   Release() delivers press-ended and then, unless a long press was delivered, a click:
//   a short press and release is a tap. A new Press ends the earlier press first (without
//   a click). A pressed object that is destroyed or deactivated ends the press silently.
// - By screen position (pixels from the top-left corner, see Screen.h and HitTest.h):
//   Down(p) presses the target under p (TargetAt): the object of the topmost widget under p,
//   or, when that object takes no pointer events, its nearest ancestor that does (a caption
//   label on a button, a label inside a dragged cell), so a widget without handlers never
//   swallows the press of the object it belongs to. Nothing is pressed when no widget is
//   there. Move(p) moves the pointer; while a press lasts and the pointer has
//   moved more than dragThreshold pixels from where it went down, the pressed object gets one
//   drag start and then a drag with the delta of every motion (the motion that passes the
//   threshold included). Up(p) delivers press-ended, then drag-end when it was dragged, then
//   a click only when no long press was delivered, it was not dragged and the target under p
//   is still the pressed object.
// - A long press is always followed by a press-ended report at release, never by a click.
// - An exception thrown by a handler is caught here and logged as an exception naming the
//   object; it never reaches the caller, and the remaining handlers still get the event.
//
// Everything runs on the main thread.
#include "platform/engine/Math.h"

namespace brimble::engine {
class GameObject;
}

namespace brimble::toolkit {

class Pointer {
public:
    static inline float longPressTime = 0.5f;  // seconds of unscaled time
    static inline float dragThreshold = 8.0f;  // screen pixels

    // True when the object accepted the click and at least one handler received it.
    static bool Click(engine::GameObject* object);
    // True when the object accepted the press.
    static bool Press(engine::GameObject* object);
    // Ends the current press; false when nothing is pressed.
    static bool Release();
    // The pressed object, or null.
    static engine::GameObject* pressedObject();
    // By screen position: the object pressed (null when no widget is under the point).
    static engine::GameObject* Down(engine::Vector2 screen);
    // The object a press at the point goes to (see above), or null without a widget there.
    static engine::GameObject* TargetAt(engine::Vector2 screen);
    static void Move(engine::Vector2 screen);
    // Ends the current press at the point; true when something was pressed.
    static bool Up(engine::Vector2 screen);
    // Where the pointer was last put down or moved to.
    static engine::Vector2 position();

    // Forgets the current press without any event (for tests).
    static void Reset();
};

}  // namespace brimble::toolkit
