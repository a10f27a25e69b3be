/*
 * Turns Base64 text into bytes and back through lookup tables built at compile time. Decoding runs
 * in Base64Reader::Step(), which takes unbroken alphabet characters 32 and then 4 at a time, and
 * leaves to SlowGroup() what those loops cannot take: white space, padding, a bad character or a
 * group cut by the step limit. Both share the read position m_p and the write position m_o, so
 * each step resumes on a group boundary. Encoding is a single stateless pass.
 */
#include "codec/Base64.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/DataDecode.h"
#include "platform/engine/Hex.h"

namespace brimble::codec {
namespace {

using Kind = CodecError::Kind;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// All three are negative, so a test for v >= 0 is enough to tell an alphabet character from the
// rest.
constexpr std::int8_t kWhite = -2, kPad = -3, kInvalid = -1;
// Marks a character outside the alphabet in the per-position tables below.
constexpr std::uint32_t kBad = 0x01000000u;

constexpr bool IsB64White(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// For "TWFu" (values 19, 22, 5, 46) the entries are 0x4C, 0x6001, 0x400100 and 0x2E0000. OR-ed
// they give 0x6E614D, whose bytes from the low end are 4D 61 6E, "Man".
struct DecodeTables {
    std::int8_t value[256];
    // One table per position in a group of four characters: OR-ing the four entries gives the
    // three output bytes in memory order (little end first), or a value with kBad set.
    std::uint32_t d0[256], d1[256], d2[256], d3[256];
};

constexpr DecodeTables MakeDecodeTables() {
    DecodeTables t{};
    for (int c = 0; c < 256; ++c) {
        t.value[c] = IsB64White(static_cast<unsigned char>(c)) ? kWhite : c == '=' ? kPad : kInvalid;
        // Every entry starts as bad and the loop below overwrites just the 64 alphabet characters,
        // so white space and "=" also stop the fast path. Valid entries stay within the low 24
        // bits and cannot set kBad themselves.
        t.d0[c] = t.d1[c] = t.d2[c] = t.d3[c] = kBad;
    }
    for (std::uint32_t v = 0; v < 64; ++v) {
        const auto c = static_cast<unsigned char>(kAlphabet[v]);
        t.value[c] = static_cast<std::int8_t>(v);
        t.d0[c] = v << 2;
        t.d1[c] = (v >> 4) | ((v & 0x0F) << 12);
        t.d2[c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
        t.d3[c] = v << 16;
    }
    return t;
}

constexpr DecodeTables kDecode = MakeDecodeTables();

inline std::uint32_t Quad(const unsigned char* p) {
    return kDecode.d0[p[0]] | kDecode.d1[p[1]] | kDecode.d2[p[2]] | kDecode.d3[p[3]];
}

// Writes four bytes (the last one is scratch that the next group overwrites).
inline void Put3(unsigned char* o, std::uint32_t x) {
    if constexpr (std::endian::native == std::endian::little) {
        // The fourth byte lands one past the group, so groups must be written in ascending order;
        // the spare bytes in MaxOutput() leave room for it after the last group.
        std::memcpy(o, &x, 4);
    } else {
        o[0] = static_cast<unsigned char>(x);
        o[1] = static_cast<unsigned char>(x >> 8);
        o[2] = static_cast<unsigned char>(x >> 16);
    }
}

[[noreturn]] void Base64Fail(const std::string& what) { throw CodecError(Kind::Format, "Base64: " + what); }

struct EncodeTable {
    // Two output characters for every 12-bit value.
    char pair[4096][2];
};

constexpr EncodeTable MakeEncodeTable() {
    EncodeTable t{};
    for (int v = 0; v < 4096; ++v) {
        t.pair[v][0] = kAlphabet[v >> 6];
        t.pair[v][1] = kAlphabet[v & 63];
    }
    return t;
}

constexpr EncodeTable kEncode = MakeEncodeTable();

}  // namespace

void Base64Reader::Step(std::size_t chars) {
    // Compares lengths before adding, so that no pointer past the end of the text is formed. A
    // caller that loops until Finished() must pass a nonzero count, since zero makes no progress
    // while text remains.
    const unsigned char* const stop = static_cast<std::size_t>(m_end - m_p) > chars ? m_p + chars : m_end;
    for (;;) {
        // Tested on every round because SlowGroup() can also reach the end. Empty text finishes
        // here on the first step.
        if (m_p == m_end) m_finished = true;
        if (m_finished || m_p >= stop) return;
        // Fast path: 32 characters of the alphabet become 24 bytes, one check per block.
        unsigned char* o = m_o;
        const unsigned char* p = m_p;
        while (stop - p >= 32) {
            const std::uint32_t x0 = Quad(p), x1 = Quad(p + 4), x2 = Quad(p + 8), x3 = Quad(p + 12);
            const std::uint32_t x4 = Quad(p + 16), x5 = Quad(p + 20), x6 = Quad(p + 24), x7 = Quad(p + 28);
            // Leaves before anything of this block is written; the loop below then decodes the
            // good groups ahead of the bad character.
            if ((x0 | x1 | x2 | x3 | x4 | x5 | x6 | x7) & kBad) break;
            Put3(o, x0);
            Put3(o + 3, x1);
            Put3(o + 6, x2);
            Put3(o + 9, x3);
            Put3(o + 12, x4);
            Put3(o + 15, x5);
            Put3(o + 18, x6);
            Put3(o + 21, x7);
            p += 32;
            o += 24;
        }
        // Single groups up to white space, padding or an error.
        while (stop - p >= 4) {
            const std::uint32_t x = Quad(p);
            if (x & kBad) break;
            Put3(o, x);
            p += 4;
            o += 3;
        }
        m_o = o;
        m_p = p;
        // Here either the next four characters include one outside the alphabet, or fewer than
        // four remain before the limit. SlowGroup() reads on to m_end, not to the limit, so a
        // group is never split between steps; it moves m_p forward, finishes or throws, which
        // keeps the outer loop from spinning.
        if (m_p != m_end && m_p < stop) SlowGroup();
    }
}

void Base64Reader::SlowGroup() {
    std::uint32_t acc = 0;
    // Counts the alphabet characters gathered in acc, six bits each; white space does not count.
    int q = 0;
    const unsigned char* p = m_p;
    while (p < m_end) {
        const std::int8_t v = kDecode.value[*p];
        if (v >= 0) {
            acc = (acc << 6) | static_cast<std::uint32_t>(v);
            ++p;
            if (++q == 4) {
                m_o[0] = static_cast<unsigned char>(acc >> 16);
                m_o[1] = static_cast<unsigned char>(acc >> 8);
                m_o[2] = static_cast<unsigned char>(acc);
                m_o += 3;
                m_p = p;
                return;
            }
        } else if (v == kWhite) {
            ++p;
        } else if (v == kPad) {
            const std::size_t at = Offset(p);
            // One character carries only six bits, less than a byte, so padding needs at least two
            // before it.
            if (q < 2) Base64Fail("misplaced '=' at offset " + std::to_string(at));
            ++p;
            if (q == 2) {  // "xx==": a second "=" must follow
                while (p < m_end && IsB64White(*p)) ++p;
                if (p == m_end || *p != '=') Base64Fail("incomplete padding at offset " + std::to_string(at));
                ++p;
            }
            while (p < m_end && IsB64White(*p)) ++p;
            // Padding ends the whole text, not just a group: "TQ==TQ==" fails at offset 4.
            if (p != m_end) Base64Fail("data after padding at offset " + std::to_string(Offset(p)));
            // The bits that fall off the last byte are dropped, whatever they are.
            if (q == 2) {
                *m_o++ = static_cast<unsigned char>(acc >> 4);
            } else {
                *m_o++ = static_cast<unsigned char>(acc >> 10);
                *m_o++ = static_cast<unsigned char>(acc >> 2);
            }
            // With "TQ==", acc is 19 * 64 + 16 = 1232 and 1232 >> 4 is 77, "M". With three
            // characters acc holds 18 bits, of which the top 16 make two bytes.
            m_p = p;
            m_finished = true;
            return;
        } else {
            Base64Fail("invalid character " + HexByteLiteral(*p) + " at offset " + std::to_string(Offset(p)));
        }
    }
    // The text ran out inside a group, as with "TWF", which leaves 3. With q at 0 there was only
    // trailing white space, which is a normal end.
    if (q != 0) Base64Fail("length is not a multiple of 4 (" + std::to_string(q) + " characters left over)");
    m_p = p;
    m_finished = true;
}

std::string Base64Decode(std::string_view text) {
    std::string out(Base64Reader::MaxOutput(text.size()), '\0');
    Base64Reader reader(text, U(out));
    while (!reader.Finished()) reader.Step(4096);
    // Cuts off the unused tail, including the scratch byte.
    out.resize(reader.Written());
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    const unsigned char* p = U(bytes);
    const std::size_t n = bytes.size();
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    std::string out = NewBuffer((n + 2) / 3 * 4);
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3, p += 3, o += 4) {
        const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        // Each group of 24 bits is two 12-bit halves, so two table reads replace four.
        std::memcpy(o, kEncode.pair[v >> 12], 2);
        std::memcpy(o + 2, kEncode.pair[v & 0xFFF], 2);
    }
    // A lone "M" (77) gives 77 >> 2 = 19, "T", and (77 & 3) << 4 = 16, "Q", hence "TQ==". When n
    // is a multiple of 3, neither branch runs.
    if (n - i == 1) {
        o[0] = kAlphabet[p[0] >> 2];
        o[1] = kAlphabet[(p[0] & 0x03) << 4];
        o[2] = o[3] = '=';
    } else if (n - i == 2) {
        o[0] = kAlphabet[p[0] >> 2];
        o[1] = kAlphabet[((p[0] & 0x03) << 4) | (p[1] >> 4)];
        o[2] = kAlphabet[(p[1] & 0x0F) << 2];
        o[3] = '=';
    }
    return out;
}

}  // namespace brimble::codec
