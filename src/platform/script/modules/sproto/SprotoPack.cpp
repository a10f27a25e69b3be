// Zero-packing: see SprotoPack.h for the format and the run rule.
#include "platform/script/modules/sproto/SprotoPack.h"

#include <cstring>

namespace brimble::script::sproto {

// Pack goes through the input once and leaves a hole for each count or tag byte, filling it in
// when the run or word is finished. Unpacking takes two passes: UnpackedSize checks every length
// and gives the output size, then Unpack writes with no checks of its own, so it must come second.
// Padding zeros are not marked, so 3 input bytes come back as 8.
size_t Pack(const uint8_t* in, size_t size, uint8_t* out) {
    size_t o = 0;
    size_t runHeader = 0;  // where the open run's FF byte is
    int runWords = 0;      // words in the open run; 0 when none is open
    for (size_t offset = 0; offset < size; offset += 8) {
        uint8_t word[8] = {};
        size_t take = size - offset < 8 ? size - offset : 8;
        std::memcpy(word, in + offset, take);
        int nonZero = 0;
        for (uint8_t b : word) nonZero += b != 0;
        if (runWords > 0) {
            if (nonZero >= 6) {
                std::memcpy(out + o, word, 8);
                o += 8;
                if (++runWords == 256) {
                    // The count byte holds words minus one, so 256 words fit as 255; the next word
                    // starts afresh.
                    out[runHeader + 1] = 255;
                    runWords = 0;
                }
                continue;
            }
            // The word that ends a run has at most five non-zero bytes, so it falls through to the
            // tag code.
            out[runHeader + 1] = static_cast<uint8_t>(runWords - 1);
            runWords = 0;
        }
        if (nonZero == 8) {
            runHeader = o;
            out[o] = 0xFF;
            // Skips FF and the count byte, which is unknown until the run closes.
            o += 2;
            std::memcpy(out + o, word, 8);
            o += 8;
            runWords = 1;
            continue;
        }
        size_t tagAt = o++;
        uint8_t tag = 0;
        for (int i = 0; i < 8; ++i) {
            if (word[i]) {
                tag |= static_cast<uint8_t>(1u << i);
                out[o++] = word[i];
            }
        }
        // Never FF here, as full words open runs. Example: 08 00 00 00 03 00 02 00 gives 51 08 03
        // 02.
        out[tagAt] = tag;
    }
    if (runWords > 0) out[runHeader + 1] = static_cast<uint8_t>(runWords - 1);
    return o;
}

size_t UnpackedSize(const uint8_t* in, size_t size) {
    size_t i = 0, out = 0;
    while (i < size) {
        uint8_t tag = in[i++];
        if (tag == 0xFF) {
            if (i >= size) return SIZE_MAX;
            size_t bytes = (static_cast<size_t>(in[i++]) + 1) * 8;
            // Compared by subtraction because i never exceeds size, so nothing can wrap.
            if (size - i < bytes) return SIZE_MAX;
            i += bytes;
            out += bytes;
        } else {
            size_t bits = static_cast<size_t>(__builtin_popcount(tag));
            if (size - i < bits) return SIZE_MAX;
            i += bits;
            out += 8;
        }
    }
    return out;
}

void Unpack(const uint8_t* in, size_t size, uint8_t* out) {
    size_t i = 0;
    while (i < size) {
        uint8_t tag = in[i++];
        if (tag == 0xFF) {
            size_t bytes = (static_cast<size_t>(in[i++]) + 1) * 8;
            std::memcpy(out, in + i, bytes);
            i += bytes;
            out += bytes;
        } else {
            for (int b = 0; b < 8; ++b) *out++ = (tag >> b) & 1 ? in[i++] : 0;
        }
    }
}

}  // namespace brimble::script::sproto
