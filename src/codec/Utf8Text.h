#pragma once
// UTF-8 bytes to text: valid input passes through untouched; each maximal invalid subpart
// (an ill-formed byte, or the start of a sequence cut short) becomes one U+FFFD.
#include <cstddef>
#include <string>

namespace brimble::codec {

// The offset of the first byte that does not start a well-formed sequence, or npos.
std::size_t FirstInvalidUtf8(const unsigned char* p, std::size_t n);
// The bytes as valid UTF-8 text.
std::string ToText(std::string bytes);

}  // namespace brimble::codec
