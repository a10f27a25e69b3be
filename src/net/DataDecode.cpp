#include "net/DataDecode.h"

#include <cxxabi.h>
#include <libdeflate.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sched.h>
#include <sys/mman.h>

// zlib's input pointers are const with this set.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

#include "platform/engine/Log.h"

namespace brimble {

std::string DataDecode::IV;
std::size_t DataDecode::MaxUncompressedSize = std::size_t(1) << 30;

const char* CodecError::KindName(Kind kind) noexcept {
    switch (kind) {
        case Kind::Format: return "Format";
        case Kind::Key: return "Key";
        case Kind::Iv: return "Iv";
        case Kind::Decrypt: return "Decrypt";
        case Kind::Gzip: return "Gzip";
        case Kind::Internal: return "Internal";
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler can
    // warn when a new kind is left out.
    return "Internal";
}

namespace {

using Kind = CodecError::Kind;

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// A result buffer of `n` bytes. Large ones are backed by huge pages where the system allows
// it: touching fresh memory a 4 KiB page at a time costs more than decoding into it.
std::string NewBuffer(std::size_t n) {
    std::string s;
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    if (n >= 2 * kHuge) {
        s.reserve(n);
        const auto first = (reinterpret_cast<std::uintptr_t>(s.data()) + kHuge - 1) & ~(kHuge - 1);
        const auto last = (reinterpret_cast<std::uintptr_t>(s.data()) + n) & ~(kHuge - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // advice only
    }
    s.resize(n);
    return s;
}

std::string Hex2(unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", c);
    return buf;
}

// ---------------------------------------------------------------------------------------
// UTF-8 bytes to text: valid input passes through untouched; each maximal invalid subpart
// (an ill-formed byte, or the start of a sequence cut short) becomes one U+FFFD.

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
        if (b == 0xE0) lo = 0xA0;        // no overlong forms
        else if (b == 0xED) hi = 0x9F;   // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;        // no overlong forms
        else if (b == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (p + k >= end) { bad = k; return 0; }
        const unsigned char c = p[k];
        const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!ok) { bad = k; return 0; }
    }
    return need + 1;
}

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

// ---------------------------------------------------------------------------------------
// Base64 (RFC 4648 standard alphabet, "=" padding).

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kWhite = -2, kPad = -3, kInvalid = -1;
// Marks a character outside the alphabet in the per-position tables below.
constexpr std::uint32_t kBad = 0x01000000u;

constexpr bool IsB64White(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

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
        std::memcpy(o, &x, 4);
    } else {
        o[0] = static_cast<unsigned char>(x);
        o[1] = static_cast<unsigned char>(x >> 8);
        o[2] = static_cast<unsigned char>(x >> 16);
    }
}

[[noreturn]] void Base64Fail(const std::string& what) { throw CodecError(Kind::Format, "Base64: " + what); }

// Decodes Base64 text into a caller's buffer of at least MaxOutput(size) bytes, in steps, so
// that the caller can work on each stretch of output while it is still in cache. White space
// anywhere is skipped; everything else must be the alphabet, in groups of four, the last
// group optionally padded with canonical "=".
class Base64Reader {
public:
    Base64Reader(std::string_view text, unsigned char* out)
        : m_begin(U(text)), m_p(m_begin), m_end(m_begin + text.size()), m_out(out), m_o(out) {}

    // 3 bytes per 4 characters, plus room for the scratch byte of Put3.
    static std::size_t MaxOutput(std::size_t textSize) { return textSize / 4 * 3 + 4; }

    bool Finished() const { return m_finished; }
    std::size_t Written() const { return static_cast<std::size_t>(m_o - m_out); }

    // Decodes about `chars` more characters (or to the end). Throws on a format error.
    void Step(std::size_t chars) {
        const unsigned char* const stop = static_cast<std::size_t>(m_end - m_p) > chars ? m_p + chars : m_end;
        for (;;) {
            if (m_p == m_end) m_finished = true;
            if (m_finished || m_p >= stop) return;
            // Fast path: 32 characters of the alphabet become 24 bytes, one check per block.
            unsigned char* o = m_o;
            const unsigned char* p = m_p;
            while (stop - p >= 32) {
                const std::uint32_t x0 = Quad(p), x1 = Quad(p + 4), x2 = Quad(p + 8), x3 = Quad(p + 12);
                const std::uint32_t x4 = Quad(p + 16), x5 = Quad(p + 20), x6 = Quad(p + 24), x7 = Quad(p + 28);
                if ((x0 | x1 | x2 | x3 | x4 | x5 | x6 | x7) & kBad) break;
                Put3(o, x0); Put3(o + 3, x1); Put3(o + 6, x2); Put3(o + 9, x3);
                Put3(o + 12, x4); Put3(o + 15, x5); Put3(o + 18, x6); Put3(o + 21, x7);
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
            if (m_p != m_end && m_p < stop) SlowGroup();
        }
    }

private:
    std::size_t Offset(const unsigned char* p) const { return static_cast<std::size_t>(p - m_begin); }

    // One group character by character, skipping white space; or the padded last group.
    void SlowGroup() {
        std::uint32_t acc = 0;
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
                if (q < 2) Base64Fail("misplaced '=' at offset " + std::to_string(at));
                ++p;
                if (q == 2) {  // "xx==": a second "=" must follow
                    while (p < m_end && IsB64White(*p)) ++p;
                    if (p == m_end || *p != '=') Base64Fail("incomplete padding at offset " + std::to_string(at));
                    ++p;
                }
                while (p < m_end && IsB64White(*p)) ++p;
                if (p != m_end) Base64Fail("data after padding at offset " + std::to_string(Offset(p)));
                // The bits that fall off the last byte are dropped, whatever they are.
                if (q == 2) {
                    *m_o++ = static_cast<unsigned char>(acc >> 4);
                } else {
                    *m_o++ = static_cast<unsigned char>(acc >> 10);
                    *m_o++ = static_cast<unsigned char>(acc >> 2);
                }
                m_p = p;
                m_finished = true;
                return;
            } else {
                Base64Fail("invalid character " + Hex2(*p) + " at offset " + std::to_string(Offset(p)));
            }
        }
        if (q != 0) Base64Fail("length is not a multiple of 4 (" + std::to_string(q) + " characters left over)");
        m_p = p;
        m_finished = true;
    }

    const unsigned char* const m_begin;
    const unsigned char* m_p;
    const unsigned char* const m_end;
    unsigned char* const m_out;
    unsigned char* m_o;
    bool m_finished = false;
};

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

std::string Base64Encode(std::string_view bytes) {
    const unsigned char* p = U(bytes);
    const std::size_t n = bytes.size();
    std::string out = NewBuffer((n + 2) / 3 * 4);
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3, p += 3, o += 4) {
        const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        std::memcpy(o, kEncode.pair[v >> 12], 2);
        std::memcpy(o + 2, kEncode.pair[v & 0xFFF], 2);
    }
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

// ---------------------------------------------------------------------------------------
// Hex.

std::string HexEncode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    char* o = out.data();
    for (unsigned char c : bytes) {
        *o++ = kDigits[c >> 4];
        *o++ = kDigits[c & 0x0F];
    }
    return out;
}

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---------------------------------------------------------------------------------------
// Ciphers. DES lives only in OpenSSL's legacy provider; it and the default provider are
// loaded into a library context of our own so that the process's default context keeps
// whatever configuration it has. The algorithm objects are fetched once; the cipher
// contexts (which hold the key) are built per call.

struct CipherSet {
    OSSL_LIB_CTX* ctx = nullptr;
    EVP_CIPHER* aes128 = nullptr;
    EVP_CIPHER* aes192 = nullptr;
    EVP_CIPHER* aes256 = nullptr;
    EVP_CIPHER* desEcb = nullptr;
    std::string loadError;  // why a provider or algorithm is missing
};

std::string TakeOpenSslErrors() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

const CipherSet& Ciphers() {
    static const CipherSet set = [] {
        CipherSet s;
        s.ctx = OSSL_LIB_CTX_new();
        if (!s.ctx) {
            s.loadError = "cannot create a cipher library context: " + TakeOpenSslErrors();
            return s;
        }
        if (!OSSL_PROVIDER_load(s.ctx, "default"))
            s.loadError += "cannot load the default cipher provider: " + TakeOpenSslErrors() + ". ";
        if (!OSSL_PROVIDER_load(s.ctx, "legacy"))
            s.loadError += "cannot load the legacy cipher provider (DES): " + TakeOpenSslErrors() + ". ";
        s.aes128 = EVP_CIPHER_fetch(s.ctx, "AES-128-CBC", nullptr);
        s.aes192 = EVP_CIPHER_fetch(s.ctx, "AES-192-CBC", nullptr);
        s.aes256 = EVP_CIPHER_fetch(s.ctx, "AES-256-CBC", nullptr);
        s.desEcb = EVP_CIPHER_fetch(s.ctx, "DES-ECB", nullptr);
        ERR_clear_error();
        return s;
    }();
    return set;
}

const EVP_CIPHER* Need(const EVP_CIPHER* cipher, const char* name) {
    if (!cipher) throw CodecError(Kind::Internal, std::string(name) + " is not available. " + Ciphers().loadError);
    return cipher;
}

const EVP_CIPHER* AesFor(std::string_view key) {
    const CipherSet& c = Ciphers();
    switch (key.size()) {
        case 16: return Need(c.aes128, "AES-128-CBC");
        case 24: return Need(c.aes192, "AES-192-CBC");
        case 32: return Need(c.aes256, "AES-256-CBC");
        default:
            throw CodecError(Kind::Key, "AES key must be 16, 24 or 32 bytes, got " + std::to_string(key.size()));
    }
}

const EVP_CIPHER* DesFor(std::string_view key) {
    if (key.size() != 8) throw CodecError(Kind::Key, "DES key must be 8 bytes, got " + std::to_string(key.size()));
    return Need(Ciphers().desEcb, "DES-ECB");
}

const unsigned char* AesIv() {
    if (DataDecode::IV.size() != 16)
        throw CodecError(Kind::Iv, "AES IV must be 16 bytes, got " + std::to_string(DataDecode::IV.size()) +
                                       (DataDecode::IV.empty() ? " (not set by the settings file)" : ""));
    return reinterpret_cast<const unsigned char*>(DataDecode::IV.data());
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

[[noreturn]] void CipherFail(const char* step) {
    throw CodecError(Kind::Internal, std::string(step) + " failed: " + TakeOpenSslErrors());
}

CipherCtx NewContext(const EVP_CIPHER* cipher, std::string_view key, const unsigned char* iv, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) CipherFail("EVP_CIPHER_CTX_new");
    if (!EVP_CipherInit_ex2(ctx.get(), cipher, U(key), iv, encrypt ? 1 : 0, nullptr)) CipherFail("cipher set-up");
    // Padding is ours: PKCS #7 is added and checked below, which lets decryption run in
    // place in one pass over the buffer.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx;
}

// EVP lengths are int: large buffers go through in pieces of whole blocks.
constexpr std::size_t kPiece = std::size_t(1) << 30;

void RunBlocks(EVP_CIPHER_CTX* ctx, const unsigned char* in, unsigned char* out, std::size_t n) {
    while (n > 0) {
        const std::size_t piece = std::min(n, kPiece);
        int len = 0;
        if (!EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(piece)) || static_cast<std::size_t>(len) != piece)
            CipherFail("cipher update");
        in += piece;
        out += piece;
        n -= piece;
    }
}

// Block-cipher encryption with PKCS #7 padding to `block` bytes.
std::string Encrypt(const EVP_CIPHER* cipher, std::string_view key, const unsigned char* iv, std::string_view plain,
                    std::size_t block) {
    CipherCtx ctx = NewContext(cipher, key, iv, true);
    const std::size_t whole = plain.size() / block * block;
    const std::size_t pad = block - (plain.size() - whole);
    std::string out = NewBuffer(whole + block);
    RunBlocks(ctx.get(), U(plain), U(out), whole);
    unsigned char last[16];
    std::memcpy(last, U(plain) + whole, plain.size() - whole);
    std::memset(last + (plain.size() - whole), static_cast<int>(pad), pad);
    RunBlocks(ctx.get(), last, U(out) + whole, block);
    return out;
}

// Checks and removes the PKCS #7 padding of deciphered data (a whole number of blocks).
void RemovePadding(std::string& data, std::size_t block, const char* name) {
    const unsigned char pad = U(data)[data.size() - 1];
    bool ok = pad >= 1 && pad <= block;
    for (std::size_t i = 1; ok && i <= pad; ++i) ok = U(data)[data.size() - i] == pad;
    if (!ok) throw CodecError(Kind::Decrypt, std::string(name) + " padding is wrong: wrong key or damaged data");
    data.erase(data.size() - pad);
}

// Block-cipher decryption in place, then removal of the PKCS #7 padding.
void DecryptInPlace(const EVP_CIPHER* cipher, std::string_view key, const unsigned char* iv, std::string& data,
                    std::size_t block, const char* name) {
    if (data.empty() || data.size() % block != 0)
        throw CodecError(Kind::Decrypt, std::string(name) + " ciphertext must be a positive multiple of " +
                                            std::to_string(block) + " bytes, got " + std::to_string(data.size()));
    CipherCtx ctx = NewContext(cipher, key, iv, false);
    RunBlocks(ctx.get(), U(data), U(data), data.size());
    RemovePadding(data, block, name);
}

std::string AesEncrypt(std::string_view plain, std::string_view key) {
    const EVP_CIPHER* cipher = AesFor(key);
    return Encrypt(cipher, key, AesIv(), plain, 16);
}

// Base64 text of AES ciphertext to the plain bytes. The text is decoded a stretch at a time
// and each stretch is deciphered in place while it is still in cache: one pass over memory
// instead of three.
std::string Base64AesDecrypt(std::string_view text, std::string_view key) {
    const EVP_CIPHER* cipher = AesFor(key);
    CipherCtx ctx = NewContext(cipher, key, AesIv(), false);
    std::string out = NewBuffer(Base64Reader::MaxOutput(text.size()));
    Base64Reader reader(text, U(out));
    constexpr std::size_t kStretch = 64 * 1024;  // characters per step
    std::size_t done = 0;
    while (!reader.Finished()) {
        reader.Step(kStretch);
        const std::size_t whole = reader.Written() / 16 * 16;
        RunBlocks(ctx.get(), U(out) + done, U(out) + done, whole - done);
        done = whole;
    }
    const std::size_t n = reader.Written();
    if (n == 0 || n % 16 != 0)
        throw CodecError(Kind::Decrypt,
                         "AES ciphertext must be a positive multiple of 16 bytes, got " + std::to_string(n));
    out.resize(n);
    RemovePadding(out, 16, "AES");
    return out;
}

// ---------------------------------------------------------------------------------------
// gzip: one member, whole buffers.

// Small inputs: libdeflate in one call on this thread (faster than zlib on one core).
std::string GzipCompressWhole(std::string_view bytes) {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(libdeflate_alloc_compressor(9),
                                                                                    &libdeflate_free_compressor);
    if (!c) throw std::bad_alloc();
    std::string out = NewBuffer(libdeflate_gzip_compress_bound(c.get(), bytes.size()));
    const std::size_t n = libdeflate_gzip_compress(c.get(), bytes.data(), bytes.size(), out.data(), out.size());
    if (n == 0) throw CodecError(Kind::Internal, "gzip compression did not fit its bound");
    out.resize(n);
    return out;
}

// Large inputs: cut into chunks of DataDecode::GzipChunkSize that several threads deflate
// at once with zlib (libdeflate cannot help here: each of its streams ends with a final
// block, so its pieces cannot be joined). Each chunk becomes a piece of one raw deflate
// stream:
// - primed with the 32 KiB of input before it as its window, so that matches still reach
//   back across the cut and the ratio stays that of one stream;
// - ended with a sync flush (the open block is closed and an empty stored block brings the
//   stream to a byte boundary without ending it); the last chunk ends the stream instead.
// The pieces laid end to end between the header and trailer written here are one member.
// Each worker also takes the CRC-32 of its chunks; the chunk CRCs are combined in order.

constexpr std::size_t kWindow = 32 * 1024;   // deflate's largest match distance
constexpr unsigned kMaxWorkers = 16;         // ample for the speed; leaves cores to the rest of the host
constexpr std::size_t kGzipHeader = 10, kGzipTrailer = 8;

// The cores this process may run on (its affinity mask, so a pinned or confined process
// does not start more threads than it can run), at most kMaxWorkers.
unsigned UsableCores() {
    unsigned n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
    if (n == 0) n = std::thread::hardware_concurrency();
    return std::clamp(n, 1u, kMaxWorkers);
}

// One zlib compressor (level 9, raw deflate, full window), reset for each chunk.
class ChunkDeflater {
public:
    ChunkDeflater() {
        const int r = deflateInit2(&m_z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (r == Z_MEM_ERROR) throw std::bad_alloc();
        if (r != Z_OK) throw CodecError(Kind::Internal, "zlib deflate setup failed (" + std::to_string(r) + ")");
    }
    ~ChunkDeflater() { deflateEnd(&m_z); }
    ChunkDeflater(const ChunkDeflater&) = delete;
    ChunkDeflater& operator=(const ChunkDeflater&) = delete;

    // Room that any chunk of `size` bytes fits in, sync flush included.
    std::size_t Bound(std::size_t size) { return deflateBound(&m_z, static_cast<uLong>(size)) + 64; }

    // Deflates input[begin, end) into `out` (Bound(end - begin) bytes), primed with the
    // window before `begin`; returns the bytes written.
    std::size_t Chunk(std::string_view input, std::size_t begin, std::size_t end, unsigned char* out,
                      std::size_t room) {
        const bool last = end == input.size();
        if (deflateReset(&m_z) != Z_OK) Fail("reset");
        if (begin > 0) {
            const std::size_t dict = std::min(kWindow, begin);
            if (deflateSetDictionary(&m_z, U(input) + begin - dict, static_cast<uInt>(dict)) != Z_OK) Fail("priming");
        }
        m_z.next_in = U(input) + begin;
        m_z.avail_in = static_cast<uInt>(end - begin);
        m_z.next_out = out;
        m_z.avail_out = static_cast<uInt>(room);
        const int r = deflate(&m_z, last ? Z_FINISH : Z_SYNC_FLUSH);
        // Done when all input is taken and, after a sync flush, output room is left over
        // (a full buffer could mean output still held back).
        const bool done = last ? r == Z_STREAM_END : r == Z_OK && m_z.avail_in == 0 && m_z.avail_out > 0;
        if (!done) Fail("compression");
        return room - m_z.avail_out;
    }

private:
    [[noreturn]] static void Fail(const char* step) {
        throw CodecError(Kind::Internal, std::string("zlib chunk ") + step + " failed");
    }

    z_stream m_z{};
};

void PutLE32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string GzipCompressChunked(std::string_view bytes, unsigned workers) {
    const std::size_t chunkSize = DataDecode::GzipChunkSize;
    const std::size_t chunks = (bytes.size() + chunkSize - 1) / chunkSize;
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, chunks));

    // Chunk i is written at its own slot; the slots are closed up once all are done.
    ChunkDeflater own;  // this thread's, also used for the bound
    const std::size_t slot = own.Bound(chunkSize);
    std::string out = NewBuffer(kGzipHeader + chunks * slot + kGzipTrailer);
    unsigned char* const slots = U(out) + kGzipHeader;
    std::vector<std::size_t> sizes(chunks);
    std::vector<std::uint32_t> crcs(chunks);

    // Workers take the next chunk until none is left or one of them failed.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorMutex;
    auto work = [&](ChunkDeflater* deflater) {
        try {
            std::unique_ptr<ChunkDeflater> made;
            if (!deflater) deflater = (made = std::make_unique<ChunkDeflater>()).get();
            while (!failed.load(std::memory_order_relaxed)) {
                const std::size_t i = next.fetch_add(1);
                if (i >= chunks) break;
                const std::size_t begin = i * chunkSize, end = std::min(bytes.size(), begin + chunkSize);
                sizes[i] = deflater->Chunk(bytes, begin, end, slots + i * slot, slot);
                crcs[i] = libdeflate_crc32(0, bytes.data() + begin, end - begin);
            }
        } catch (...) {
            failed = true;
            const std::lock_guard lock(errorMutex);
            if (!error) error = std::current_exception();
        }
    };
    std::vector<std::jthread> threads;  // joined on every way out
    threads.reserve(workers - 1);
    for (unsigned t = 1; t < workers; ++t) {
        try {
            threads.emplace_back(work, nullptr);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running (and this one) do the rest
        }
    }
    work(&own);
    for (auto& t : threads) t.join();
    if (error) std::rethrow_exception(error);

    // Header: deflate, no flags, no time stamp, "best compression", Unix.
    const unsigned char header[kGzipHeader] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3};
    std::memcpy(U(out), header, kGzipHeader);
    // Each slot moves down to the end of the previous piece (never past its own start).
    std::size_t at = kGzipHeader;
    uLong crc = crcs[0];
    for (std::size_t i = 0; i < chunks; ++i) {
        std::memmove(U(out) + at, slots + i * slot, sizes[i]);
        at += sizes[i];
        if (i > 0) {
            const std::size_t len = std::min(chunkSize, bytes.size() - i * chunkSize);
            crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(len));
        }
    }
    // Trailer: CRC-32 and the length modulo 2^32, little end first.
    PutLE32(U(out) + at, static_cast<std::uint32_t>(crc));
    PutLE32(U(out) + at + 4, static_cast<std::uint32_t>(bytes.size()));
    out.resize(at + kGzipTrailer);
    return out;
}

std::string GzipCompress(std::string_view bytes) {
    if (bytes.size() < DataDecode::GzipParallelMinimum) return GzipCompressWhole(bytes);
    const unsigned cores = UsableCores();
    if (cores < 2) return GzipCompressWhole(bytes);
    return GzipCompressChunked(bytes, cores);
}

// Deflate cannot expand one input byte into more than 1032 output bytes.
constexpr std::size_t kMaxDeflateRatio = 1032;

std::string GzipDecompress(std::string_view member) {
    // A header (10), the smallest deflate stream (2) and the trailer (8).
    if (member.size() < 20)
        throw CodecError(Kind::Gzip, "gzip data too short (" + std::to_string(member.size()) + " bytes)");
    if (U(member)[0] != 0x1F || U(member)[1] != 0x8B) throw CodecError(Kind::Gzip, "not gzip data (bad magic bytes)");

    std::size_t limit = DataDecode::MaxUncompressedSize;
    if (member.size() < limit / kMaxDeflateRatio) limit = member.size() * kMaxDeflateRatio;
    // The trailer's size field is the length modulo 2^32: a hint for the first attempt.
    const unsigned char* t = U(member) + member.size() - 4;
    const std::size_t hint = std::size_t(t[0]) | (std::size_t(t[1]) << 8) | (std::size_t(t[2]) << 16) |
                             (std::size_t(t[3]) << 24);
    std::size_t avail = std::min(hint, limit);

    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!d) throw std::bad_alloc();
    std::string out;
    for (;;) {
        out = NewBuffer(std::max<std::size_t>(avail, 1));
        std::size_t used = 0, produced = 0;
        const libdeflate_result r = libdeflate_gzip_decompress_ex(d.get(), member.data(), member.size(), out.data(),
                                                                  avail, &used, &produced);
        if (r == LIBDEFLATE_SUCCESS) {
            if (used != member.size())
                throw CodecError(Kind::Gzip, std::to_string(member.size() - used) +
                                                 " bytes follow the gzip member (only one member is read)");
            out.resize(produced);
            return out;
        }
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE && avail < limit) {
            avail = std::min(limit, std::max<std::size_t>(avail * 2, 64 * 1024));
            continue;
        }
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
            if (limit == DataDecode::MaxUncompressedSize)
                throw CodecError(Kind::Gzip, "gzip member inflates to more than " + std::to_string(limit) + " bytes");
            throw CodecError(Kind::Gzip, "gzip data is damaged (inflates beyond what deflate can encode)");
        }
        throw CodecError(Kind::Gzip, "gzip data is damaged or truncated");
    }
}

// ---------------------------------------------------------------------------------------

template <typename Fn>
std::string LoggingOrInput(const char* op, std::string_view input, Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        engine::Log::Info(std::string("DataDecode: ") + op + " - catch exception: " + DescribeError(e));
    } catch (...) {
        engine::Log::Info(std::string("DataDecode: ") + op + " - catch exception: unknown exception");
    }
    return std::string(input);
}

}  // namespace

std::string DescribeError(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     &std::free);
    std::string text = status == 0 && name ? name.get() : mangled;
    if (const auto* codec = dynamic_cast<const CodecError*>(&e)) {
        text += " (";
        text += CodecError::KindName(codec->kind());
        text += ")";
    }
    text += ": ";
    text += e.what();
    return text;
}

std::string DataDecode::EncryptWithKey(std::string_view toE, std::string_view key) {
    return LoggingOrInput("EncryptWithKey", toE, [&] { return Base64Encode(AesEncrypt(toE, key)); });
}

std::string DataDecode::DecryptWithKey(std::string_view toD, std::string_view key) {
    return LoggingOrInput("DecryptWithKey", toD, [&] {
        return ToText(Base64AesDecrypt(toD, key));
    });
}

std::string DataDecode::EncryptLuaString(std::string_view srcStr, std::string_view key) {
    return EncryptWithKey(srcStr, key);
}

std::string DataDecode::DecryptLuaString(std::string_view encryptStr, std::string_view key) {
    return DecryptWithKey(encryptStr, key);
}

// Unlike DecryptWithKey this leaves out ToText, so script bytes that are not valid UTF-8 come back
// unchanged.
std::string DataDecode::DecryptLuaBuffer(std::string_view encryptBuffer, std::string_view key) {
    // The file is read as UTF-8 text, but every byte outside ASCII would decode to something
    // outside the Base64 alphabet, so decoding the bytes directly gives the same result
    // (and the same error) without a copy.
    return Base64AesDecrypt(encryptBuffer, key);
}

// Gzip comes before the cipher because ciphertext hardly compresses. Nothing in the output records
// the choice, so DecryptLuaProto must be given the same `gzip` value.
std::string DataDecode::EncryptLuaProto(std::string_view srcStr, bool gzip, std::string_view key) {
    if (!gzip) return Base64Encode(AesEncrypt(srcStr, key));
    return Base64Encode(AesEncrypt(GzipCompress(srcStr), key));
}

// An empty message also deciphers to empty text, so the result alone does not tell a caller that
// decoding failed.
std::string DataDecode::DecryptLuaProto(std::string_view encryptStr, bool gzip, std::string_view key) {
    try {
        std::string data = Base64AesDecrypt(encryptStr, key);
        // Must precede ToText: the second gzip byte, 0x8B, is already invalid UTF-8 there and
        // would be replaced.
        if (gzip) data = GzipDecompress(data);
        return ToText(std::move(data));
    } catch (...) {
        return {};
    }
}

std::string DataDecode::EncryptDNS(std::string_view str, std::string_view key) {
    return HexEncode(Encrypt(DesFor(key), key, nullptr, str, 8));
}

std::string DataDecode::DecryptDNS(std::string_view data, std::string_view key) {
    std::string bytes = HexStringToBytes(data);
    DecryptInPlace(DesFor(key), key, nullptr, bytes, 8, "DES");
    return ToText(std::move(bytes));
}

std::string DataDecode::HexStringToBytes(std::string_view hexString) {
    const std::size_t digits = hexString.size() - static_cast<std::size_t>(std::count(hexString.begin(), hexString.end(), ' '));
    if (digits % 2 != 0)
        throw CodecError(Kind::Format, "hex text has an odd number of digits (" + std::to_string(digits) + ")");
    std::string out(digits / 2, '\0');
    std::size_t o = 0;
    int high = -1;
    for (std::size_t i = 0; i < hexString.size(); ++i) {
        const auto c = static_cast<unsigned char>(hexString[i]);
        if (c == ' ') continue;
        const int v = HexValue(c);
        if (v < 0) throw CodecError(Kind::Format, "invalid hex digit " + Hex2(c) + " at offset " + std::to_string(i));
        if (high < 0) {
            high = v;
        } else {
            out[o++] = static_cast<char>((high << 4) | v);
            high = -1;
        }
    }
    return out;
}

std::string DataDecode::CompressStringUseGZip(std::string_view s) { return GzipCompress(s); }

std::string DataDecode::CompressBufferUseGZip(std::string_view b) { return GzipCompress(b); }

std::string DataDecode::UncompressStringUseGZip(std::string_view compressed) {
    return ToText(GzipDecompress(compressed));
}

// Use this form for binary contents, since ToText in the text form would alter them.
std::string DataDecode::UncompressBufferUseGZip(std::string_view compressed) { return GzipDecompress(compressed); }

}  // namespace brimble
