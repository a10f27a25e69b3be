#include "resources/IndexTrust.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "codec/Base64.h"
#include "codec/Ed25519.h"
#include "config/SettingsRegistry.h"

namespace brimble {

std::vector<std::string> IndexTrust::KeysOf(const nlohmann::json& value) {
    std::vector<std::string> texts;
    if (value.is_string()) {
        texts.push_back(value.get<std::string>());
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (!item.is_string()) throw std::invalid_argument("should be a text or a list of texts (Base64 public keys)");
            texts.push_back(item.get<std::string>());
        }
    } else {
        throw std::invalid_argument("should be a text or a list of texts (Base64 public keys)");
    }
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string which = texts.size() > 1 ? "holds key " + std::to_string(i + 1) + ", which " : "holds a key that ";
        const std::string& text = texts[i];
        std::string raw;
        try {
            raw = codec::Base64Decode(text);
        } catch (const std::exception&) {
            throw std::invalid_argument(which + "is not Base64");
        }
        if (raw.size() != codec::Ed25519::kPublicKeySize)
            throw std::invalid_argument(which + "is " + std::to_string(raw.size()) +
                                        " bytes; an Ed25519 public key is 32 (brimble-pack --new-key prints one)");
        keys.push_back(std::move(raw));
    }
    return keys;
}

void IndexTrust::RegisterSettings() {
    SettingsRegistry::AddCustom("GameManager", "IndexPublicKey", [](const nlohmann::json& v) -> std::function<void()> {
        std::vector<std::string> keys = KeysOf(v);
        return [keys = std::move(keys)] { PublicKeys = keys; };
    });
}

std::optional<std::int64_t> IndexTrust::AcceptedVersion(const std::string& storedIndexPath) {
    std::ifstream in(storedIndexPath, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    // The version line is short: the tail of the file holds it whole.
    constexpr std::streamoff kTail = 64;
    const std::streamoff size = in.tellg();
    if (size <= 0) return std::nullopt;
    const std::streamoff from = size > kTail ? size - kTail : 0;
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    in.seekg(from);
    if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) return std::nullopt;
    // Read from the middle of the file, the last line counts only when the tail holds it whole.
    if (from > 0 && tail.find('\n') == tail.size() - 1) return std::nullopt;
    return SignedIndex::AcceptedVersion(from > 0 ? std::string_view(tail).substr(tail.find('\n') + 1) : tail);
}

SignedIndex::Verdict IndexTrust::Check(const std::string& storedIndexPath, std::string_view indexName,
                                       std::string_view indexBytes, std::string_view signatureText) {
    return SignedIndex::Check(PublicKeys, indexName, indexBytes, signatureText, AcceptedVersion(storedIndexPath));
}

}  // namespace brimble
