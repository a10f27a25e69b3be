#pragma once
// Splits at every separator; empty pieces count ("1." gives "1" and ""). For the version and
// gate-answer texts.
#include <string>
#include <string_view>
#include <vector>

namespace brimble {

inline std::vector<std::string> SplitPieces(std::string_view text, char sep) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace brimble
