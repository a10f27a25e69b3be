/*
 * Keeps a record of the paths earlier indexes listed and uses it to delete files that have left
 * the game. BeforeIndexReplaced must run while the old index is still on disk, because it reads
 * the paths from there; AfterPass runs once the new index is stored and its files are fetched. The
 * two share nothing in memory, only the record file, so the knowledge survives a restart between
 * them. Paths are appended to the folder name as plain text, which is why the folder must end in
 * "/".
 */
#include "resources/UnlistedFiles.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_set>

#include "platform/engine/Log.h"
#include "resources/AtomicFile.h"
#include "resources/IndexFile.h"

namespace fs = std::filesystem;

namespace brimble {

using engine::Log;

namespace {

bool Read(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = std::move(text).str();
    return !in.bad();
}

// The paths an index file lists (the ones the reader accepts); none when it is missing.
std::set<std::string> PathsOf(const std::string& file) {
    std::set<std::string> paths;
    std::string text;
    if (!Read(file, text)) return paths;
    for (IndexEntry& entry : IndexFile::Parse(text).entries) paths.insert(std::move(entry.path));
    return paths;
}

// A record is one path a line.
std::set<std::string> ReadRecord(const std::string& file) {
    std::set<std::string> paths;
    std::string text;
    if (!Read(file, text)) return paths;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) paths.insert(line);
    return paths;
}

// True when data + path names something inside the data folder even after links are followed
// for its folders.
bool InsideDataFolder(const std::string& dataFolder, const std::string& path) {
    std::error_code ec;
    const fs::path root = fs::canonical(dataFolder, ec);
    if (ec) return false;
    // Only the parent folder is resolved, because the last part may itself be a link, and removing
    // a link leaves its target alone. The weak form also accepts folders that do not exist.
    const fs::path folder = fs::weakly_canonical(fs::path(dataFolder + path).parent_path(), ec);
    if (ec) return false;
    // Compares whole path components: with root /data/game, the folder /data/game2 fails at
    // "game2", where a plain text prefix test would let it through.
    auto r = root.begin();
    auto f = folder.begin();
    for (; r != root.end(); ++r, ++f)
        if (f == folder.end() || *r != *f) return false;
    return true;
}

}  // namespace

std::string UnlistedFiles::RecordName(const std::string& indexName) { return "." + indexName + ".listed"; }

void UnlistedFiles::BeforeIndexReplaced(const std::string& dataFolder, const std::string& indexName) {
    const std::string record = dataFolder + RecordName(indexName);
    std::set<std::string> paths = ReadRecord(record);
    // The set only grows, so an equal size means the index added nothing. With a record of a and b
    // and an index of b and c, the size goes from 2 to 3 and the record is written again with all
    // three.
    const std::size_t before = paths.size();
    for (const std::string& path : PathsOf(dataFolder + indexName)) paths.insert(path);
    if (paths.size() == before && fs::exists(record)) return;
    if (paths.empty()) return;
    std::string text;
    // A path containing a line break would be read back as two different paths, so it is left out.
    for (const std::string& path : paths)
        if (path.find('\n') == std::string::npos) text += path + "\n";
    try {
        AtomicFile::Write(record, text);
    } catch (const std::exception& e) {
        Log::Warning("cannot remember the files of " + indexName + " (" + e.what() + "); files it drops stay");
    }
}

std::vector<std::string> UnlistedFiles::AfterPass(const std::string& dataFolder, const std::string& indexName,
                                                  const std::string& otherIndexName,
                                                  const std::vector<std::string>& updateList) {
    std::vector<std::string> removed;
    const std::string record = dataFolder + RecordName(indexName);
    std::error_code ec;
    // No record means no earlier index was remembered, so there is nothing to compare with.
    if (!fs::exists(record, ec)) return removed;
    for (const std::string& path : updateList)
        if (!fs::exists(dataFolder + path, ec)) return removed;  // not complete: the record waits

    std::set<std::string> keep = PathsOf(dataFolder + indexName);
    if (keep.empty()) {
        // An index that lists nothing is far more often a server fault (an empty or cut file)
        // than a game without files: nothing is removed, and the record waits.
        Log::Warning("the new " + indexName + " lists no file; no file it no longer lists is removed");
        return removed;
    }
    // Merged only after the empty test above; otherwise the other index's paths would hide that
    // the new index lists nothing.
    keep.merge(PathsOf(dataFolder + otherIndexName));
    for (const std::string& name : {indexName, otherIndexName, RecordName(indexName), RecordName(otherIndexName)})
        keep.insert(name);
    for (const std::string& path : ReadRecord(record)) {
        if (keep.count(path)) continue;
        if (!IndexFile::CheckPath(path).empty() || !InsideDataFolder(dataFolder, path)) {
            Log::Warning("not removing " + path + ": it is not a path inside the data folder");
            continue;
        }
        const fs::path file = dataFolder + path;
        // Looks at the link itself rather than its target, so a link whose target is gone still
        // counts as present and can be removed.
        const fs::file_status status = fs::symlink_status(file, ec);
        if (!fs::exists(status) || fs::is_directory(status)) continue;
        if (fs::remove(file, ec)) {
            Log::Info("removed " + path + ": the game no longer lists it");
            removed.push_back(path);
        } else if (ec) {
            // remove also returns false, without an error, when the file was already gone; only a
            // real error is logged.
            Log::Warning("cannot remove " + path + ", which the game no longer lists: " + ec.message());
        }
    }
    fs::remove(record, ec);
    return removed;
}

}  // namespace brimble
