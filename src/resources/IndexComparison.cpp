#include "resources/IndexComparison.h"

#include <unordered_map>
#include <unordered_set>

#include "framework/ThreadManager.h"
#include "platform/engine/Log.h"
#include "resources/BeneathFolder.h"
#include "resources/FileDigest.h"
#include "resources/IndexFile.h"

namespace brimble {

using engine::Log;

UpdateList IndexComparison::Compare(const std::string& dataFolder, const std::string& indexName, std::string_view indexText,
                                    const std::vector<std::string>& reserved, WorkerPool* workers,
                                    const std::vector<std::string>& otherIndex, const KeepAside& keepAside) {
    IndexFile::Parsed parsed = IndexFile::Parse(indexText, reserved, otherIndex);
    for (const std::string& why : parsed.rejected) Log::Warning("index " + indexName + ": " + why + "; entry skipped");

    std::vector<std::string> distinct;
    std::unordered_map<std::string, std::size_t> slot;
    for (const IndexEntry& entry : parsed.entries)
        if (slot.try_emplace(entry.path, distinct.size()).second) distinct.push_back(entry.path);

    // A file whose folder or file is missing is not digested; OfFiles tells those apart. No
    // link beneath the data folder is followed: a link in the way has no digest, so its entry
    // is fetched again and the download replaces the link.
    const BeneathFolder data(dataFolder);
    std::vector<FileDigest::Result> digests;
    if (workers)
        digests = FileDigest::OfFilesBeneath(data, distinct, workers->size() + 1,
                                             [workers](auto tasks) { workers->RunAll(std::move(tasks)); });
    else
        digests = FileDigest::OfFilesBeneath(data, distinct, 0);

    UpdateList list;
    std::unordered_set<std::string> removed;
    for (const IndexEntry& entry : parsed.entries) {
        const FileDigest::Result& local = digests[slot[entry.path]];
        const bool missing = local.missing || removed.count(entry.path);
        if (!missing) {
            if (local.digest && *local.digest == entry.digest) continue;  // current
            if (!local.digest) Log::Warning("cannot digest " + entry.path + " (" + local.error + "); it is fetched again");
            // Removes a file or a link itself; nothing beneath a link or a file on the way.
            std::error_code ec;
            if (local.digest && keepAside && keepAside(entry.path, *local.digest, entry.size)) {
                // kept aside for a patch, under another name
            } else if (!data.RemoveFile(entry.path, ec) && ec && ec != std::errc::is_a_directory)
                Log::Warning("cannot delete " + dataFolder + entry.path + ": " + ec.message());
            removed.insert(entry.path);
        }
        list.Put(entry.path, entry.size, entry.digest);
    }
    return list;
}

}  // namespace brimble
