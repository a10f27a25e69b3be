#pragma once
// Whole-file reads and writes for tests and benchmarks, which arrange their files and look
// at what a run left behind.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace brimble::testing {

// The file's bytes, or "" when it cannot be read (a test then fails on the contents).
inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file with `bytes`, making the folders on the way.
inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace brimble::testing
