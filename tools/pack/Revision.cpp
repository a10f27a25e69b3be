/*
 * Compares a new server tree with a published folder, and lifts the revisions in a gate answer to
 * a floor taken from the published answer. The two steps are separate: GateAnswerWithRevisions
 * does no comparing and takes the verdict as its changed flag. Both lean to the cautious side, so
 * a published file that cannot be read counts as a difference, and JSON that cannot be read leaves
 * the source text as it is. The helpers check each JSON type before reading it, so an entry of an
 * odd shape is passed over instead of throwing.
 */
#include "Revision.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "FileText.h"
#include "Packer.h"

namespace brimble::tools {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::ordered_json;

// Empty pieces are kept: "1::3" gives "1", "" and "3", and an empty text gives one empty piece.
// Joining the pieces with the separator therefore gives back the exact text.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (c == separator)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

// The revision piece as the host reads it: a decimal 32-bit integer, white space around it
// allowed. Nothing when the entry has none it could read.
std::optional<long long> RevisionOf(const Json& entry) {
    if (!entry.is_object() || !entry.contains("GameVersion") || !entry["GameVersion"].is_string()) return std::nullopt;
    const std::vector<std::string> pieces = Split(entry["GameVersion"].get<std::string>(), ':');
    if (pieces.size() < 4) return std::nullopt;
    const std::string& text = pieces[3];
    std::size_t begin = text.find_first_not_of(" \t\r\n\f\v"), end = text.find_last_not_of(" \t\r\n\f\v");
    if (begin == std::string::npos) return std::nullopt;
    std::string t = text.substr(begin, end - begin + 1);
    // The longest 32-bit value, -2147483648, has 11 characters, so the limit loses no plain number
    // and keeps std::stoll far from overflow.
    if (t.size() > 12) return std::nullopt;
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(t, &used, 10);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // std::stoll stops at the first character it cannot use, so "57b" would read as 57; comparing
    // the used length refuses it.
    if (used != t.size() || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return value;
}

// The pointer leads into `answer`, which must outlive it. Each contains() comes before its lookup
// because operator[] on a const object must not be given a missing key.
const Json* ServerListOf(const Json& answer) {
    if (!answer.is_object() || !answer.contains("ServerInfo")) return nullptr;
    const Json& info = answer["ServerInfo"];
    if (!info.is_object() || !info.contains("ServerList") || !info["ServerList"].is_array()) return nullptr;
    return &info["ServerList"];
}

std::string KeyOf(const Json& entry) {
    if (entry.is_object() && entry.contains("ServerKey") && entry["ServerKey"].is_string())
        return entry["ServerKey"].get<std::string>();
    return {};
}

}  // namespace

bool ServerTreeDiffers(const std::map<std::string, std::string>& tree, const std::string& publishedDir,
                       const std::function<bool(const std::string&)>& ignored, const std::vector<std::string>& indexPaths) {
    const fs::path root(publishedDir);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return true;

    // The files the new indexes list: their index already compares their digests.
    std::set<std::string> listed;
    for (const std::string& index : indexPaths) {
        auto it = tree.find(index);
        if (it == tree.end()) continue;
        // Index lines name files relative to the index: "x.bin|..." in "data/a.idx" stands for
        // "data/x.bin". An index at the top has no folder to add.
        const std::string folder = index.find('/') == std::string::npos ? "" : index.substr(0, index.rfind('/') + 1);
        std::istringstream lines(it->second);
        for (std::string line; std::getline(lines, line);)
            if (const auto bar = line.find('|'); bar != std::string::npos) listed.insert(folder + line.substr(0, bar));
    }

    std::size_t published = 0;
    // A failed step ends the loop instead of throwing, and the test of ec after it turns that into
    // a difference.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string rel = fs::relative(it->path(), root, ec).generic_string();
        if (ignored(rel)) continue;
        auto mine = tree.find(rel);
        if (mine == tree.end()) return true;
        ++published;
        if (it->file_size(ec) != mine->second.size()) return true;
        // Presence and size have been compared by now even for a listed file; only reading its
        // bytes is saved.
        if (listed.count(rel)) continue;
        const std::optional<std::string> bytes = ReadIfRegular(it->path());
        if (!bytes || *bytes != mine->second) return true;
    }
    if (ec) return true;
    std::size_t mine = 0;
    for (const auto& [path, bytes] : tree) mine += ignored(path) ? 0 : 1;
    // Each published file counted was found in the tree, so equal counts mean the same set of
    // paths. A file that is only in the new tree shows here: 9 published against 10 in the tree
    // differs.
    return published != mine;
}

std::string GateAnswerWithRevisions(const std::string& sourceGate, const std::string& publishedGate, bool changed,
                                    std::vector<RevisionChange>* changes) {
    Json source;
    try {
        source = Json::parse(sourceGate);
    } catch (const Json::exception&) {
        return sourceGate;  // the source checks have already refused such a gate answer
    }
    Json published;
    if (!publishedGate.empty()) {
        // An unreadable published answer becomes a null value, in which ServerListOf finds no
        // list, so there is no floor.
        try {
            published = Json::parse(publishedGate);
        } catch (const Json::exception&) {
            published = Json();
        }
    }
    if (!ServerListOf(source)) return sourceGate;
    Json* list = &source["ServerInfo"]["ServerList"];
    // The highest revision published before, over all entries.
    std::optional<long long> highest;
    if (const Json* before = ServerListOf(published))
        for (const Json& e : *before)
            if (const auto r = RevisionOf(e); r && (!highest || *r > *highest)) highest = r;
    // An unchanged publish passes even at the limit, since its floor is the highest revision
    // itself.
    if (highest && changed && *highest >= std::numeric_limits<std::int32_t>::max())
        throw PackError("the resource revision cannot be raised past " + std::to_string(*highest) +
                        "; set a lower one in the gate answer");
    // With 41 as the highest published revision, the floor is 42 for a changed tree and 41 for an
    // unchanged one.
    const std::optional<long long> floor = highest ? std::optional<long long>(*highest + (changed ? 1 : 0)) : std::nullopt;

    bool any = false;
    for (std::size_t i = 0; i < list->size(); ++i) {
        Json& entry = (*list)[i];
        const std::optional<long long> own = RevisionOf(entry);
        // An entry without a readable revision is left alone, and so is one already at or above
        // the floor: with a floor of 42, 50 stays 50.
        if (!own || !floor || *floor <= *own) continue;
        std::vector<std::string> pieces = Split(entry["GameVersion"].get<std::string>(), ':');
        // Only the fourth piece is replaced: "1:0:3:40:x" with a floor of 42 becomes "1:0:3:42:x".
        pieces[3] = std::to_string(*floor);
        std::string text;
        for (std::size_t p = 0; p < pieces.size(); ++p) text += (p ? ":" : "") + pieces[p];
        entry["GameVersion"] = text;
        any = true;
        if (changes) {
            const std::string key = KeyOf(entry);
            changes->push_back({key.empty() ? "entry " + std::to_string(i + 1) : key, *own, *floor});
        }
    }
    // Returning the source text keeps its own layout; dump() below lays the whole answer out anew,
    // though ordered_json keeps the order of the keys.
    if (!any) return sourceGate;
    return source.dump(2) + "\n";
}

}  // namespace brimble::tools
