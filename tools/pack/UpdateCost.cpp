/*
 * Works out what players must download to get from an old server tree to a new one, and words the
 * result. Each index text becomes a listing of unique paths; the new and old listings are compared
 * by digest, with patch lists giving the smaller transfer where a patch fits. The sums are kept
 * per index and added to the update's totals, and the printed text is made from those results
 * alone.
 */
#include "UpdateCost.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "FileText.h"
#include "resources/GameManager.h"
#include "resources/IndexFile.h"
#include "resources/PatchList.h"

namespace brimble::tools {
namespace {

// The last digest and size of each path, as the host's update list keeps them, in the order
// of first appearance.
struct Listing {
    // Holds each key of `entries` exactly once, so looking up a path from here with at() cannot
    // fail.
    std::vector<std::string> order;
    std::unordered_map<std::string, IndexEntry> entries;
};

Listing ListOf(const std::string& text) {
    Listing listing;
    for (IndexEntry& entry : IndexFile::Parse(text).entries) {
        // Tested before the entry is stored, since storing adds the key. A path listed twice, with
        // digests d1 and then d2, keeps its first place and ends with d2.
        if (!listing.entries.count(entry.path)) listing.order.push_back(entry.path);
        listing.entries[entry.path] = std::move(entry);
    }
    return listing;
}

std::string MiB(std::int64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f MiB", bytes > 0 ? GameManager::UpdateSizeMiB(bytes) : 0.0);
    return text;
}

// What a player of the old version fetches when some files come as patches.
std::string FetchedWithPatches(int patched, std::int64_t bytes) {
    if (patched == 0) return {};
    return "; with " + std::to_string(patched) + (patched == 1 ? " patch" : " patches") +
           " a player of the old version fetches " + std::to_string(bytes) + " bytes";
}

}  // namespace

UpdateCost CompareIndexes(const std::map<std::string, std::string>& newIndexes, const std::string& oldFolder,
                          const std::map<std::string, std::string>& patchLists) {
    UpdateCost cost;
    std::string folder = oldFolder;
    // An empty folder stays empty: a slash added to it would point at the file system's root.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    for (const auto& [name, text] : newIndexes) {
        const Listing now = ListOf(text);
        const Listing before = ListOf(ReadOrEmpty(folder + name));
        IndexCost index;
        index.index = name;
        std::vector<PatchEntry> patches;
        if (auto list = patchLists.find(name); list != patchLists.end()) patches = PatchList::Parse(list->second).entries;
        for (const std::string& path : now.order) {
            const IndexEntry& entry = now.entries.at(path);
            auto old = before.entries.find(path);
            // Only the digest decides; a file whose digest is the same is left out of the changes
            // and the sums.
            if (old != before.entries.end() && old->second.digest == entry.digest) continue;
            FileChange change{old == before.entries.end() ? FileChange::Kind::Added : FileChange::Kind::Changed, path,
                              entry.size};
            // A patch fits only when it starts at the digest the player has and ends at the new
            // one. An added file has no old entry, so the iterator is tested before it is read.
            for (const PatchEntry& p : patches)
                if (old != before.entries.end() && p.path == path && p.oldDigest == old->second.digest &&
                    p.newDigest == entry.digest)
                    change.patchSize = p.patchSize;
            index.downloadBytes += entry.size;
            // For a changed file of 1000 bytes with a patch of 40, downloadBytes grows by 1000 and
            // fetchedBytes by 40. A patch size of 0 would still count as a patch.
            index.fetchedBytes += change.patchSize >= 0 ? change.patchSize : entry.size;
            index.patched += change.patchSize >= 0 ? 1 : 0;
            ++index.downloads;
            index.changes.push_back(std::move(change));
        }
        // Removed paths add a line and a count but no bytes, as nothing is fetched for them.
        for (const std::string& path : before.order)
            if (!now.entries.count(path)) {
                index.changes.push_back({FileChange::Kind::Removed, path, before.entries.at(path).size});
                ++cost.removed;
            }
        cost.downloadBytes += index.downloadBytes;
        cost.fetchedBytes += index.fetchedBytes;
        cost.patched += index.patched;
        cost.downloads += index.downloads;
        cost.indexes.push_back(std::move(index));
    }
    return cost;
}

std::string DescribeCost(const UpdateCost& cost) {
    std::string out;
    for (const IndexCost& index : cost.indexes) {
        out += index.index + ":\n";
        for (const FileChange& change : index.changes) {
            // The three labels have one width, so the paths line up.
            const char* kind = change.kind == FileChange::Kind::Added     ? "added  "
                               : change.kind == FileChange::Kind::Changed ? "changed"
                                                                          : "removed";
            out += "  " + std::string(kind) + " " + change.path + " (" + std::to_string(change.size) + " bytes" +
                   (change.patchSize >= 0 ? "; patch " + std::to_string(change.patchSize) + " bytes" : "") + ")\n";
        }
        out += "  " + std::to_string(index.downloads) + " to download, " + std::to_string(index.downloadBytes) + " bytes, " +
               MiB(index.downloadBytes) + FetchedWithPatches(index.patched, index.fetchedBytes) + "\n";
    }
    // Written even without an index: "update: 0 files to download, 0 bytes, 0.00 MiB; 0 removed".
    out += "update: " + std::to_string(cost.downloads) + " files to download, " + std::to_string(cost.downloadBytes) +
           " bytes, " + MiB(cost.downloadBytes) + "; " + std::to_string(cost.removed) + " removed" +
           FetchedWithPatches(cost.patched, cost.fetchedBytes) + "\n";
    return out;
}

}  // namespace brimble::tools
