#pragma once
// Button: marks its object as a button. An enabled button does nothing by itself; what a
// click does is set on the object's event listener. A disabled button (isEnabled false)
// makes its object refuse every pointer event, as a greyed-out button does on screen.
//
// caption() is the first label on the object or below it (active or not), which the terminal
// presentation shows as the button's text.
#include "platform/engine/Component.h"

namespace brimble::toolkit {

class Label;

class Button : public engine::Component {
public:
    bool isEnabled = true;

    Label* caption() const;
};

}  // namespace brimble::toolkit
