#pragma once
// A stand-in for the real script cipher, for tests only: reversible, keyed, and strict enough
// that a plain file or a file made under another key fails to decipher. The text form is
// "XOR1:" + hex of (marker + plain bytes) XOR-ed with the repeated key, where the marker
// lets the decipher step tell a wrong key.
#include <stdexcept>
#include <string>

namespace brimble::script::test {

inline constexpr char kMarker[] = "stand-in cipher.";

inline std::string Encipher(const std::string& plain, const std::string& key) {
    static const char digits[] = "0123456789abcdef";
    std::string bytes = kMarker + plain;
    std::string out = "XOR1:";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i] ^ key[i % key.size()]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::string Decipher(const std::string& text, const std::string& key) {
    if (text.rfind("XOR1:", 0) != 0) throw std::runtime_error("not an enciphered script");
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw std::runtime_error("bad digit in enciphered script");
    };
    std::string bytes;
    for (std::size_t i = 5; i + 1 < text.size(); i += 2) {
        std::size_t k = bytes.size();
        bytes += static_cast<char>(((nibble(text[i]) << 4) | nibble(text[i + 1])) ^ key[k % key.size()]);
    }
    if ((text.size() - 5) % 2 != 0) throw std::runtime_error("truncated enciphered script");
    std::string marker = kMarker;
    if (bytes.compare(0, marker.size(), marker) != 0) throw std::runtime_error("wrong key for enciphered script");
    return bytes.substr(marker.size());
}

}  // namespace brimble::script::test
