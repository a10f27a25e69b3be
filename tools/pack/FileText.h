#pragma once
// Whole files read as the packer reads them.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace brimble::tools {

// The bytes of a file; empty when it cannot be opened.
inline std::string ReadOrEmpty(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The bytes of a regular file; nothing when the path is not one or it cannot be opened.
inline std::optional<std::string> ReadIfRegular(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace brimble::tools
