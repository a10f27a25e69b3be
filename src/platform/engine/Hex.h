#pragma once
// Hex text of bytes, the one encoder the whole host uses: digests, device identifiers,
// cipher results, percent-encoding and the byte values that error messages quote.
#include <string>
#include <string_view>

namespace brimble {

enum class HexCase { Lower, Upper };

// Two digits per byte, high nibble first.
std::string HexEncode(std::string_view bytes, HexCase letters = HexCase::Lower);
std::string HexEncode(const unsigned char* bytes, std::size_t size, HexCase letters = HexCase::Lower);
// Appends the two digits of one byte.
void AppendHexByte(std::string& out, unsigned char byte, HexCase letters = HexCase::Lower);
// A byte as an error message quotes it: "0x1F".
std::string HexByteLiteral(unsigned char byte);
// The value of one hex digit of either case, or -1.
int HexDigitValue(unsigned char c) noexcept;

}  // namespace brimble
