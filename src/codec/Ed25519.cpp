#include "codec/Ed25519.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>

#include <memory>

namespace brimble::codec {
namespace {

// The default provider in a library context of our own, so that the process's default
// context keeps whatever configuration it has (as for the block ciphers).
OSSL_LIB_CTX* Context() {
    static OSSL_LIB_CTX* const ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        if (c && !OSSL_PROVIDER_load(c, "default")) {
            OSSL_LIB_CTX_free(c);
            c = nullptr;
        }
        ERR_clear_error();
        return c;
    }();
    return ctx;
}

OSSL_LIB_CTX* NeedContext() {
    if (OSSL_LIB_CTX* ctx = Context()) return ctx;
    throw SigningError("the signature library context cannot be set up");
}

std::string OpenSslErrors() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += text.empty() ? "" : "; ";
        text += buf;
    }
    return text.empty() ? "unknown error" : text;
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

Key ReadPrivateKey(std::string_view pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) throw SigningError("out of memory reading a private key");
    Key key(PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, nullptr, nullptr, NeedContext(), nullptr));
    if (!key) {
        ERR_clear_error();
        throw SigningError("not a PEM private key");
    }
    if (!EVP_PKEY_is_a(key.get(), "ED25519")) throw SigningError("the private key is not an Ed25519 key");
    return key;
}

std::string RawPublicKey(EVP_PKEY* key) {
    std::string raw(Ed25519::kPublicKeySize, '\0');
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 || size != raw.size())
        throw SigningError("cannot read the public key: " + OpenSslErrors());
    return raw;
}

}  // namespace

Ed25519::KeyPair Ed25519::Generate() {
    Key key(EVP_PKEY_Q_keygen(NeedContext(), nullptr, "ED25519"));
    if (!key) throw SigningError("cannot generate an Ed25519 key: " + OpenSslErrors());
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw SigningError("cannot write the private key: " + OpenSslErrors());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    KeyPair pair;
    pair.privatePem.assign(data, static_cast<std::size_t>(size));
    pair.publicKey = RawPublicKey(key.get());
    return pair;
}

std::string Ed25519::PublicKeyOf(std::string_view privatePem) { return RawPublicKey(ReadPrivateKey(privatePem).get()); }

std::string Ed25519::Sign(std::string_view privatePem, std::string_view message) {
    Key key = ReadPrivateKey(privatePem);
    MdCtx ctx(EVP_MD_CTX_new());
    std::string signature(kSignatureSize, '\0');
    std::size_t size = signature.size();
    // Ed25519 hashes the message itself: no digest is named.
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, NeedContext(), nullptr, key.get(), nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != kSignatureSize)
        throw SigningError("cannot sign: " + OpenSslErrors());
    return signature;
}

bool Ed25519::Verify(std::string_view publicKey, std::string_view message, std::string_view signature) noexcept {
    if (publicKey.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
    OSSL_LIB_CTX* lib = Context();
    if (!lib) return false;
    Key key(EVP_PKEY_new_raw_public_key_ex(lib, "ED25519", nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                           publicKey.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    const bool good = key && ctx &&
                      EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, lib, nullptr, key.get(), nullptr) == 1 &&
                      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    ERR_clear_error();
    return good;
}

std::string Sha256(std::string_view bytes) {
    OSSL_LIB_CTX* lib = NeedContext();
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(lib, "SHA256", nullptr), &EVP_MD_free);
    std::string digest(32, '\0');
    unsigned int size = 0;
    if (!md ||
        EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, md.get(), nullptr) !=
            1 ||
        size != digest.size())
        throw SigningError("cannot compute SHA-256: " + OpenSslErrors());
    return digest;
}

}  // namespace brimble::codec
