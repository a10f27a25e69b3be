#include "resources/IndexComparison.h"

#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "framework/ThreadManager.h"
#include "platform/engine/Log.h"
#include "resources/FileDigest.h"
#include "resources/IndexFile.h"

namespace fs = std::filesystem;

namespace brimble {

using engine::Log;

UpdateList IndexComparison::Compare(const std::string& dataFolder, const std::string& indexName,
                                    std::string_view indexText, const std::vector<std::string>& reserved,
                                    WorkerPool* workers, const std::vector<std::string>& otherIndex,
                                    const KeepAside& keepAside) {
    IndexFile::Parsed parsed = IndexFile::Parse(indexText, reserved, otherIndex);
    for (const std::string& why : parsed.rejected) Log::Warning("index " + indexName + ": " + why + "; entry skipped");

    std::vector<std::string> distinct;
    std::unordered_map<std::string, std::size_t> slot;
    for (const IndexEntry& entry : parsed.entries)
        if (slot.try_emplace(entry.path, distinct.size()).second) distinct.push_back(entry.path);

    // A file whose folder or file is missing is not digested; OfFiles tells those apart.
    std::vector<std::string> locals;
    locals.reserve(distinct.size());
    for (const std::string& path : distinct) locals.push_back(dataFolder + path);
    std::vector<FileDigest::Result> digests;
    if (workers)
        digests = FileDigest::OfFiles(locals, workers->size() + 1,
                                      [workers](auto tasks) { workers->RunAll(std::move(tasks)); });
    else
        digests = FileDigest::OfFiles(locals);

    UpdateList list;
    std::unordered_set<std::string> removed;
    for (const IndexEntry& entry : parsed.entries) {
        const FileDigest::Result& local = digests[slot[entry.path]];
        const bool missing = local.missing || removed.count(entry.path);
        if (!missing) {
            if (local.digest && *local.digest == entry.digest) continue;  // current
            if (!local.digest) Log::Warning("cannot digest " + entry.path + " (" + local.error + "); it is fetched again");
            std::error_code ec;
            if (local.digest && keepAside && keepAside(entry.path, *local.digest, entry.size)) {
                // kept aside for a patch, under another name
            } else if (!fs::remove(dataFolder + entry.path, ec) && ec)
                Log::Warning("cannot delete " + dataFolder + entry.path + ": " + ec.message());
            removed.insert(entry.path);
        }
        list.Put(entry.path, entry.size, entry.digest);
    }
    return list;
}

}  // namespace brimble
