#pragma once
// Bytes for tests that need contents without a pattern: the same for the same seed.
#include <cstddef>
#include <random>
#include <string>

namespace brimble::testing {

inline std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

}  // namespace brimble::testing
