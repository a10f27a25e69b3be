#include "platform/toolkit/Label.h"

#include <algorithm>
#include <cmath>

#include "platform/toolkit/TextMetrics.h"

namespace brimble::toolkit {

namespace {

// Breaks a text at "\n" and, when maxWidth > 0, wraps each paragraph so that no line is
// wider than maxWidth: at the last space that fits, or between glyphs when a word alone is
// too wide. A line always takes at least one glyph.
std::vector<std::string> BreakLines(const std::string& text, const Font& font, int fontSize, float maxWidth) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (maxWidth <= 0 || font.LineWidth(paragraph, fontSize) <= maxWidth) {
            lines.push_back(std::move(paragraph));
        } else {
            // Walk whole code points (UTF-8 lead bytes) and cut where the width runs out.
            std::size_t lineStart = 0;
            while (lineStart < paragraph.size()) {
                std::size_t cut = lineStart, lastSpace = std::string::npos, i = lineStart;
                while (i < paragraph.size()) {
                    std::size_t next = i + 1;
                    while (next < paragraph.size() && (static_cast<unsigned char>(paragraph[next]) & 0xC0) == 0x80) ++next;
                    float w = font.LineWidth(std::string_view(paragraph).substr(lineStart, next - lineStart), fontSize);
                    if (w > maxWidth && i > lineStart) {
                        if (paragraph[i] == ' ') lastSpace = i;  // a space that overflows is a break too
                        break;
                    }
                    if (paragraph[i] == ' ') lastSpace = i;
                    cut = next;
                    i = next;
                }
                if (cut < paragraph.size() && lastSpace != std::string::npos && lastSpace > lineStart) {
                    lines.push_back(paragraph.substr(lineStart, lastSpace - lineStart));
                    lineStart = lastSpace + 1;  // the space itself is not drawn
                } else {
                    lines.push_back(paragraph.substr(lineStart, cut - lineStart));
                    lineStart = cut;
                }
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

void Label::SetText(const std::string& text) {
    if (Change(m_text, text)) ProcessText();
}

void Label::SetFontSize(int size) {
    size = std::max(size, 1);
    if (Change(m_fontSize, size)) ProcessText();
}

void Label::SetSpacingY(int spacing) {
    if (Change(m_spacingY, spacing)) ProcessText();
}

void Label::SetOverflow(Overflow overflow) {
    if (Change(m_overflow, overflow)) ProcessText();
}

void Label::SetFont(const Font& font) {
    if (Change(m_font, &font)) ProcessText();
}

void Label::OnResize() { ProcessText(); }

void Label::ProcessText() {
    const bool wrap = m_overflow != Overflow::ResizeFreely;
    m_lines = BreakLines(m_text, *m_font, m_fontSize, wrap ? static_cast<float>(width()) : 0.0f);
    float widest = 0;
    for (const auto& line : m_lines) widest = std::max(widest, m_font->LineWidth(line, m_fontSize));
    const auto count = static_cast<int>(m_lines.size());
    const float h = static_cast<float>(count * m_fontSize + (count - 1) * m_spacingY);
    m_printedSize = {widest, h};
    if (m_overflow == Overflow::ResizeFreely)
        StoreDimensions(static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(h)));
    else if (m_overflow == Overflow::ResizeHeight)
        StoreDimensions(width(), static_cast<int>(std::ceil(h)));
}

}  // namespace brimble::toolkit
