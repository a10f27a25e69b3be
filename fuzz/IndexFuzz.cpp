// Index files as the resource server and the package give them: every entry that survives
// parsing must be a path the update may write under the data folder.
#include "FuzzInput.h"
#include "resources/IndexFile.h"

using brimble::IndexFile;

namespace {

void CheckEntryPath(const std::string& path) {
    if (!IndexFile::CheckPath(path).empty()) brimble::fuzz::Fail("accepted path fails CheckPath: " + path);
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos)
        brimble::fuzz::Fail("accepted path is empty, absolute or holds NUL");
    if (path == ".." || path.rfind("../", 0) == 0 || path.find("/../") != std::string::npos ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
        brimble::fuzz::Fail("accepted path climbs out: " + path);
    if (path == "reserved" || path == "files.txt") brimble::fuzz::Fail("accepted a reserved path");
    if (path.size() > IndexFile::kMaxPathBytes) brimble::fuzz::Fail("accepted a path over the system limit");
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.size() > IndexFile::kMaxSegmentBytes) brimble::fuzz::Fail("accepted an overlong segment");
        if (segment.ends_with(".~part")) brimble::fuzz::Fail("accepted a temporary file's name: " + path);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
}

// The other index's entries: neither a folder of an accepted path nor a path beneath one.
void CheckAgainstOtherIndex(const std::string& path, const std::vector<std::string>& other) {
    for (const std::string& o : other) {
        if (o.size() > path.size() && o.starts_with(path) && o[path.size()] == '/')
            brimble::fuzz::Fail("accepted a folder of the other index's " + o + ": " + path);
        if (path.size() > o.size() && path.starts_with(o) && path[o.size()] == '/')
            brimble::fuzz::Fail("accepted a path beneath the other index's " + o + ": " + path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = brimble::fuzz::AsText(data, size);
    const std::vector<std::string> reserved = {"reserved", "files.txt"};
    // The other index: the accepted paths of the input's first half, as a pass sees it.
    std::vector<std::string> other;
    for (auto& e : IndexFile::Parse(text.substr(0, text.size() / 2), reserved).entries) other.push_back(e.path);
    auto parsed = IndexFile::Parse(text, reserved, other);
    for (auto& e : parsed.entries) {
        CheckEntryPath(e.path);
        CheckAgainstOtherIndex(e.path, other);
        if (e.size < 0) brimble::fuzz::Fail("negative size");
        if (e.line < 1) brimble::fuzz::Fail("line number below 1");
    }
    auto paths = IndexFile::ParsePaths(text, reserved, other);
    for (auto& e : paths.entries) {
        CheckEntryPath(e.path);
        CheckAgainstOtherIndex(e.path, other);
    }
    for (auto line : IndexFile::Lines(text)) {
        if (line.find('\n') != std::string::npos) brimble::fuzz::Fail("a line holds a line feed");
        (void)IndexFile::PathOfLine(line);
        (void)IndexFile::Trim(line);
    }
    return 0;
}
