/*
 * Turns UTF-8 text into code points and adds up their widths, in terminal columns or in font
 * units. All the walks over a text go through one decoder, Next, which advances the index by at
 * least one byte per call, so the loops end on any input. Control characters take no column but
 * count as narrow in LineWidth.
 */
#include "platform/toolkit/TextMetrics.h"

namespace brimble::toolkit {

namespace {

// Decodes one code point at text[i] and advances i past it. A byte that does not start a
// complete, shortest-form sequence yields U+FFFD and advances by one byte.
char32_t Next(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // The high bits of the first byte give the number of continuation bytes; -1 marks a byte that
    // cannot start a sequence.
    const int extra = b0 < 0x80 ? 0 : (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : -1;
    if (extra == 0) {
        ++i;
        return b0;
    }
    // The length test keeps text[i + k] below inside the view: with one byte left and two
    // continuation bytes due, 1 <= 2 rejects the sequence.
    if (extra < 0 || text.size() - i <= static_cast<std::size_t>(extra)) {
        ++i;
        return U'\uFFFD';
    }
    // The mask keeps the payload bits of the first byte, 0x0F for a three-byte sequence. E4 B8 AD
    // gives 4, then 0x138, then 0x4E2D.
    char32_t cp = b0 & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Only the first byte is skipped, so the byte that broke the sequence is decoded on
            // its own: C3 41 still yields the A.
            ++i;
            return U'\uFFFD';
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects longer forms than needed (C0 80 gives 0, below 0x80), surrogates and values above
    // the Unicode range.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return U'\uFFFD';
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

}  // namespace

std::vector<char32_t> TextMetrics::Decode(std::string_view text) {
    std::vector<char32_t> out;
    // Each code point uses at least one byte, so this capacity is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) out.push_back(Next(text, i));
    return out;
}

bool TextMetrics::IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

static int ColumnsOf(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
    return TextMetrics::IsWide(c) ? 2 : 1;
}

int TextMetrics::Columns(std::string_view text) {
    int columns = 0;
    for (std::size_t i = 0; i < text.size();) columns += ColumnsOf(Next(text, i));
    return columns;
}

std::string TextMetrics::TruncateToColumns(std::string_view text, int columns) {
    int used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // Remembers where the code point starts, so the cut never splits a sequence. Two wide
        // glyphs in 3 columns keep only the first, as 2 + 2 > 3.
        std::size_t at = i;
        int w = ColumnsOf(Next(text, i));
        if (used + w > columns) return std::string(text.substr(0, at));
        used += w;
    }
    return std::string(text);
}

float TextMetrics::LineWidth(std::string_view line, int fontSize) {
    float width = 0;
    for (std::size_t i = 0; i < line.size();) width += IsWide(Next(line, i)) ? fontSize : fontSize * 0.5f;
    return width;
}

}  // namespace brimble::toolkit
