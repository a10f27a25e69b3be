#pragma once
// Versions: the client's version and the server versions the gate announced, and the
// arithmetic on them. A big version is major * 10000 + minor, in 32 bits (a minor of 10000 or
// more spills into the major part; results beyond 32 bits wrap around).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brimble {

// A text that should hold a decimal number (a version piece) does not.
class FormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A decimal 32-bit integer: optional white space around, an optional sign, one or more digits.
// Throws FormatError naming `what`.
std::int32_t ParseDecimal(std::string_view text, const std::string& what);

struct Versions {
    static inline std::int32_t MajorVersion = 1;
    static inline std::int32_t MinorVersion = 0;
    // From the gate answer: big versions.
    static inline std::int32_t MinServerVersion = 0;
    static inline std::int32_t MaxServerVersion = 0;
    static inline std::int32_t CheckServerVersion = 0;

    static std::int32_t CurrentBigVersion();
    static std::int32_t GetBigVersion(std::int32_t major, std::int32_t minor);
    // The big version of "major.minor"; 0 unless the text has exactly two pieces separated
    // by "." (empty pieces count). Throws FormatError when a piece is not a decimal number.
    static std::int32_t GetBigVersion(std::string_view versionString);
    static bool IsGreaterEqualThanVersion(std::int32_t major, std::int32_t minor);
    static bool IsGreaterThanVersion(std::int32_t major, std::int32_t minor);
    static bool IsLessEqualThanVersion(std::int32_t major, std::int32_t minor);
    static bool IsLessThanVersion(std::int32_t major, std::int32_t minor);
    // Whether the client runs as the version under review: always false.
    static bool IsCheckVersion();

    static void RestoreDefaults();
};

}  // namespace brimble
