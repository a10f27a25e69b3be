#pragma once
// Ed25519: key pairs, signatures and their checks, and SHA-256, for the signed indexes
// (SignedIndex.h). OpenSSL does the cryptography, in a library context of its own.
//
// What it promises:
// - A public key is its 32 raw bytes, a signature its 64 raw bytes; private keys are kept
//   as PKCS #8 PEM text.
// - Signatures are deterministic: the same key and message always give the same bytes.
// - Verify never throws: a key, signature or message that is malformed does not verify.
// - Every other fault throws SigningError naming what was wrong.
// Safe to call from any thread.
#include <stdexcept>
#include <string>
#include <string_view>

namespace brimble::codec {

class SigningError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Ed25519 {
public:
    static constexpr std::size_t kPublicKeySize = 32;
    static constexpr std::size_t kSignatureSize = 64;

    struct KeyPair {
        std::string privatePem;  // PKCS #8 PEM
        std::string publicKey;   // 32 raw bytes
    };
    // A fresh key pair from the system's random source.
    static KeyPair Generate();
    // The public key of a private key in PEM text; throws when it is not an Ed25519 key.
    static std::string PublicKeyOf(std::string_view privatePem);
    // The 64-byte signature of the message under the private key.
    static std::string Sign(std::string_view privatePem, std::string_view message);
    // Whether the signature is the key's over the message.
    static bool Verify(std::string_view publicKey, std::string_view message, std::string_view signature) noexcept;
};

// The 32 raw bytes of the SHA-256 of the bytes.
std::string Sha256(std::string_view bytes);

}  // namespace brimble::codec
