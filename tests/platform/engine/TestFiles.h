#pragma once
// Whole-file reads and writes for tests and benchmarks, which arrange their files and look
// at what a run left behind.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace brimble::testing {

// The file's bytes, or "" when it cannot be read (a test then fails on the contents).
// Read in one block of the file's size: tests read files of megabytes, often, under the
// sanitizers.
inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) {  // empty, or a file that does not tell its size: read what comes
        in.seekg(0);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Replaces the file with `bytes`, making the folders on the way.
inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace brimble::testing
