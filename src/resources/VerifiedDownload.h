#pragma once
// VerifiedDownload: the body sink of an update file. The bytes go to a staging file (a name
// of the caller's choosing, in the data folder's top level) and into an MD5 digest as they
// arrive, on the HTTP client's network thread. When the body is complete and its digest is
// the expected one, the file's place is made ready (AtomicFile::PrepareTarget: its folders,
// nothing else standing there) and the staging file is renamed into place. Anything else
// (another digest, a failed transfer, a write error) removes the staging file and touches
// nothing else, so the real name only ever holds verified bytes, also when the process is
// killed half-way.
//
// Bodies of 1 MiB or more (announced, or received so far) go through a ChunkPipeline: the
// network thread only copies them into a ring of fixed chunks, which one thread writes and
// another digests meanwhile. A download's memory is then bounded by that ring, whatever the
// size of the file, and a large file costs about the larger of transfer and digest.
//
// After a commit it opens `next` (the gate of the following request of a sequential pass),
// so that request starts at once without waiting for the main thread; with `openNextAlways`
// it opens it however the download ended (a slot of a concurrent pass coming free).
//
// With a CommitQueue (a pass with several requests at once), a small body (announced below
// kQueuedBodyBytes) is kept in memory as it arrives and, once complete, written, digested and
// committed on a commit thread, off the network thread; Settled() turns true after that, and
// `settled` is called there. Otherwise the outcome and its details are written on the network
// thread before the request's end is delivered. Either way they are read on the main thread
// once Settled().
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http/BodySink.h"

namespace brimble {

class KnownFolders;
class WorkerPool;

// The commit threads of a pass with several requests at once. Jobs handed over before Close
// all run; after Close, Submit refuses and the caller does the work itself.
class CommitQueue {
public:
    explicit CommitQueue(unsigned threads);
    ~CommitQueue();
    CommitQueue(const CommitQueue&) = delete;
    CommitQueue& operator=(const CommitQueue&) = delete;
    bool Submit(std::function<void()> job);
    // Runs what is queued and ends the threads. Not from a commit thread.
    void Close();

private:
    std::mutex m_mutex;
    std::unique_ptr<WorkerPool> m_pool;
};

class VerifiedDownload : public http::BodySink, public std::enable_shared_from_this<VerifiedDownload> {
public:
    enum class Outcome {
        None,         // no body came to the sink (the request failed before, or not a 2xx answer)
        Committed,    // verified and under its real name
        Mismatch,     // complete, but another digest: nothing written under the real name
        WriteFailed,  // the temporary file could not be created, written or renamed
        Incomplete,   // the transfer ended before the body was complete
    };

    // Bodies below this size are kept in memory and committed on a commit thread when there is
    // a CommitQueue.
    static constexpr std::int64_t kQueuedBodyBytes = 256 << 10;

    // The file is `root` + `relative` (a checked relative path, see AtomicFile::PrepareTarget);
    // `staging` is a path on the same file system that no other download uses meanwhile.
    // `known` (optional) are the folders the pass has made ready already.
    VerifiedDownload(std::string root, std::string relative, std::string staging, std::string expectedDigest,
                     std::shared_ptr<http::RequestGate> next = {}, bool openNextAlways = false,
                     std::shared_ptr<KnownFolders> known = {});
    // Small complete bodies are committed through `commits`; `settled` runs on the commit
    // thread after such a commit. Before the request is sent.
    void CommitThrough(std::shared_ptr<CommitQueue> commits, std::function<void()> settled);
    // False while a commit thread still works on this download.
    bool Settled() const { return !m_pending.load(std::memory_order_acquire); }
    ~VerifiedDownload() override;

    // Creates the staging file ahead of the body, so that this work is not on the way between
    // one file and the next. Any thread (the network thread while the request waits, or a
    // worker); the first call does it, later ones nothing. Begin does it when nobody has (and
    // waits when it is under way). A failure here is reported by Begin, which tries again.
    void Prepare() noexcept override;

    // For a download stopped before its transfer began (a gated request aborted with its
    // pass): the staging file goes now, and a later Prepare or Begin does nothing. A transfer
    // already under way is settled by its End instead.
    void Withdraw() noexcept;

    bool Begin(int status, std::int64_t expectedLength) override;
    bool Write(const char* data, std::size_t size) override;
    void End(bool complete) override;
    std::string ErrorText() const override { return m_error; }

    Outcome outcome() const { return m_outcome; }
    // The digest of the complete body (empty before End).
    const std::string& digest() const { return m_digest; }
    const std::string& expected() const { return m_expected; }
    // The write error, for WriteFailed.
    const std::string& error() const { return m_error; }
    const std::shared_ptr<http::RequestGate>& next() const { return m_next; }

private:
    void Fail(std::string error);
    void Settle(bool complete);
    void CloseAndDiscard();
    bool WriteNow(const char* data, std::size_t size);
    void CommitQueued();

    std::string m_root;
    std::string m_relative;
    std::string m_temp;
    std::string m_expected;
    std::shared_ptr<http::RequestGate> m_next;
    bool m_openNextAlways = false;
    std::shared_ptr<KnownFolders> m_known;
    std::shared_ptr<CommitQueue> m_commits;
    std::function<void()> m_settled;
    bool m_queueBody = false;  // this body is kept in memory for a commit thread
    std::string m_body;
    std::atomic<bool> m_pending{false};
    struct State;
    std::unique_ptr<State> m_state;
    std::mutex m_prepareMutex;  // Prepare against Begin and End
    bool m_prepared = false;
    bool m_ended = false;
    int m_fd = -1;
    Outcome m_outcome = Outcome::None;
    std::string m_digest;
    std::string m_error;
};

}  // namespace brimble
