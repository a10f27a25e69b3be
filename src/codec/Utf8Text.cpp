#include "codec/Utf8Text.h"

#include <cstdint>
#include <cstring>

#include "codec/CodecBuffer.h"

namespace brimble::codec {
namespace {

// Length of the well-formed sequence at p (1 to 4), or 0 with `bad` set to the number of
// bytes forming the maximal ill-formed subpart (at least 1).
inline std::size_t Utf8Sequence(const unsigned char* p, const unsigned char* end, std::size_t& bad) {
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0)
            lo = 0xA0;  // no overlong forms
        else if (b == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0)
            lo = 0x90;  // no overlong forms
        else if (b == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (p + k >= end) {
            bad = k;
            return 0;
        }
        const unsigned char c = p[k];
        const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!ok) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

std::size_t FirstInvalidUtf8(const unsigned char* p, std::size_t n) {
    const unsigned char* const begin = p;
    const unsigned char* const end = p + n;
    while (p < end) {
        // Runs of ASCII go eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p >= end) break;
        std::size_t bad = 0;
        const std::size_t len = Utf8Sequence(p, end, bad);
        if (len == 0) return static_cast<std::size_t>(p - begin);
        p += len;
    }
    return std::string::npos;
}

std::string ToText(std::string bytes) {
    const std::size_t first = FirstInvalidUtf8(U(bytes), bytes.size());
    if (first == std::string::npos) return bytes;
    std::string text;
    text.reserve(bytes.size() + 16);
    text.append(bytes, 0, first);
    const unsigned char* p = U(bytes) + first;
    const unsigned char* const end = U(bytes) + bytes.size();
    while (p < end) {
        std::size_t bad = 0;
        const std::size_t len = Utf8Sequence(p, end, bad);
        if (len) {
            text.append(reinterpret_cast<const char*>(p), len);
            p += len;
        } else {
            text.append("\xEF\xBF\xBD");
            p += bad;
        }
    }
    return text;
}

}  // namespace brimble::codec
