#include "config/Versions.h"

#include <limits>

#include "config/TextPieces.h"

namespace brimble {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::int32_t ParseDecimal(std::string_view text, const std::string& what) {
    std::string_view t = text;
    while (!t.empty() && IsSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    auto bad = [&]() { return FormatError(what + " \"" + std::string(text) + "\" is not a decimal 32-bit integer"); };
    if (t.empty()) throw bad();
    std::int64_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') throw bad();
        value = value * 10 + (c - '0');
        if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) throw bad();
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) throw bad();
    return static_cast<std::int32_t>(value);
}

std::int32_t Versions::GetBigVersion(std::int32_t major, std::int32_t minor) {
    // Unsigned arithmetic wraps instead of overflowing; the conversion back keeps the low 32 bits.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(major) * 10000u + static_cast<std::uint32_t>(minor));
}

std::int32_t Versions::CurrentBigVersion() { return GetBigVersion(MajorVersion, MinorVersion); }

std::int32_t Versions::GetBigVersion(std::string_view versionString) {
    const std::vector<std::string> pieces = SplitPieces(versionString, '.');
    if (pieces.size() != 2) return 0;
    const std::int32_t major = ParseDecimal(pieces[0], "major version");
    const std::int32_t minor = ParseDecimal(pieces[1], "minor version");
    return GetBigVersion(major, minor);
}

bool Versions::IsGreaterEqualThanVersion(std::int32_t major, std::int32_t minor) {
    return CurrentBigVersion() >= GetBigVersion(major, minor);
}
bool Versions::IsGreaterThanVersion(std::int32_t major, std::int32_t minor) {
    return CurrentBigVersion() > GetBigVersion(major, minor);
}
bool Versions::IsLessEqualThanVersion(std::int32_t major, std::int32_t minor) {
    return CurrentBigVersion() <= GetBigVersion(major, minor);
}
bool Versions::IsLessThanVersion(std::int32_t major, std::int32_t minor) {
    return CurrentBigVersion() < GetBigVersion(major, minor);
}
bool Versions::IsCheckVersion() { return false; }

void Versions::RestoreDefaults() {
    MajorVersion = 1;
    MinorVersion = 0;
    MinServerVersion = MaxServerVersion = CheckServerVersion = 0;
}

}  // namespace brimble
