/*
 * Finds a button's caption by searching its object, giving null without an object.
 */
#include "platform/toolkit/Button.h"

#include "platform/engine/GameObject.h"
#include "platform/toolkit/Label.h"

namespace brimble::toolkit {

Label* Button::caption() const { return gameObject() ? gameObject()->GetComponentInChildren<Label>(true) : nullptr; }

}  // namespace brimble::toolkit
