#include "resources/UpdateDownloads.h"

#include <algorithm>

#include "framework/Util.h"
#include "net/HttpManager.h"
#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"
#include "platform/http/BodySink.h"
#include "platform/http/HttpRequest.h"
#include "resources/AtomicFile.h"
#include "resources/PatchDownload.h"
#include "resources/StagingFile.h"
#include "resources/VerifiedDownload.h"

namespace brimble {

using engine::Log;
using http::HttpRequest;

UpdateDownloads::UpdateDownloads(const std::vector<std::string>& files, const UpdateList& digests,
                                 const std::int32_t& handled, Events events)
    : m_files(files),
      m_digests(digests),
      m_handled(handled),
      m_events(std::move(events)),
      m_generation(std::make_shared<Generation>(Generation{this})),
      m_knownFolders(std::make_shared<KnownFolders>()) {}

UpdateDownloads::~UpdateDownloads() { Stop(); }

void UpdateDownloads::Restart() {
    Stop();  // the commits of the pass before have landed: none can replace a file of this one
    m_nextToIssue = 0;
    // The folders are checked again once a pass: the data folder may have changed between.
    m_knownFolders = std::make_shared<KnownFolders>();
}

void UpdateDownloads::Issue(std::int32_t concurrency) {
    const std::int32_t slots = std::clamp<std::int32_t>(concurrency, 1, 1 << 16);
    const auto count = static_cast<std::int32_t>(m_files.size());
    const std::int32_t window = slots + kIssuedAhead;
    if (m_nextToIssue < m_handled) m_nextToIssue = m_handled;
    const std::shared_ptr<Generation> generation = m_generation;
    m_sequential = slots <= 1;
    m_slots = slots;
    while (m_nextToIssue < count && m_nextToIssue - m_handled < window && generation == m_generation)
        Start(m_nextToIssue++, slots <= 1, slots);
}

void UpdateDownloads::Start(std::int32_t position, bool sequential, std::int32_t slots) {
    Issued& issued = m_issued[position];
    // A sequential pass chains its requests: each waits behind the gate that the one before
    // opens once its file is committed (or once its failure has been handled here).
    // A concurrent pass keeps N slots the same way: each request waits for the end of the one
    // issued N before it.
    std::shared_ptr<http::RequestGate> gate;
    issued.nextGate = std::make_shared<http::RequestGate>();
    if (sequential) {
        gate = std::move(m_nextGate);
        m_nextGate = issued.nextGate;
    } else {
        if (static_cast<std::int32_t>(m_slotGates.size()) >= slots) {
            gate = std::move(m_slotGates.front());
            m_slotGates.pop_front();
        }
        m_slotGates.push_back(issued.nextGate);
    }
    Request(position, sequential, slots, std::move(gate), true);
}

UpdateDownloads::Found UpdateDownloads::IssuedAt(const std::weak_ptr<Generation>& current, std::int32_t position) {
    const std::shared_ptr<Generation> generation = current.lock();
    if (!generation) return {};
    UpdateDownloads& self = *generation->owner;
    auto it = self.m_issued.find(position);
    return {&self, it == self.m_issued.end() ? nullptr : &it->second};
}

std::function<void(const std::string&, http::HttpRequest&)> UpdateDownloads::EndOf(std::weak_ptr<Generation> current,
                                                                                   std::int32_t position, const char* what) {
    return [current = std::move(current), position, what](const std::string& dstFileName, HttpRequest&) {
        const Found found = IssuedAt(current, position);
        if (!found.downloads) {
            Log::Info(std::string(what) + " request of an earlier pass ignored: " + dstFileName);
            return;
        }
        if (!found.issued) return;
        found.issued->ended = true;
        found.downloads->HandleInOrder();
    };
}

std::function<void(http::HttpRequest&)> UpdateDownloads::SetUpOf(std::weak_ptr<Generation> current, std::int32_t position,
                                                                 std::shared_ptr<http::BodySink> sink,
                                                                 std::shared_ptr<http::RequestGate> gate, Headers headers,
                                                                 int lane) {
    return [current = std::move(current), position, sink = std::move(sink), gate = std::move(gate),
            headers = std::move(headers), lane](HttpRequest& request) {
        for (const auto& [name, value] : headers) request.AddHeader(name, value);
        request.SetBodySink(sink);
        if (gate) request.SetGate(gate);
        request.SetLane(lane);
        if (const Found found = IssuedAt(current, position); found.issued)
            found.issued->request = request.shared_from_this();
    };
}

void UpdateDownloads::Report(Issued& issued, std::int64_t received, std::int64_t total) {
    issued.hasProgress = true;
    issued.received = received;
    issued.total = total;
    HandleInOrder();
}

void UpdateDownloads::Request(std::int32_t position, bool sequential, std::int32_t slots,
                              std::shared_ptr<http::RequestGate> gate, bool mayPatch) {
    const std::string& fileName = m_files[static_cast<std::size_t>(position)];
    std::optional<FilePatch> patch;
    if (mayPatch && m_events.patchFor) patch = m_events.patchFor(fileName);
    const std::string url = m_events.urlOf(patch ? patch->entry.patchFile : fileName);
    HttpManager* manager = m_events.sender(url);
    if (!manager) {
        NothingToSend(position, url);
        return;
    }
    if (patch) {
        SendPatch(*manager, url, position, std::move(*patch), std::move(gate));
        return;
    }
    FileSink file = SinkFor(position, sequential);
    // With several at once one network thread is busy all the time with small files: the
    // file requests go to two of the client's lanes. A request's gate is opened by the one
    // `slots` places before it, so each such chain stays on one lane (a gate opened from the
    // other lane costs a wake-up). A sequential pass stays on lane 0.
    if (!sequential) file.lane = (position % std::max(slots, 1)) % 2;
    WireCommit(file, position, sequential, slots);
    SendFile(*manager, url, position, std::move(file), std::move(gate));
}

void UpdateDownloads::NothingToSend(std::int32_t position, const std::string& url) {
    // Handled, in its turn, as a request that failed before it started.
    Issued& issued = m_issued[position];
    issued.request = HttpRequest::Create(http::HttpMethod::Get, url);
    issued.ended = true;
    HandleInOrder();
}

UpdateDownloads::FileSink UpdateDownloads::SinkFor(std::int32_t position, bool sequential) {
    // The staging file is made ahead (a small file's at its commit, its body being held in
    // memory meanwhile): the bytes go to it as they arrive. A failure shows as the sink's write
    // error, reported in the file's turn. It goes into the file's folder once the
    // pass has made that folder ready (the commit is then a rename inside one folder), else
    // into the data folder's top level, the file's folder being made only once its bytes are
    // verified.
    const std::string& fileName = m_files[static_cast<std::size_t>(position)];
    const std::shared_ptr<http::RequestGate>& nextGate = m_issued[position].nextGate;
    const std::string data = Util::DataPath();
    const std::string& digest = m_digests.DigestOf(fileName);
    const std::int64_t size = m_digests.SizeOf(fileName);
    FileSink file;
    if (size < StagingFile::kResumableBytes) {
        file.sink = std::make_shared<VerifiedDownload>(data, fileName, data + StagingFile::NameFor(++m_stagingSerial),
                                                       digest, nextGate, !sequential, m_knownFolders);
        file.sink->ExpectSize(size);  // a small body is held in memory: no staging file ahead
        return file;
    }
    // A large file has a staging file of its entry's own, which a broken transfer leaves for a
    // later pass: then only the rest is asked for, if the answer it came from is still current.
    file.large = true;
    const StagingFile::Resumable names = StagingFile::ResumableFor(fileName, digest, size);
    const StagingFile::Held held = StagingFile::ReadHeld(data + names.staging, data + names.note);
    const bool resume = held.length > 0 && held.length < size && !held.validator.empty();
    file.sink = std::make_shared<VerifiedDownload>(data, fileName, data + names.staging, digest, nextGate, !sequential,
                                                   m_knownFolders);
    file.sink->Resumable(data + names.note, resume ? held.length : 0);
    if (resume) {
        Log::Info("resuming " + fileName + " from byte " + std::to_string(held.length));
        file.headers = {{"Range", "bytes=" + std::to_string(held.length) + "-"}, {"If-Range", held.validator}};
    }
    return file;
}

void UpdateDownloads::WireCommit(const FileSink& file, std::int32_t position, bool sequential, std::int32_t slots) {
    const std::shared_ptr<VerifiedDownload>& sink = file.sink;
    m_issued[position].sink = sink;
    // The committing thread wakes the main thread, which handles the file in its turn.
    auto settled = [current = std::weak_ptr<Generation>(m_generation)] {
        engine::MainThread::Post([current] {
            if (auto generation = current.lock()) generation->owner->HandleInOrder();
        });
    };
    if (sequential) {
        // In sequential mode the network thread makes the staging file (of a body that is not
        // held in memory) while it waits for the answer before (no thread hop).
        if (!m_line) m_line = std::make_shared<CommitLine>();
        sink->CommitInOrder(m_line, position, std::move(settled));
        return;
    }
    if (!m_commits) m_commits = std::make_shared<CommitQueue>(static_cast<unsigned>(std::clamp<std::int32_t>(slots, 2, 32)));
    sink->CommitThrough(m_commits, std::move(settled));
    // With N at once the network thread is busy, so a worker makes the staging file of a file
    // between the held and the large ones now; a held body's is made at its commit. A large
    // file's is opened on the network thread (at its start), after whatever a stopped pass
    // still had under way on the same file there.
    if (file.large || m_digests.SizeOf(m_files[static_cast<std::size_t>(position)]) < VerifiedDownload::kQueuedBodyBytes)
        return;
    if (m_events.background)
        m_events.background([sink] { sink->Prepare(); });
    else
        sink->Prepare();
}

void UpdateDownloads::SendFile(HttpManager& manager, const std::string& url, std::int32_t position, FileSink file,
                               std::shared_ptr<http::RequestGate> gate) {
    const std::string& fileName = m_files[static_cast<std::size_t>(position)];
    std::weak_ptr<Generation> current = m_generation;
    manager.StartCoroutine(manager.StartDownLoad(
        url, m_events.host ? m_events.host() : std::string(), http::HttpMethod::Get, fileName,
        EndOf(current, position, "file"),
        [current, position](HttpRequest&, std::int64_t received, std::int64_t total) {
            if (const Found found = IssuedAt(current, position); found.issued)
                found.downloads->Report(*found.issued, received, total);
        },
        SetUpOf(current, position, std::move(file.sink), std::move(gate), std::move(file.headers), file.lane)));
}

void UpdateDownloads::HandleInOrder() {
    if (m_handling) return;  // the loop below picks up what arrived meanwhile
    m_handling = true;
    while (true) {
        auto it = m_issued.find(m_handled);
        if (it == m_issued.end() || !it->second.request) break;
        Issued& issued = it->second;
        if (issued.hasProgress) {
            issued.hasProgress = false;
            std::shared_ptr<HttpRequest> request = issued.request;
            m_events.progress(*request, issued.received, issued.total);
            continue;  // the scripts may have ended the pass
        }
        if (!issued.ended || (issued.sink && !issued.sink->Settled())) break;
        if (issued.patch && FallBackFromPatch(it->first, issued)) continue;
        std::shared_ptr<HttpRequest> request = std::move(issued.request);
        std::shared_ptr<http::RequestGate> gate = std::move(issued.nextGate);
        // Held bytes that got an error answer (a range the server cannot give, say) go: the
        // next pass asks for the whole file.
        if (issued.sink && request->Response() && !request->Response()->IsSuccess()) issued.sink->ForgetHeld();
        const std::int32_t position = it->first;
        m_issued.erase(it);
        const std::shared_ptr<Generation> generation = m_generation;
        m_events.ended(position, *request);
        if (generation != m_generation) continue;
        // A failed file that was skipped lets the next one start, and the commits held
        // behind it go on.
        if (gate) gate->Open();
        if (m_line) m_line->Resume(position);
    }
    m_handling = false;
}

void UpdateDownloads::Stop() {
    m_generation = std::make_shared<Generation>(Generation{this});
    std::map<std::int32_t, Issued> issued = std::move(m_issued);
    m_issued.clear();
    m_nextGate.reset();
    m_slotGates.clear();
    // Last first: an aborted request's end opens the gate of the one a slot behind it, which
    // must already be aborted then, or it would still go out after the pass has stopped.
    for (auto it = issued.rbegin(); it != issued.rend(); ++it) {
        Issued& file = it->second;
        if (file.request && !file.request->IsDone()) file.request->Abort();
        if (file.sink) file.sink->Withdraw();
    }
    // Bodies already complete and queued are verified and committed (or discarded) now, so
    // that when the scripts hear of the stop no staging file is being written any more.
    if (m_commits) {
        m_commits->Close();
        m_commits.reset();
    }
    if (m_line) {
        m_line->Close();
        m_line.reset();
    }
}

}  // namespace brimble
