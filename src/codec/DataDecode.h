#pragma once
// DataDecode: the cipher and compression helpers that the gate query, the HTTP DNS query,
// the script loader and the scripts share. Every operation works on whole buffers in memory,
// keeps no state between calls and builds its cipher objects per call, so any thread may
// call it.
//
// Promises:
// - The bytes are exactly those the servers and the stored script files use: AES-CBC with
//   PKCS #7 padding and the IV below (AES-128/192/256 by key length), DES-ECB with PKCS #7
//   padding and an 8-byte key, standard Base64 with "=" padding and no line breaks,
//   lower-case hex, one gzip member at level 9.
// - Readers are strict: Base64 input may hold white space (skipped) but nothing else outside
//   the alphabet, must have a length that is a multiple of four and canonical padding; a
//   gzip member must be followed by nothing.
// - Texts are UTF-8 std::string. Bytes are std::string too (so a Lua string or a file's
//   contents passes without conversion); inputs are taken as std::string_view. Text inputs
//   are used as their bytes; text results are valid UTF-8, each invalid sequence of the
//   deciphered or decompressed bytes replaced by U+FFFD.
// - Errors are CodecError. Three behaviours, fixed per operation: EncryptWithKey and
//   DecryptWithKey (and their aliases) log and return their input; DecryptLuaProto returns
//   empty text silently; every other operation throws.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brimble {

// What went wrong in a codec operation. The message names the cause (never the key or data).
class CodecError : public std::runtime_error {
public:
    enum class Kind {
        Format,    // input is not Base64 / hex as required
        Key,       // key of a length the cipher does not take
        Iv,        // DataDecode::IV is not 16 bytes (unset)
        Decrypt,   // ciphertext length or padding wrong: wrong key or damaged data
        Gzip,      // not one complete, intact gzip member, or too large to inflate
        Internal,  // the cipher library failed (e.g. a provider could not be loaded)
    };

    CodecError(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}

    Kind kind() const noexcept { return m_kind; }
    bool IsFormatError() const noexcept { return m_kind == Kind::Format; }
    static const char* KindName(Kind kind) noexcept;

private:
    Kind m_kind;
};

// An error's full text as the host's log lines give it: its type, the codec's kind for a
// CodecError, and its message ("brimble::CodecError (Decrypt): ...").
std::string DescribeError(const std::exception& e);

class DataDecode {
public:
    DataDecode() = delete;

    // The AES IV: a text of 16 ASCII characters shared with the servers and the tool that
    // enciphers script files. Set from the settings file; empty until then, and every AES
    // operation fails (CodecError::Kind::Iv) while it is not 16 bytes.
    static std::string IV;

    // The largest result a gzip decompression may produce (default 1 GiB); a larger member
    // is a Gzip error rather than an allocation the machine cannot make.
    static std::size_t MaxUncompressedSize;

    // AES-encrypts the text under `key` and returns the Base64 of the ciphertext. On any
    // error logs "DataDecode: EncryptWithKey - catch exception: ..." and returns `toE`.
    static std::string EncryptWithKey(std::string_view toE, std::string_view key);
    // Base64-decodes, AES-decrypts under `key` and returns the plain bytes as text. On any
    // error logs "DataDecode: DecryptWithKey - catch exception: ..." and returns `toD`.
    static std::string DecryptWithKey(std::string_view toD, std::string_view key);
    // The same as EncryptWithKey (same log line on error).
    static std::string EncryptLuaString(std::string_view srcStr, std::string_view key);
    // The same as DecryptWithKey (same log line on error).
    static std::string DecryptLuaString(std::string_view encryptStr, std::string_view key);

    // A stored script file (Base64 text of AES ciphertext) to the script's bytes. Throws.
    static std::string DecryptLuaBuffer(std::string_view encryptBuffer, std::string_view key);

    // A protocol message: optionally gzip, then AES under `key`, then Base64. Throws.
    static std::string EncryptLuaProto(std::string_view srcStr, bool gzip, std::string_view key);
    // The reverse of EncryptLuaProto; returns empty text on any error, without logging.
    static std::string DecryptLuaProto(std::string_view encryptStr, bool gzip, std::string_view key);

    // DES-ECB under an 8-byte key, as lower-case hex. Throws.
    static std::string EncryptDNS(std::string_view str, std::string_view key);
    // Hex (either case, spaces ignored) to DES-ECB plain text under an 8-byte key. Throws.
    static std::string DecryptDNS(std::string_view data, std::string_view key);
    // Hex digits of either case to bytes; U+0020 spaces are removed first, nothing else.
    // An odd digit count or any other character is a Format error.
    static std::string HexStringToBytes(std::string_view hexString);

    // Inputs of at least GzipParallelMinimum bytes are compressed in pieces of GzipChunkSize
    // bytes on up to 16 threads when the process may use more than one core; the result is
    // still one member, about as small as one stream would be.
    static constexpr std::size_t GzipParallelMinimum = 1024 * 1024;
    static constexpr std::size_t GzipChunkSize = 128 * 1024;

    // One gzip member (level 9) of the bytes. Throws.
    static std::string CompressStringUseGZip(std::string_view s);
    static std::string CompressBufferUseGZip(std::string_view b);
    // Inflates exactly one gzip member; the text form replaces invalid UTF-8. Throws.
    static std::string UncompressStringUseGZip(std::string_view compressed);
    static std::string UncompressBufferUseGZip(std::string_view compressed);
};

}  // namespace brimble
