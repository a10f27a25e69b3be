#include "codec/BlockCiphers.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "codec/Base64.h"
#include "codec/CodecBuffer.h"
#include "codec/DataDecode.h"

namespace brimble::codec {
namespace {

using Kind = CodecError::Kind;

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
        default: throw CodecError(Kind::Key, "AES key must be 16, 24 or 32 bytes, got " + std::to_string(key.size()));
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

}  // namespace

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
        throw CodecError(Kind::Decrypt, "AES ciphertext must be a positive multiple of 16 bytes, got " + std::to_string(n));
    out.resize(n);
    RemovePadding(out, 16, "AES");
    return out;
}

std::string DesEncrypt(std::string_view plain, std::string_view key) { return Encrypt(DesFor(key), key, nullptr, plain, 8); }

void DesDecryptInPlace(std::string& data, std::string_view key) {
    DecryptInPlace(DesFor(key), key, nullptr, data, 8, "DES");
}

}  // namespace brimble::codec
