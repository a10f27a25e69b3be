#pragma once
// UpdateDownloads: the file requests of one update pass, issued ahead of the main thread and
// handled back on it in index order.
//
// - Issue(handled) keeps up to `concurrency` + kIssuedAhead requests issued past the files
//   already handled. Each carries a VerifiedDownload body sink (its staging file created on a
//   worker when there is one) and waits behind a start gate: in sequential mode the gate that
//   the file before opens once its body has arrived and verifies, with N at once the end of
//   the file N before. The next request therefore starts on the network side, without waiting
//   for a frame.
// - In sequential mode the verified files are committed in order on the pass's CommitLine,
//   while the next request is on the wire; a file's end is handled only once its commit is
//   done. A failed commit holds the line (and the gate after the request already sent) until
//   the main thread has handled that file.
// - The folders made ready for the files are remembered for the pass (KnownFolders), so
//   files of a folder already seen are renamed into place without checking it again.
// - With N at once, small bodies are written, digested and committed on N commit threads of
//   the pass (CommitQueue), off the network thread, and large ones are finished there; a
//   file's end is handled only once that is done.
// - The progress reports and ends of the files reach the owner strictly in index order
//   (`Events`): a report or end of file k+1 waits until file k's end was handled. When a
//   file's end has been handled and the pass goes on, the gate it holds is opened (a failed
//   file that was skipped lets the next one start).
// - A file with a patch (Events::patchFor) is fetched as its patch, applied as it arrives
//   (PatchDownload); when that fails the whole file is requested in its place, in the
//   file's turn, before its end reaches the owner.
// - Stop aborts every request in flight, withdraws the sinks (their staging files go), drops
//   whatever of them is still to arrive, and waits for the bodies already queued for a commit
//   thread to be committed or discarded (discarded on a sequential line held by a failure).
// Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resources/StagingFile.h"
#include "resources/UpdateList.h"
#include "resources/UpdatePatches.h"

namespace brimble {

class CommitLine;
class CommitQueue;
class HttpManager;
class KnownFolders;
class PatchDownload;
class VerifiedDownload;

namespace http {
class BodySink;
class HttpRequest;
class RequestGate;
}  // namespace http

class UpdateDownloads {
public:
    // Requests issued beyond those in flight. They are topped up once a frame, as the main
    // thread handles the ends before them, so at the frame cap a pass does at most about this
    // many files a frame: enough for what the network side does in a frame of 60 fps on a near
    // server (some 300 small files sequential, 500 with 8 at once).
    static constexpr std::int32_t kIssuedAhead = 512;
    // Staging files are named this + "." + a number + the temporary suffix (StagingFile).
    static constexpr const char* kStagingName = StagingFile::kPrefix;

    struct Events {
        // The URL of a listed file.
        std::function<std::string(const std::string& path)> urlOf;
        // The request manager that sends `url`; null (logged by it) when there is none.
        std::function<HttpManager*(const std::string& url)> sender;
        // The "Host" header of file requests (empty: the URL's).
        std::function<std::string()> host;
        // Runs a task on a worker thread (absent: the task runs at once, here).
        std::function<void(std::function<void()>)> background;
        // The newest progress figures of the file being handled.
        std::function<void(http::HttpRequest&, std::int64_t received, std::int64_t total)> progress;
        // The end of the file at `position` (the one being handled); its outcome is in the
        // request's sink (a VerifiedDownload, or a PatchDownload that committed) or, when
        // nothing could be sent, the request never went out.
        std::function<void(std::int32_t position, http::HttpRequest&)> ended;
        // The patch to fetch instead of the whole file, taken once per file (absent or
        // nothing: the whole file). A patch that fails for any reason is followed by a
        // request of the whole file in its place, so the owner sees one end per file.
        std::function<std::optional<FilePatch>(const std::string& path)> patchFor;
    };

    // `files` (index order) and `digests` belong to the owner and outlive this; `handled` is
    // the owner's count of files whose end it handled, which it bumps in `ended`.
    UpdateDownloads(const std::vector<std::string>& files, const UpdateList& digests, const std::int32_t& handled,
                    Events events);
    ~UpdateDownloads();
    UpdateDownloads(const UpdateDownloads&) = delete;
    UpdateDownloads& operator=(const UpdateDownloads&) = delete;

    // Starts a new pass at the first file (after Stop).
    void Restart();
    // Issues requests up to the window past `handled`; `concurrency` is 1 (sequential) or N.
    void Issue(std::int32_t concurrency);
    // Hands what arrived to the owner, in index order.
    void HandleInOrder();
    // Ends the downloads in flight; their later completions are dropped.
    void Stop();

private:
    struct Issued {
        std::shared_ptr<http::HttpRequest> request;
        std::shared_ptr<http::RequestGate> nextGate;  // opened when this one is handled
        std::shared_ptr<VerifiedDownload> sink;       // withdrawn when the pass stops
        std::shared_ptr<PatchDownload> patch;         // instead of `sink`, for a patched file
        bool ended = false;
        bool hasProgress = false;
        std::int64_t received = 0;
        std::int64_t total = -1;
    };
    // Replaced by Stop: callbacks of requests of an earlier generation find it expired.
    struct Generation {
        UpdateDownloads* owner;
    };

    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The sink of a whole file's request, with the headers that ask for the rest of the bytes
    // a large file holds from a broken transfer.
    struct FileSink {
        std::shared_ptr<VerifiedDownload> sink;
        Headers headers;
        bool large = false;  // a resumable large file (StagingFile::kResumableBytes)
        int lane = 0;        // the client's network thread for it (HttpRequest::SetLane)
    };
    // What a callback of a request finds of the file at its position: the downloads and the
    // file's entry, while the pass the request belongs to runs (both null once it stopped;
    // `issued` null when the entry is gone).
    struct Found {
        UpdateDownloads* downloads = nullptr;
        Issued* issued = nullptr;
    };

    void Start(std::int32_t position, bool sequential, std::int32_t slots);
    // Sends the request of the file at `position` behind `gate`: its patch when it has one
    // and `mayPatch`, else the whole file.
    void Request(std::int32_t position, bool sequential, std::int32_t slots, std::shared_ptr<http::RequestGate> gate,
                 bool mayPatch);
    // Nothing can be sent for the file at `position`: it ends at once, as a request that failed.
    void NothingToSend(std::int32_t position, const std::string& url);
    // The patch request of the file at `position` and its sink (UpdateDownloadsPatches.cpp).
    void SendPatch(HttpManager& manager, const std::string& url, std::int32_t position, FilePatch patch,
                   std::shared_ptr<http::RequestGate> gate);
    // The sink of the whole file at `position`: a resumable one for a large file, else a plain one.
    FileSink SinkFor(std::int32_t position, bool sequential);
    // Where the sink's commit runs: the pass's CommitLine (sequential) or CommitQueue (N at once).
    void WireCommit(const FileSink& file, std::int32_t position, bool sequential, std::int32_t slots);
    // The request of the whole file at `position`, with its sink, behind `gate`.
    void SendFile(HttpManager& manager, const std::string& url, std::int32_t position, FileSink file,
                  std::shared_ptr<http::RequestGate> gate);

    static Found IssuedAt(const std::weak_ptr<Generation>& current, std::int32_t position);
    // The end callback of the request of the file at `position` (`what` names it in the line
    // logged when the pass it belongs to is gone): marks it ended and handles in order.
    static std::function<void(const std::string&, http::HttpRequest&)> EndOf(std::weak_ptr<Generation> current,
                                                                             std::int32_t position, const char* what);
    // The set-up of a request before it is sent: its headers, sink, gate and lane, and the
    // request noted in the file's entry.
    static std::function<void(http::HttpRequest&)> SetUpOf(std::weak_ptr<Generation> current, std::int32_t position,
                                                           std::shared_ptr<http::BodySink> sink,
                                                           std::shared_ptr<http::RequestGate> gate, Headers headers,
                                                           int lane = 0);
    // The newest progress figures of a file: handed to the owner in its turn.
    void Report(Issued& issued, std::int64_t received, std::int64_t total);
    // Once a patch request has ended: false when the patch was committed; otherwise the whole
    // file is requested in its place, at once, and true (UpdateDownloadsPatches.cpp).
    bool FallBackFromPatch(std::int32_t position, Issued& issued);

    const std::vector<std::string>& m_files;
    const UpdateList& m_digests;
    const std::int32_t& m_handled;
    Events m_events;
    std::shared_ptr<Generation> m_generation;
    std::map<std::int32_t, Issued> m_issued;
    std::int32_t m_nextToIssue = 0;
    std::shared_ptr<http::RequestGate> m_nextGate;               // the gate of the next request to issue
    std::deque<std::shared_ptr<http::RequestGate>> m_slotGates;  // concurrent: of the last N issued
    bool m_handling = false;
    bool m_sequential = true;  // of the requests issued last
    std::int32_t m_slots = 1;
    std::uint64_t m_stagingSerial = 0;             // numbers the staging files
    std::shared_ptr<KnownFolders> m_knownFolders;  // of this pass
    std::shared_ptr<CommitQueue> m_commits;        // made for the first pass with N at once
    std::shared_ptr<CommitLine> m_line;            // made for the first sequential pass
};

}  // namespace brimble
