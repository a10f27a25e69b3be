#pragma once
// Label: a widget that shows a text.
//
// The text is measured with the label's font (Font::Default(), a real font, unless SetFont
// chose another): a line is as wide as the font's advances at fontSize pixels and fontSize
// high, lines are spacingY apart, and "\n" starts a new line. What the label does
// with its size depends on its overflow method:
//   ResizeFreely   the label takes the size of its text, unwrapped;
//   ResizeHeight   the width stays; the text wraps to it and the height follows the lines;
//   ShrinkContent, ClampContent   the size stays whatever the text (the text is scaled down
//                  or cut off when drawn).
// What it promises:
// - SetText, SetFontSize, SetOverflow and (for ResizeHeight) SetWidth re-measure at once, so
//   width() and height() are current right after the call.
// - printedSize() is the size the text takes at the label's current settings; lines() the
//   text broken into the lines as drawn.
// - A text that is set to the value it already has changes nothing (the widget is not marked
//   changed).
#include <string>
#include <vector>

#include "platform/toolkit/Font.h"
#include "platform/toolkit/Widget.h"

namespace brimble::toolkit {

enum class Overflow { ShrinkContent, ClampContent, ResizeFreely, ResizeHeight };

class Label : public Widget {
public:
    const std::string& text() const { return m_text; }
    void SetText(const std::string& text);

    int fontSize() const { return m_fontSize; }
    void SetFontSize(int size);
    int spacingY() const { return m_spacingY; }
    void SetSpacingY(int spacing);
    Overflow overflowMethod() const { return m_overflow; }
    void SetOverflow(Overflow overflow);
    const Font& font() const { return *m_font; }
    void SetFont(const Font& font);

    engine::Vector2 printedSize() const { return m_printedSize; }
    const std::vector<std::string>& lines() const { return m_lines; }

protected:
    void OnResize() override;

private:
    void ProcessText();

    std::string m_text;
    int m_fontSize = 20;
    int m_spacingY = 0;
    Overflow m_overflow = Overflow::ShrinkContent;
    const Font* m_font = &Font::Default();
    std::vector<std::string> m_lines;
    engine::Vector2 m_printedSize{};
};

}  // namespace brimble::toolkit
