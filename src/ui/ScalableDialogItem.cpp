#include "ui/ScalableDialogItem.h"

#include <algorithm>
#include <stdexcept>

#include "platform/engine/Transform.h"

namespace brimble {

using engine::Vector3;
using toolkit::Overflow;

void ScalableDialogItem::MeasureText(const std::string& msg) {
    toolkit::Widget* bg = BG.Get();
    toolkit::Label* text = Text.Get();
    // The script binding names the operation before the message.
    if (!bg) throw std::invalid_argument("BG is not set (the background widget; a template gives it as {\"object\": path})");
    if (!text) throw std::invalid_argument("Text is not set (the label; a template gives it as {\"object\": path})");

    text->SetOverflow(Overflow::ResizeFreely);
    text->SetText(msg);
    if (text->localSize().x > static_cast<float>(MaxWidth)) {
        text->SetOverflow(Overflow::ResizeHeight);
        text->SetWidth(MaxWidth);
    }
    bg->SetWidth(std::max(static_cast<int>(text->localSize().x + SizeGap.x), MinWidth));
    bg->SetHeight(static_cast<int>(text->localSize().y + SizeGap.y));

    Vector3 at = text->transform().localPosition();
    text->transform().SetLocalPosition(
        {static_cast<float>(-text->width() / 2), static_cast<float>(text->height() / 2), at.z});
    if (toolkit::Widget* down = DownArrow.Get()) {
        Vector3 p = down->transform().localPosition();
        down->transform().SetLocalPosition({p.x, static_cast<float>(-bg->height() / 2 - down->height() / 2), p.z});
    }
    if (toolkit::Widget* up = UpArrow.Get()) {
        Vector3 p = up->transform().localPosition();
        up->transform().SetLocalPosition({p.x, static_cast<float>(up->height() / 2 + bg->height() / 2), p.z});
    }
}

}  // namespace brimble
