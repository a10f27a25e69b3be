/*
 * Chains the Base64, cipher, gzip and UTF-8 helpers into the public operations and decides what a
 * caller sees when one fails. Encoding goes from optional gzip through the cipher to Base64 or
 * hex, and decoding undoes those steps in reverse. The helpers report failure by throwing; the
 * operations here let that through, log it and hand back the input, or turn it into empty text.
 * The operations share only the two static settings defined first.
 */
#include "codec/DataDecode.h"

#include <algorithm>
#include <exception>

#include "codec/Base64.h"
#include "codec/BlockCiphers.h"
#include "codec/Gzip.h"
#include "codec/Utf8Text.h"
#include "platform/engine/ErrorText.h"
#include "platform/engine/Hex.h"
#include "platform/engine/Log.h"

namespace brimble {

// AES operations read this on each call without a lock, so assign it before other threads start
// using them.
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
    // Reached only for a value that is none of the enumerators.
    return "Internal";
}

namespace {

using Kind = CodecError::Kind;
using namespace codec;

// Runs fn and falls back to a copy of the input on any exception. The caller gets no other sign of
// failure, so it cannot tell a returned input from a result except by its content.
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
    std::string text = ExceptionName(e);
    if (const auto* codecError = dynamic_cast<const CodecError*>(&e)) {
        text += " (";
        text += CodecError::KindName(codecError->kind());
        text += ")";
    }
    text += ": ";
    text += e.what();
    return text;
}

std::string DataDecode::EncryptWithKey(std::string_view toE, std::string_view key) {
    // Empty text still yields output: padding makes it one 16-byte block, which is 24 Base64
    // characters.
    return LoggingOrInput("EncryptWithKey", toE, [&] { return Base64Encode(AesEncrypt(toE, key)); });
}

std::string DataDecode::DecryptWithKey(std::string_view toD, std::string_view key) {
    // ToText() may alter bytes that are not valid UTF-8, so binary data should go through
    // DecryptLuaBuffer() instead.
    return LoggingOrInput("DecryptWithKey", toD, [&] { return ToText(Base64AesDecrypt(toD, key)); });
}

std::string DataDecode::EncryptLuaString(std::string_view srcStr, std::string_view key) {
    return EncryptWithKey(srcStr, key);
}

std::string DataDecode::DecryptLuaString(std::string_view encryptStr, std::string_view key) {
    return DecryptWithKey(encryptStr, key);
}

std::string DataDecode::DecryptLuaBuffer(std::string_view encryptBuffer, std::string_view key) {
    // The file is read as UTF-8 text, but every byte outside ASCII would decode to something
    // outside the Base64 alphabet, so decoding the bytes directly gives the same result
    // (and the same error) without a copy.
    return Base64AesDecrypt(encryptBuffer, key);
}

std::string DataDecode::EncryptLuaProto(std::string_view srcStr, bool gzip, std::string_view key) {
    if (!gzip) return Base64Encode(AesEncrypt(srcStr, key));
    // Compression has to come before the cipher, because ciphertext hardly compresses. The result
    // carries no readable mark of the flag, so DecryptLuaProto() must be given the same one.
    return Base64Encode(AesEncrypt(GzipCompress(srcStr), key));
}

std::string DataDecode::DecryptLuaProto(std::string_view encryptStr, bool gzip, std::string_view key) {
    try {
        std::string data = Base64AesDecrypt(encryptStr, key);
        if (gzip) data = GzipDecompress(data);
        return ToText(std::move(data));
    } catch (...) {
        // Catches everything, running out of memory included. An empty message also decrypts to
        // empty text, so the result alone does not show a failure.
        return {};
    }
}

// Padding always adds 1 to 8 bytes: 3 bytes of text become 16 hex digits, and 8 bytes become 32.
std::string DataDecode::EncryptDNS(std::string_view str, std::string_view key) { return HexEncode(DesEncrypt(str, key)); }

std::string DataDecode::DecryptDNS(std::string_view data, std::string_view key) {
    // Empty hex gives no bytes, which the DES step rejects, since even empty text enciphers to one
    // block.
    std::string bytes = HexStringToBytes(data);
    DesDecryptInPlace(bytes, key);
    return ToText(std::move(bytes));
}

std::string DataDecode::HexStringToBytes(std::string_view hexString) {
    // Counts everything but spaces as a digit, so the parity check runs before any character is
    // validated: "4G1" fails for its odd count, "4G" for the digit at offset 1.
    const std::size_t digits =
        hexString.size() - static_cast<std::size_t>(std::count(hexString.begin(), hexString.end(), ' '));
    if (digits % 2 != 0)
        throw CodecError(Kind::Format, "hex text has an odd number of digits (" + std::to_string(digits) + ")");
    std::string out(digits / 2, '\0');
    std::size_t o = 0;
    // Holds the first digit of a pair, or -1 when none is waiting. It survives spaces, so "4 1"
    // gives (4 << 4) | 1 = 65, the same as "41".
    int high = -1;
    for (std::size_t i = 0; i < hexString.size(); ++i) {
        const auto c = static_cast<unsigned char>(hexString[i]);
        if (c == ' ') continue;
        const int v = HexDigitValue(c);
        if (v < 0)
            throw CodecError(Kind::Format, "invalid hex digit " + HexByteLiteral(c) + " at offset " + std::to_string(i));
        if (high < 0) {
            high = v;
        } else {
            out[o++] = static_cast<char>((high << 4) | v);
            high = -1;
        }
    }
    return out;
}

// Identical to the buffer form below; the two names differ in effect only when uncompressing.
std::string DataDecode::CompressStringUseGZip(std::string_view s) { return GzipCompress(s); }

std::string DataDecode::CompressBufferUseGZip(std::string_view b) { return GzipCompress(b); }

std::string DataDecode::UncompressStringUseGZip(std::string_view compressed) { return ToText(GzipDecompress(compressed)); }

std::string DataDecode::UncompressBufferUseGZip(std::string_view compressed) { return GzipDecompress(compressed); }

}  // namespace brimble
