/*
 * Converts bytes to hex text and single hex digits back to numbers; the encoders share one digit
 * table per letter case, indexed by nibble.
 */
#include "platform/engine/Hex.h"

namespace brimble {
namespace {
const char* Digits(HexCase letters) { return letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef"; }
}  // namespace

std::string HexEncode(const unsigned char* bytes, std::size_t size, HexCase letters) {
    const char* digits = Digits(letters);
    std::string out(size * 2, '\0');
    char* o = out.data();
    // For 0x1F the shift gives 1 and the mask 15, so lower case writes "1f".
    for (std::size_t i = 0; i < size; ++i) {
        *o++ = digits[bytes[i] >> 4];
        *o++ = digits[bytes[i] & 0x0F];
    }
    return out;
}

std::string HexEncode(std::string_view bytes, HexCase letters) {
    // Read as unsigned, since a negative char would shift to a negative index.
    return HexEncode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), letters);
}

void AppendHexByte(std::string& out, unsigned char byte, HexCase letters) {
    const char* digits = Digits(letters);
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

std::string HexByteLiteral(unsigned char byte) {
    std::string out = "0x";
    AppendHexByte(out, byte, HexCase::Upper);
    return out;
}

// Letters count on from ten: 'c' gives 2 + 10 = 12.
int HexDigitValue(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace brimble
