// Index files as the resource server and the package give them: every entry that survives
// parsing must be a path the update may write under the data folder.
#include "FuzzInput.h"
#include "resources/IndexFile.h"

using brimble::IndexFile;

namespace {

// Asks CheckPath about the path again, then repeats the central rules by hand, so a rule that goes
// missing inside CheckPath itself still stops the run.
void CheckEntryPath(const std::string& path) {
    if (!IndexFile::CheckPath(path).empty()) brimble::fuzz::Fail("accepted path fails CheckPath: " + path);
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos)
        brimble::fuzz::Fail("accepted path is empty, absolute or holds NUL");
    // The four tests cover the places a climbing component can stand: the whole path, its start,
    // its middle and its end. "a/.." is caught by the last one, while "..a/b" passes all four
    // because its first component is an ordinary name.
    if (path == ".." || path.rfind("../", 0) == 0 || path.find("/../") != std::string::npos ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
        brimble::fuzz::Fail("accepted path climbs out: " + path);
    if (path == "reserved" || path == "files.txt") brimble::fuzz::Fail("accepted a reserved path");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = brimble::fuzz::AsText(data, size);
    // These names must stay in step with the last test of CheckEntryPath, which repeats them as
    // literals.
    const std::vector<std::string> reserved = {"reserved", "files.txt"};
    auto parsed = IndexFile::Parse(text, reserved);
    for (auto& e : parsed.entries) {
        CheckEntryPath(e.path);
        if (e.size < 0) brimble::fuzz::Fail("negative size");
        if (e.line < 1) brimble::fuzz::Fail("line number below 1");
    }
    auto paths = IndexFile::ParsePaths(text, reserved);
    for (auto& e : paths.entries) CheckEntryPath(e.path);
    for (auto line : IndexFile::Lines(text)) {
        if (line.find('\n') != std::string::npos) brimble::fuzz::Fail("a line holds a line feed");
        (void)IndexFile::PathOfLine(line);
        (void)IndexFile::Trim(line);
    }
    return 0;
}
