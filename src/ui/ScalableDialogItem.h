#pragma once
// ScalableDialogItem: sizes a text bubble to its text. MeasureText sets the label's text
// unwrapped; a text wider than MaxWidth wraps at MaxWidth instead (the label grows in
// height). The background becomes the text's size plus SizeGap (at least MinWidth wide),
// the text is centred on the bubble's origin, and the optional arrows are placed just under
// and over the background. All sizes are the label's real measured sizes.
//
// BG and Text are required: MeasureText without them throws std::invalid_argument naming
// the missing field and changes nothing. The component does nothing when it starts.
#include <string>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/Object.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Widget.h"

namespace brimble {

class ScalableDialogItem : public engine::Component {
public:
    engine::WeakRef<toolkit::Widget> BG;
    engine::WeakRef<toolkit::Label> Text;
    engine::WeakRef<toolkit::Widget> DownArrow;
    engine::WeakRef<toolkit::Widget> UpArrow;
    int MaxWidth = 120;
    int MinWidth = 60;
    engine::Vector2 SizeGap{10, 20};

    void MeasureText(const std::string& msg);
};

}  // namespace brimble
