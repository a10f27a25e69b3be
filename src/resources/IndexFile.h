#pragma once
// IndexFile: the index files that list one phase's files.
//
// An index is text; entries are separated by line feeds. An entry is
// "path|digest|size[|more...]": the path relative to the data folder with "/" separators
// (taken exactly as written), the MD5 digest as 32 lower-case hexadecimal digits and the size
// in bytes (both trimmed of white space; a carriage return before the line feed ends up in
// the last field and is trimmed with it). Further fields are ignored.
//
// What it promises:
// - Parse keeps the entries in the order of their lines and skips empty entries.
// - A path that is empty, absolute, has a ".." segment, names a folder (ends in "/", has a
//   "." or an empty segment, or is a folder of another entry's path) or holds a NUL
//   character is never returned: its entry is rejected, so no file outside the data folder,
//   and no folder, can be named by an index. So is a path the caller reserves (the host's
//   own files and folders), and one the other index makes impossible: a folder of one of its
//   entries, or a path beneath one of its files (the two indexes share the data folder).
// - A path the file system could not hold is rejected too: a segment over 255 bytes, a file
//   name too long for its temporary name (TempSuffix added), a path over 4095 bytes. So is a
//   segment ending in AtomicFile::TempSuffix: that is a name of the host's temporary files.
// - Entries with fewer than three fields, or whose size is not a non-negative decimal
//   integer that fits 64 bits, are rejected. Every rejection comes with a text naming the
//   line and what was wrong.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brimble {

struct IndexEntry {
    std::string path;
    std::string digest;
    std::int64_t size = 0;
    int line = 0;  // counted from 1
};

class IndexFile {
public:
    struct Parsed {
        std::vector<IndexEntry> entries;
        std::vector<std::string> rejected;  // one text per rejected entry
    };
    static constexpr std::size_t kMaxSegmentBytes = 255;
    static constexpr std::size_t kMaxPathBytes = 4095;

    // `reserved`: paths the host keeps for itself; an entry naming one is rejected.
    // `otherIndex`: the paths of the other phase's index.
    static Parsed Parse(std::string_view text, const std::vector<std::string>& reserved = {},
                        const std::vector<std::string>& otherIndex = {});
    // The paths of a packaged index, as extraction takes them: every non-empty line is an
    // entry, its path the text before the first "|"; the path rules are those of Parse.
    static Parsed ParsePaths(std::string_view text, const std::vector<std::string>& reserved = {},
                             const std::vector<std::string>& otherIndex = {});

    // The lines of a packaged index as extraction reads them: line terminators (LF or CRLF)
    // removed, no entry for the text after a final line feed.
    static std::vector<std::string> Lines(std::string_view text);
    // The path of an index line: its text before the first "|", or the whole line.
    static std::string_view PathOfLine(std::string_view line);

    // Empty when the relative path may be used under the data folder, else the reason.
    static std::string CheckPath(std::string_view path);
    static std::string_view Trim(std::string_view text);
};

}  // namespace brimble
