#pragma once
// IndexComparison: the update list of a downloaded index, from the files of the data folder.
//
// What it promises:
// - Every accepted entry whose local copy is missing (its folder or the file) or has another
//   digest is listed, in the order of the index, with the index's size and digest; a path
//   listed twice keeps its first position and takes its last size and digest (UpdateList).
// - A local copy with another digest, or one that cannot be read for its digest, is deleted
//   before the list is returned, once, however often the index lists it (or, with another
//   digest, taken away from its name by `keepAside`); a current copy is not touched. Entries the index reader rejects are
//   logged and skipped: nothing is read or deleted for them.
// - No symbolic link beneath the data folder is followed (BeneathFolder.h): a local copy that
//   is a link, or whose path has a link on the way, counts as one that cannot be read; a link
//   at the path is deleted as the link, and nothing behind a link is read or deleted.
// - Each distinct local file is digested once, on several threads; the decisions are taken
//   in the order of the index.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "resources/UpdateList.h"

namespace brimble {

class WorkerPool;

class IndexComparison {
public:
    // Asked for a differing local copy (with its digest) before it is deleted: true when it
    // took the copy away from its real name itself (UpdatePatches::KeepAside).
    using KeepAside = std::function<bool(const std::string& path, const std::string& localDigest, std::int64_t listedSize)>;

    // `dataFolder` ends in "/"; `indexName` names the index in the log; `reserved` are the
    // paths an index may not name; `workers` digest the files (null: threads of their own);
    // `otherIndex` the paths of the other phase's index (IndexFile::Parse).
    static UpdateList Compare(const std::string& dataFolder, const std::string& indexName, std::string_view indexText,
                              const std::vector<std::string>& reserved, WorkerPool* workers,
                              const std::vector<std::string>& otherIndex = {}, const KeepAside& keepAside = {});
};

}  // namespace brimble
