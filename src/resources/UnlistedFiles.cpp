/*
 * Remembers which paths the stored index listed and, after a complete pass, removes those that no
 * index lists any more. BeforeIndexReplaced must run while the old index is still on disk, since
 * it merges that index's paths into a record file. AfterPass reads the record back, subtracts what
 * both current indexes list and deletes the rest. The record is the only state between the two
 * calls, so it also carries over passes that were cut short.
 */
#include "resources/UnlistedFiles.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_set>

#include "platform/engine/Log.h"
#include "resources/AtomicFile.h"
#include "resources/BeneathFolder.h"
#include "resources/IndexFile.h"

namespace fs = std::filesystem;

namespace brimble {

using engine::Log;

namespace {

// An empty file reads as success with empty text: copying no characters marks the output stream as
// failed, not the input stream tested at the end.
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

}  // namespace

std::string UnlistedFiles::RecordName(const std::string& indexName) { return "." + indexName + ".listed"; }

void UnlistedFiles::BeforeIndexReplaced(const std::string& dataFolder, const std::string& indexName) {
    const std::string record = dataFolder + RecordName(indexName);
    std::set<std::string> paths = ReadRecord(record);
    const std::size_t before = paths.size();
    for (const std::string& path : PathsOf(dataFolder + indexName)) paths.insert(path);
    // Paths are only ever added to the set, so an equal size proves there is nothing new to write.
    // With a record of a and b and an index of b and c, the size goes from 2 to 3 and all three
    // are written.
    if (paths.size() == before && fs::exists(record)) return;
    if (paths.empty()) return;
    std::string text;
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
    if (!fs::exists(record, ec)) return removed;
    // Nothing is read or removed through a link: a link on the way leaves what lies behind it
    // alone.
    const BeneathFolder data(dataFolder);
    for (const std::string& path : updateList)
        if (data.StatusOf(path) != BeneathFolder::Kind::File) return removed;  // not complete: the record waits

    // PathsOf also gives an empty set for an index that is missing or cannot be read, so that case
    // ends in the same early return.
    std::set<std::string> keep = PathsOf(dataFolder + indexName);
    if (keep.empty()) {
        // An index that lists nothing is far more often a server fault (an empty or cut file)
        // than a game without files: nothing is removed, and the record waits.
        Log::Warning("the new " + indexName + " lists no file; no file it no longer lists is removed");
        return removed;
    }
    // Merged only after the emptiness test, since the other index's paths would otherwise hide
    // that the new one lists nothing.
    keep.merge(PathsOf(dataFolder + otherIndexName));
    for (const std::string& name : {indexName, otherIndexName, RecordName(indexName), RecordName(otherIndexName)})
        keep.insert(name);
    for (const std::string& path : ReadRecord(record)) {
        if (keep.count(path)) continue;
        // CheckPath answers with a fault text, so empty means acceptable. The record is a plain
        // file on disk, and its lines are checked again before one is used for a removal.
        if (!IndexFile::CheckPath(path).empty()) {
            Log::Warning("not removing " + path + ": it is not a path inside the data folder");
            continue;
        }
        const BeneathFolder::Kind kind = data.StatusOf(path);
        if (kind == BeneathFolder::Kind::Blocked) {
            Log::Warning("not removing " + path + ": a link or a file stands on its way in the data folder");
            continue;
        }
        // A path already gone needs no work, and a folder now standing at a remembered file's path
        // is kept.
        if (kind == BeneathFolder::Kind::Missing || kind == BeneathFolder::Kind::Folder) continue;
        // A false result without an error code adds nothing to the returned list and is not
        // logged.
        if (data.RemoveFile(path, ec)) {
            Log::Info("removed " + path + ": the game no longer lists it");
            removed.push_back(path);
        } else if (ec) {
            Log::Warning("cannot remove " + path + ", which the game no longer lists: " + ec.message());
        }
    }
    // Reached only after the whole record was walked. If the record cannot be deleted, the next
    // complete pass walks it again and finds the removed paths missing.
    fs::remove(record, ec);
    return removed;
}

}  // namespace brimble
