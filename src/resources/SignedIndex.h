#pragma once
// SignedIndex: the signature file published beside an index ("gamefiles.dat.sig"), its check
// against the index bytes and the accepted public keys, and the resource version kept with a
// stored index so that an older signed index is refused later (docs/signed-updates.md).
//
// The signature file is five lines, each ended by a line feed, nothing else:
//     brimble-index-signature 1
//     index gamefiles.dat
//     version 328
//     sha256 <64 lower-case hex digits: the SHA-256 of the exact index bytes>
//     ed25519 <Base64 of the 64-byte signature over the four lines above, line feeds included>
//
// What it promises:
// - Parse accepts exactly that form (at most kMaxFileSize bytes; no carriage returns, no
//   blank or extra lines, one space after each keyword, the version a decimal without
//   leading zeros, canonical Base64); anything else is refused with a text naming the line.
// - Check accepts an index only when its signature file parses, verifies under one of the
//   keys, names this index, gives the SHA-256 of these bytes and a version not below the
//   accepted one, checked in that order; otherwise the fault is one short text.
// - Write gives the same bytes for the same key, index name, version and index bytes.
// - StoredForm is the index bytes with one more line, "|signed-version|N": every index
//   reader of the host refuses that line as an entry (its path is empty), so a host that
//   does not know it ignores it. AcceptedVersion reads it back (absent: nothing accepted).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimble {

struct IndexSignature {
    std::string index;         // the index file's name
    std::int64_t version = 0;  // the resource version it was published for
    std::string sha256;        // 32 raw bytes
    std::string signature;     // 64 raw bytes
    std::string signedText;    // the four lines the signature covers
};

class SignedIndex {
public:
    static constexpr const char* kSuffix = ".sig";
    static constexpr const char* kFormat = "brimble-index-signature";
    static constexpr int kFormatVersion = 1;
    static constexpr std::size_t kMaxFileSize = 1024;

    struct Parsed {
        std::optional<IndexSignature> signature;
        std::string fault;  // set when there is no signature
    };
    static Parsed Parse(std::string_view text);

    // The signature file for the index bytes under the private key (PEM). Throws
    // codec::SigningError for a key that cannot sign, std::invalid_argument for a name or
    // version the format cannot hold.
    static std::string Write(std::string_view indexName, std::int64_t version, std::string_view indexBytes,
                             std::string_view privatePem);

    struct Verdict {
        bool accepted = false;
        std::int64_t version = 0;  // the signed version, when accepted
        std::string fault;         // "signature does not verify", ...
    };
    // `publicKeys`: raw 32-byte keys; `acceptedVersion`: the stored index's, or absent.
    static Verdict Check(const std::vector<std::string>& publicKeys, std::string_view indexName, std::string_view indexBytes,
                         std::string_view signatureText, std::optional<std::int64_t> acceptedVersion);

    static std::string StoredForm(std::string_view indexBytes, std::int64_t version);
    static std::optional<std::int64_t> AcceptedVersion(std::string_view storedIndex);
};

}  // namespace brimble
