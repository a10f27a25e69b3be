#pragma once
// UpdatePass: the state of one update pass and the file requests that move it on.
//
// It holds the update list (paths in index order with their sizes and digests), the paths
// alone, the pass's size, how many files have been handled (which is also the position of the
// next file to request), the bytes received per file and their sum, and the UpdateDownloads
// that requests the files. Only this class changes that state:
// - Begin starts a pass over a new list: the requests of the pass before are stopped and its
//   figures forgotten.
// - Each file's end is counted here before the owner hears of it (Events::ended), so the
//   owner sees the count of handled files including the one that ended.
// - Each progress report replaces the bytes of its file and gives the figures to show; a
//   file keeps its last figure once it ended, so the received sum grows across the pass.
// GameManager runs the operations around it (what a file's end means, the scripts' calls).
// Main thread only.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "resources/UpdateDownloads.h"
#include "resources/UpdateList.h"

namespace brimble {

class UpdatePass {
public:
    // The figures of a progress report.
    struct Progress {
        std::int64_t number;    // of the file in progress, counted from 1
        std::int64_t count;     // the files of the pass
        std::int64_t received;  // bytes, the sum over the files of the pass
        std::int64_t total;     // bytes, the size of the pass
    };

    // `events` as UpdateDownloads takes them; `ended` runs once the file is counted.
    explicit UpdatePass(UpdateDownloads::Events events);
    UpdatePass(const UpdatePass&) = delete;
    UpdatePass& operator=(const UpdatePass&) = delete;

    // Starts a pass over `list` (which may be list() itself): the requests of the pass before
    // are stopped, every file starts at 0 bytes received and none is handled.
    void Begin(const UpdateList& list);
    // The staging files and notes, relative to the data folder, that the large files of the
    // pass may hold from a broken transfer and resume (StagingFile::ResumableFor).
    std::vector<std::string> HeldStaging() const;
    // Whether a file of the list is still to be requested.
    bool HasNext() const;
    // Issues the requests ahead of the files handled (UpdateDownloads::Issue).
    void Issue(std::int32_t concurrency);
    // A progress report: `bytes` received so far of `path` (a path the list lacks is added).
    Progress Received(const std::string& path, std::int64_t bytes);
    // Ends the requests in flight (UpdateDownloads::Stop); the list and figures stay.
    void Stop();

    const UpdateList& list() const { return _fileUpdateMap; }
    const std::vector<std::string>& files() const { return _fileUpdateList; }
    const std::string& fileAt(std::int32_t position) const { return _fileUpdateList[static_cast<std::size_t>(position)]; }
    std::int64_t size() const { return _fileUpdateSize; }
    std::int32_t handled() const { return _fileUpdateIndex; }
    std::int64_t received() const { return m_fileUpdatedTotal; }

private:
    UpdateDownloads::Events Counting(UpdateDownloads::Events events);

    UpdateList _fileUpdateMap;
    std::int64_t _fileUpdateSize = 0;
    std::vector<std::string> _fileUpdateList;
    std::int32_t _fileUpdateIndex = 0;
    std::unordered_map<std::string, std::int64_t> _fileUpdated;
    std::int64_t m_fileUpdatedTotal = 0;  // the sum over _fileUpdated, kept as reports arrive
    // Reads the list, the paths and the count above; declared after them.
    UpdateDownloads m_downloads;
};

}  // namespace brimble
