#pragma once
// IndexTrust: whether the host uses a downloaded index. With no public key set (the
// default) every index the resource server answers is used, as always. With keys set
// (the setting GameManager.IndexPublicKey: one Base64 key or a list of them, so that a new
// key can be shipped before the publisher switches to it), an index is used only when the
// signature file fetched from beside it is accepted by SignedIndex::Check under one of the
// keys, and its signed version is not below the one kept with the stored index.
//
// Indexes packaged with the application are trusted as shipped: extraction does not ask.
// The keys are not reachable from the scripts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "resources/SignedIndex.h"

namespace brimble {

class IndexTrust {
public:
    // Raw 32-byte Ed25519 public keys; empty: signatures are not asked for.
    static inline std::vector<std::string> PublicKeys;
    static bool Required() { return !PublicKeys.empty(); }

    // The keys of a setting value: a text or a list of texts, each the Base64 of a 32-byte
    // key. Throws std::invalid_argument naming the key that is wrong.
    static std::vector<std::string> KeysOf(const nlohmann::json& value);
    // Registers GameManager.IndexPublicKey with the settings file.
    static void RegisterSettings();

    // The version kept with the stored index at `storedIndexPath`, if any (only its last
    // line is read).
    static std::optional<std::int64_t> AcceptedVersion(const std::string& storedIndexPath);
    // SignedIndex::Check under PublicKeys against the stored index's accepted version.
    static SignedIndex::Verdict Check(const std::string& storedIndexPath, std::string_view indexName,
                                      std::string_view indexBytes, std::string_view signatureText);
};

}  // namespace brimble
