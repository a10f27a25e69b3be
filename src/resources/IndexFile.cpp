#include "resources/IndexFile.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "platform/engine/Hex.h"
#include "resources/AtomicFile.h"

namespace brimble {
namespace {
// A fixed set, so the result does not depend on the locale and negative char values are harmless,
// unlike with std::isspace.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Makes index text fit for a log line: at most 80 bytes are shown, and control characters are
// escaped so that a stray line break cannot split the message.
std::string Quoted(std::string_view text) {
    constexpr size_t kShown = 80;
    std::string out = "\"";
    for (char c : text.substr(0, kShown)) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // would be escaped as if they were control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\x";
            AppendHexByte(out, static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    if (text.size() > kShown) out += "...";
    return out + "\"";
}
}  // namespace

// Returns a view into the same characters, so the caller's text must outlive it. Text of white
// space alone gives an empty view.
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
    if (path.size() > kMaxPathBytes)
        return "the path is longer than the " + std::to_string(kMaxPathBytes) + " bytes the system allows";
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (segment == "..") return "the path has a \"..\" segment";
        if (segment == ".") return "the path has a \".\" segment (it names a folder or aliases another path)";
        if (segment.empty()) return "the path has an empty segment";
        if (segment.size() > kMaxSegmentBytes)
            return "a segment of the path is longer than the " + std::to_string(kMaxSegmentBytes) +
                   " bytes a file system allows";
        if (segment.ends_with(AtomicFile::TempSuffix))
            return "the path names one of the host's temporary files (a name ending in \"" +
                   std::string(AtomicFile::TempSuffix) + "\")";
        if (slash == std::string_view::npos) {
            // The file is written under its name plus the temporary suffix first.
            if (segment.size() + AtomicFile::TempSuffix.size() > kMaxSegmentBytes)
                return "the file name is longer than " + std::to_string(kMaxSegmentBytes - AtomicFile::TempSuffix.size()) +
                       " bytes (with the temporary suffix the host writes it under, it would be longer than a file "
                       "system allows)";
            break;
        }
        start = slash + 1;
    }
    return {};
}

std::string_view IndexFile::PathOfLine(std::string_view line) {
    size_t bar = line.find('|');
    return bar == std::string_view::npos ? line : line.substr(0, bar);
}

// Empty lines in the middle are kept, so a caller can number lines by counting: "a\r\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> IndexFile::Lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        // Without a final line feed, end is the text's size, so start passes it and the loop ends.
        start = end + 1;
    }
    return lines;
}

namespace {
std::string Rejection(int lineNumber, std::string_view line, const std::string& why) {
    return "line " + std::to_string(lineNumber) + " " + Quoted(line) + ": " + why;
}

// Adds the folders of `path` ("a/b/c" gives "a/b" and "a") to `folders`.
void AddFoldersOf(const std::string& path, std::unordered_set<std::string>& folders) {
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
        if (!folders.insert(path.substr(0, slash)).second) break;  // its own folders are in already
    }
}

// True when a folder of `path` is one of `files`.
bool UnderAFileOf(const std::string& path, const std::unordered_set<std::string>& files) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (files.count(path.substr(0, slash))) return true;
    return false;
}

// Drops the entries whose path is reserved or is a folder of another entry's path (writing
// one would replace that folder, and everything in it, with a file), in this index or in the
// other one, and those whose folder is a file of the other index (writing one would turn that
// file into a folder). `lines` holds each entry's line.
void DropFoldersAndReserved(IndexFile::Parsed& out, const std::vector<std::string_view>& lines,
                            const std::vector<std::string>& reserved, const std::vector<std::string>& otherIndex) {
    std::unordered_set<std::string> folders;
    for (const IndexEntry& entry : out.entries) AddFoldersOf(entry.path, folders);
    std::unordered_set<std::string> otherFolders;
    for (const std::string& path : otherIndex) AddFoldersOf(path, otherFolders);
    const std::unordered_set<std::string> otherFiles(otherIndex.begin(), otherIndex.end());
    std::vector<IndexEntry> kept;
    kept.reserve(out.entries.size());
    for (std::size_t i = 0; i < out.entries.size(); ++i) {
        IndexEntry& entry = out.entries[i];
        std::string why;
        if (std::find(reserved.begin(), reserved.end(), entry.path) != reserved.end())
            why = "the path names a file or folder the host keeps for itself";
        else if (folders.count(entry.path))
            why = "the path names the folder of another entry";
        else if (otherFolders.count(entry.path))
            why = "the path names a folder of an entry of the other index";
        else if (UnderAFileOf(entry.path, otherFiles))
            why = "a folder of the path is a file of the other index";
        if (why.empty())
            kept.push_back(std::move(entry));
        else
            out.rejected.push_back(Rejection(entry.line, lines[i], why));
    }
    out.entries = std::move(kept);
}
}  // namespace

IndexFile::Parsed IndexFile::ParsePaths(std::string_view text, const std::vector<std::string>& reserved,
                                        const std::vector<std::string>& otherIndex) {
    Parsed out;
    const std::vector<std::string> all = Lines(text);
    std::vector<std::string_view> lines;
    int lineNumber = 0;
    for (const std::string& line : all) {
        ++lineNumber;
        if (line.empty()) continue;
        std::string path(PathOfLine(line));
        if (std::string why = CheckPath(path); !why.empty()) {
            out.rejected.push_back(Rejection(lineNumber, line, why));
            continue;
        }
        out.entries.push_back(IndexEntry{std::move(path), {}, 0, lineNumber});
        lines.push_back(line);
    }
    DropFoldersAndReserved(out, lines, reserved, otherIndex);
    return out;
}

IndexFile::Parsed IndexFile::Parse(std::string_view text, const std::vector<std::string>& reserved,
                                   const std::vector<std::string>& otherIndex) {
    Parsed out;
    std::vector<std::string_view> lines;
    size_t start = 0;
    int lineNumber = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        ++lineNumber;
        start = end + 1;
        if (line.empty()) continue;

        auto reject = [&](const std::string& why) { out.rejected.push_back(Rejection(lineNumber, line, why)); };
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
        out.entries.push_back(IndexEntry{std::string(fields[0]), std::string(Trim(fields[1])), size, lineNumber});
        lines.push_back(line);
    }
    DropFoldersAndReserved(out, lines, reserved, otherIndex);
    return out;
}

}  // namespace brimble
