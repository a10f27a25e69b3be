#pragma once
// The toolkit's font metrics, a fixed-pitch model: every glyph of the narrow scripts is half
// the font size wide, every East Asian wide or full-width glyph (CJK ideographs, kana,
// Hangul, full-width forms) the whole font size, and a line is the font size high. The same
// split gives the columns a text takes on a terminal (1 or 2 per code point).
//
// Text is UTF-8; a byte that does not start a valid sequence counts as one narrow glyph, so
// measuring never fails.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brimble::toolkit {

class TextMetrics {
public:
    // The code points of a UTF-8 text (an invalid byte gives U+FFFD).
    static std::vector<char32_t> Decode(std::string_view text);
    static bool IsWide(char32_t codePoint);
    // Terminal columns of a text: 2 for a wide code point, 0 for a control character, else 1.
    static int Columns(std::string_view text);
    // The longest prefix of whole code points that fits in `columns` terminal columns.
    static std::string TruncateToColumns(std::string_view text, int columns);
    // Width of one line of text at a font size (no line breaks inside).
    static float LineWidth(std::string_view line, int fontSize);
};

}  // namespace brimble::toolkit
