#include "resources/IndexFile.h"

#include <charconv>

namespace brimble {
namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Quoted(std::string_view text) {
    constexpr size_t kShown = 80;
    std::string out = "\"";
    for (char c : text.substr(0, kShown)) {
        if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[(c >> 4) & 0xf];
            out += hex[c & 0xf];
        } else {
            out += c;
        }
    }
    if (text.size() > kShown) out += "...";
    return out + "\"";
}
}  // namespace

std::string_view IndexFile::Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string IndexFile::CheckPath(std::string_view path) {
    if (path.empty()) return "the path is empty";
    if (path.find('\0') != std::string_view::npos) return "the path holds a NUL character";
    if (path.front() == '/') return "the path is absolute";
    if (path.back() == '/') return "the path names a folder";
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (segment == "..") return "the path has a \"..\" segment";
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return {};
}

std::string_view IndexFile::PathOfLine(std::string_view line) {
    size_t bar = line.find('|');
    return bar == std::string_view::npos ? line : line.substr(0, bar);
}

std::vector<std::string> IndexFile::Lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

IndexFile::Parsed IndexFile::Parse(std::string_view text) {
    Parsed out;
    size_t start = 0;
    int lineNumber = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        ++lineNumber;
        start = end + 1;
        if (line.empty()) continue;

        auto reject = [&](const std::string& why) {
            out.rejected.push_back("line " + std::to_string(lineNumber) + " " + Quoted(line) + ": " + why);
        };
        // Fields 1 to 3; anything after a third "|" is ignored.
        std::string_view fields[3];
        size_t count = 0, from = 0;
        while (count < 3) {
            size_t bar = line.find('|', from);
            fields[count++] = line.substr(from, bar == std::string_view::npos ? line.npos : bar - from);
            if (bar == std::string_view::npos) break;
            from = bar + 1;
        }
        if (count < 3) {
            reject("fewer than three fields");
            continue;
        }
        if (std::string why = CheckPath(fields[0]); !why.empty()) {
            reject(why);
            continue;
        }
        std::string_view sizeText = Trim(fields[2]);
        std::int64_t size = 0;
        auto [ptr, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
        if (sizeText.empty() || ec != std::errc() || ptr != sizeText.data() + sizeText.size() || size < 0) {
            reject("the size is not a whole number of bytes");
            continue;
        }
        out.entries.push_back(IndexEntry{std::string(fields[0]), std::string(Trim(fields[1])), size});
    }
    return out;
}

}  // namespace brimble
