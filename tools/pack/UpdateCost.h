#pragma once
// What an update costs the players: the files of a new server tree that differ from an old
// one (added, changed, removed), index by index, with the sizes the host's update pass will
// download and the figure its update query shows.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brimble::tools {

struct FileChange {
    enum class Kind { Added, Changed, Removed };
    Kind kind = Kind::Added;
    std::string path;
    std::int64_t size = 0;        // bytes to download; for a removed file, its old size
    std::int64_t patchSize = -1;  // the patch a player of the old version fetches instead, or -1
};

struct IndexCost {
    std::string index;                // "gamelaunchfiles.dat" or "gamefiles.dat"
    std::vector<FileChange> changes;  // in the order of the new index, removed files last
    std::int64_t downloadBytes = 0;
    std::int64_t fetchedBytes = 0;  // what a player of the old version fetches, patches counted
    int downloads = 0;
    int patched = 0;
};

struct UpdateCost {
    std::vector<IndexCost> indexes;
    std::int64_t downloadBytes = 0;
    std::int64_t fetchedBytes = 0;
    int patched = 0;
    int downloads = 0;
    int removed = 0;
};

// `newIndexes`: index name -> the text of the new index. `oldFolder`: the folder holding the
// old indexes (the old server folder with its postfix); an index missing there counts as
// empty. Entries the host would reject are left out on both sides, as it leaves them out.
// `patchLists`: index name -> the text of its new patch list; a changed file with a patch
// from exactly the old index's digest to the new one costs the patch's size to fetch.
UpdateCost CompareIndexes(const std::map<std::string, std::string>& newIndexes, const std::string& oldFolder,
                          const std::map<std::string, std::string>& patchLists = {});

// The listing brimble-pack --diff prints: one line per file, a total line per index and one
// for the whole update, sizes in bytes and in MiB as the update query shows them; with
// patches, also the patch of each patched file and the bytes a player of the old version
// fetches.
std::string DescribeCost(const UpdateCost& cost);

}  // namespace brimble::tools
