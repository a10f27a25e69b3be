#pragma once
// PackageExtraction: puts the files a packaged index lists into the data folder, one file per
// step, copied from the package content folder.
//
// What it promises:
// - Open removes the data folder's copy of the index first and writes it again only in the
//   step that copies the last listed file (or in the first step, when the index lists none).
//   The stored index is the sign that a phase's files are in place, so an extraction that is
//   interrupted (a kill, a full disk, a failed file, the caller stopping) leaves none and
//   runs again next time.
// - Entries the index reader rejects (paths outside the data folder, folders, reserved
//   names) are logged and skipped; nothing is copied for them.
// - Whatever stands where a file must go (a folder, or a file where a folder belongs) is
//   replaced, inside the data folder only; every file is written under a temporary name and
//   renamed into place.
// - A failed step (a packaged file that cannot be read, a write that fails) ends the
//   extraction: later steps copy and write nothing and give the same status.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "resources/IndexFile.h"

namespace brimble {

class PackageExtraction {
public:
    // Both folders end in "/"; `indexName` is the index's name in both.
    PackageExtraction(std::string contentFolder, std::string dataFolder, std::string indexName,
                      std::vector<std::string> reserved);

    // The data folder holds what every start needs: itself, "lua/" and both indexes.
    static bool DataFolderComplete(const std::string& dataFolder, const std::string& launchIndex,
                                   const std::string& gameIndex);
    // Removes whatever stands at the data folder and makes it an empty folder; throws
    // FileWriteError naming what failed.
    static void ResetDataFolder(const std::string& dataFolder);
    // Something other than a folder stands at `path`.
    static bool FileExists(const std::string& path);

    // Removes the stored index and reads the packaged one; false (logged) when it cannot be
    // read: then there is nothing to extract.
    bool Open();
    // The files to copy (after Open).
    std::int64_t Count() const { return static_cast<std::int64_t>(m_entries.size()); }

    enum class Status { Done, ReadFailed, WriteFailed };
    // Copies the next listed file, and writes the index after the last one.
    Status Next();
    // What failed, naming the file and the system's reason.
    const std::string& Error() const { return m_error; }

private:
    Status Fail(Status status, std::string error);

    std::string m_content;
    std::string m_data;
    std::string m_indexName;
    std::vector<std::string> m_reserved;
    std::string m_indexText;
    std::vector<IndexEntry> m_entries;
    std::size_t m_next = 0;
    bool m_indexWritten = false;
    Status m_failure = Status::Done;
    std::string m_error;
};

}  // namespace brimble
