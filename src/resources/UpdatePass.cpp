#include "resources/UpdatePass.h"

#include "resources/StagingFile.h"

namespace brimble {

UpdatePass::UpdatePass(UpdateDownloads::Events events)
    : m_downloads(_fileUpdateList, _fileUpdateMap, _fileUpdateIndex, Counting(std::move(events))) {}

UpdateDownloads::Events UpdatePass::Counting(UpdateDownloads::Events events) {
    // UpdateDownloads hands the next file over once the count has moved past this one.
    events.ended = [this, ended = std::move(events.ended)](std::int32_t position, http::HttpRequest& request) {
        ++_fileUpdateIndex;
        ended(position, request);
    };
    return events;
}

void UpdatePass::Begin(const UpdateList& list) {
    _fileUpdated.clear();
    m_fileUpdatedTotal = 0;
    _fileUpdateList.clear();
    _fileUpdateIndex = 0;
    _fileUpdateSize = 0;
    m_downloads.Restart();
    if (&list != &_fileUpdateMap) _fileUpdateMap = list;
    for (const std::string& path : _fileUpdateMap.Paths()) {
        _fileUpdateList.push_back(path);
        _fileUpdated[path] = 0;
    }
    _fileUpdateSize = _fileUpdateMap.TotalSize();
}

std::vector<std::string> UpdatePass::HeldStaging() const {
    std::vector<std::string> held;
    for (const std::string& path : _fileUpdateList)
        StagingFile::AddHeld(held, path, _fileUpdateMap.DigestOf(path), _fileUpdateMap.SizeOf(path));
    return held;
}

bool UpdatePass::HasNext() const {
    return _fileUpdateIndex >= 0 && static_cast<std::size_t>(_fileUpdateIndex) < _fileUpdateList.size();
}

void UpdatePass::Issue(std::int32_t concurrency) { m_downloads.Issue(concurrency); }

UpdatePass::Progress UpdatePass::Received(const std::string& path, std::int64_t bytes) {
    std::int64_t& entry = _fileUpdated[path];
    m_fileUpdatedTotal += bytes - entry;
    entry = bytes;
    return {static_cast<std::int64_t>(_fileUpdateIndex) + 1, static_cast<std::int64_t>(_fileUpdateList.size()),
            m_fileUpdatedTotal, _fileUpdateSize};
}

void UpdatePass::Stop() { m_downloads.Stop(); }

}  // namespace brimble
