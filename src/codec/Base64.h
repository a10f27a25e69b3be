#pragma once
// Base64 (RFC 4648 standard alphabet, "=" padding): an encoder of whole buffers and a
// stepping reader.
#include <cstddef>
#include <string>
#include <string_view>

#include "codec/CodecBuffer.h"

namespace brimble::codec {

// Decodes Base64 text into a caller's buffer of at least MaxOutput(size) bytes, in steps, so
// that the caller can work on each stretch of output while it is still in cache. White space
// anywhere is skipped; everything else must be the alphabet, in groups of four, the last
// group optionally padded with "=".
class Base64Reader {
public:
    Base64Reader(std::string_view text, unsigned char* out)
        : m_begin(U(text)), m_p(m_begin), m_end(m_begin + text.size()), m_out(out), m_o(out) {}

    // 3 bytes per 4 characters, plus room for the scratch byte of Put3.
    static std::size_t MaxOutput(std::size_t textSize) { return textSize / 4 * 3 + 4; }

    bool Finished() const { return m_finished; }
    std::size_t Written() const { return static_cast<std::size_t>(m_o - m_out); }

    // Decodes about `chars` more characters (or to the end). Throws on a format error.
    void Step(std::size_t chars);

private:
    std::size_t Offset(const unsigned char* p) const { return static_cast<std::size_t>(p - m_begin); }

    // One group character by character, skipping white space; or the padded last group.
    void SlowGroup();

    const unsigned char* const m_begin;
    const unsigned char* m_p;
    const unsigned char* const m_end;
    unsigned char* const m_out;
    unsigned char* m_o;
    bool m_finished = false;
};

// The Base64 text of the bytes, without line breaks.
std::string Base64Encode(std::string_view bytes);

// The bytes of a whole Base64 text, read as Base64Reader reads it. Throws on a format error.
std::string Base64Decode(std::string_view text);

}  // namespace brimble::codec
