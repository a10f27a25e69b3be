#pragma once
// VerifiedDownload: the body sink of an update file. The bytes go to a staging file
// (StagingFile: in the file's folder when the pass knows it, else the caller's fallback path)
// and into an MD5 digest as they arrive, on the HTTP client's network thread. When the body is
// complete and its digest is the expected one, the file's place is made ready and the staging
// file is renamed into place. Anything else (another digest, a failed transfer, a write error)
// removes the staging file and touches nothing else, so the real name only ever holds verified
// bytes, also when the process is killed half-way.
//
// Bodies of 1 MiB or more (announced, or received so far) go through a ChunkPipeline: the
// network thread only copies them into a ring of fixed chunks, which one thread writes and
// another digests meanwhile. A download's memory is then bounded by that ring, whatever the
// size of the file, and a large file costs about the larger of transfer and digest.
//
// Where the verified body is committed:
// - With a CommitLine (a sequential pass), on the line's thread, in the order of the files.
//   A small body (announced below kLineBodyBytes) is kept in memory and digested as it
//   arrives; its staging file is made and written at the commit. When the body has arrived its
//   digest is finished (a large body's last chunks are digested then): another digest fails at
//   once (the next request waits for the main thread); a match hands the rest (the staging
//   file of a small body, a large body's last writes, the close, the rename) to the line, which
//   opens `next` (the gate of the following request) at once unless an earlier commit of the
//   line is still pending or failed.
// - With a CommitQueue (a pass with several requests at once), on one of its threads, in any
//   order; `next` (a slot) opens however the download ended. A small body is kept in memory as
//   it arrives and digested, written and committed there.
// - Otherwise on the network thread, before the request's end is delivered; `next` opens after
//   a commit.
// Settled() turns true once the outcome is final; `settled` is then called on the committing
// thread. The outcome and its details are read on the main thread once Settled().
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/BodySink.h"

namespace brimble {

class KnownFolders;

// The commit threads of a pass: N for a pass with several requests at once, one for the
// in-order line of a sequential pass. Jobs handed over before Close all run; after Close,
// Submit refuses and the caller does the work itself.
//
// A file is committed every few tens of microseconds during a pass, so waking a sleeping
// thread for each (a system call, and on a busy machine a switch of cores) would cost the
// submitting network thread about as much as the commit itself. So one idle thread watches
// the queue for a short while before it sleeps, a submission wakes a thread only when none is
// awake (watching, or running a job and so about to look again), and a thread that finds more
// jobs waiting wakes the next one itself.
class CommitQueue {
public:
    explicit CommitQueue(unsigned threads);
    ~CommitQueue();
    CommitQueue(const CommitQueue&) = delete;
    CommitQueue& operator=(const CommitQueue&) = delete;
    bool Submit(std::function<void()> job);
    // Runs what is queued and ends the threads. Not from a commit thread.
    void Close();

    // The bodies held in memory for these threads, together: at most this many bytes.
    static constexpr std::int64_t kHeldBytes = 16 << 20;
    // Claims room for a body of `bytes` (false, nothing claimed, when there is none); Release
    // gives it back. Any thread.
    bool Hold(std::int64_t bytes);
    void Release(std::int64_t bytes);

private:
    void Work();

    std::atomic<std::int64_t> m_heldBytes{0};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::atomic<bool> m_hasJobs{false};  // read by the watching thread without the lock
    unsigned m_awake = 0;                // threads watching or running a job
    unsigned m_asleep = 0;               // threads waiting on m_wake
    bool m_watching = false;             // one thread watches the queue
    bool m_closed = false;
    std::vector<std::thread> m_threads;
};

// The commits of a sequential pass, in the order they were handed over, on a commit thread of
// the line's own while the next request is on the wire, so that they cost the network thread
// nothing. A failed one halts the line: the jobs after it wait (and the gates they carry stay
// closed) until the main thread has handled that file and the pass goes on (Resume), or the
// pass stops (Close: they discard their files).
class CommitLine : public std::enable_shared_from_this<CommitLine> {
public:
    // A commit; `discard` asks it to drop its file instead. True when the file was committed.
    using Job = std::function<bool(bool discard)>;

    CommitLine() = default;
    ~CommitLine();
    CommitLine(const CommitLine&) = delete;
    CommitLine& operator=(const CommitLine&) = delete;
    // Queues the commit of the file at `position`. `next` is opened at once when nothing is
    // queued or running before it and the line is not halted, else just before the job runs.
    // After Close the job discards its file at once.
    void Submit(std::int32_t position, std::shared_ptr<http::RequestGate> next, Job job);
    // The file at `handled` was handled and the pass goes on: a halt at or before it ends.
    void Resume(std::int32_t handled);
    // Waits for a job under way, then runs the queued ones here (discarding those after a
    // failure); later submissions discard.
    void Close();

private:
    struct Item {
        std::int32_t position;
        std::shared_ptr<http::RequestGate> next;  // null when opened at submission
        Job job;
    };
    // Asks the line's thread for a Drain when none is asked for (under m_mutex); runs it here
    // when no thread can be had.
    void Schedule(std::unique_lock<std::mutex>& lock);
    // Commits what is queued; on the line's thread it then waits a moment for the next commit
    // (`watch`), which it cannot do when it runs on the thread that submits them.
    void Drain(bool watch);

    std::mutex m_mutex;
    std::condition_variable m_idle;  // a job ended
    std::deque<Item> m_queue;
    std::atomic<bool> m_queued{false};  // m_queue has items (read by a waiting Drain)
    bool m_running = false;
    bool m_scheduled = false;
    bool m_halted = false;
    std::int32_t m_haltedAt = 0;
    bool m_closed = false;
    std::unique_ptr<CommitQueue> m_thread;  // made on the first commit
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

    // Bodies below these sizes are kept in memory as they arrive, with a CommitQueue and with a
    // CommitLine; their staging file is made, written, closed and renamed at their commit, on
    // a commit thread. On a line, where the next request goes out once the body verifies, only
    // small files, whose cost is mostly the work per file: a larger body that cannot be written
    // (a full disk) is found while it arrives, before the next request.
    static constexpr std::int64_t kQueuedBodyBytes = 256 << 10;
    static constexpr std::int64_t kLineBodyBytes = 64 << 10;

    // The file is `root` + `relative` (a checked relative path, see AtomicFile::PrepareTarget);
    // `staging` is a path on the same file system that no other download uses meanwhile.
    // `known` (optional) are the folders the pass has made ready already; the staging file
    // goes into the file's folder under the name of `staging` when `known` holds it.
    VerifiedDownload(std::string root, std::string relative, std::string staging, std::string expectedDigest,
                     std::shared_ptr<http::RequestGate> next = {}, bool openNextAlways = false,
                     std::shared_ptr<KnownFolders> known = {});
    // Small complete bodies are committed through `commits`; `settled` runs on the commit
    // thread after such a commit. Before the request is sent.
    void CommitThrough(std::shared_ptr<CommitQueue> commits, std::function<void()> settled);
    // Verified bodies are committed on `line` as the file at `position`; `settled` runs on the
    // committing thread after. Before the request is sent.
    void CommitInOrder(std::shared_ptr<CommitLine> line, std::int32_t position, std::function<void()> settled);
    // The size the index gives the file: a small one (below the sizes above) gets no staging
    // file ahead (Prepare does nothing), since its body will be held in memory. Before the
    // request is sent.
    void ExpectSize(std::int64_t size) { m_indexSize = size; }
    // A large file's download that keeps its staging bytes when the transfer breaks (with the
    // validator of their answer in `note`), and that asks for the rest only when `held` holds
    // bytes: the caller sends Range and If-Range then. An answer of 206 must start at the held
    // length; the held bytes are digested again before the rest is appended. Any other 2xx
    // answer starts the file over. Before the request is sent.
    void Resumable(std::string note, std::int64_t held);
    // Removes a resumable download's held bytes (main thread, once Settled()).
    void ForgetHeld();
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

    void Headers(const std::vector<std::pair<std::string, std::string>>& headers) override;
    bool Begin(int status, std::int64_t expectedLength) override;
    bool Write(const char* data, std::size_t size) override;
    // With a CommitQueue, a large body's piece that finds the ring full is not waited for:
    // Later, and the transfer resumes once the ring has room (the network thread serves the
    // other downloads meanwhile).
    Take Offer(const char* data, std::size_t size) override;
    void SetResume(std::function<void()> resume) override { m_resume = std::move(resume); }
    void End(bool complete) override;
    std::string ErrorText() const override { return m_error; }

    Outcome outcome() const { return m_outcome; }
    // The digest of the complete body (empty before End).
    const std::string& digest() const { return m_digest; }
    const std::string& expected() const { return m_expected; }
    // The write error, for WriteFailed.
    const std::string& error() const { return m_error; }
    const std::shared_ptr<http::RequestGate>& next() const { return m_next; }
    // Where the staging file is (or was last).
    const std::string& stagingPath() const { return m_temp; }

private:
    void Fail(std::string error);
    void Settle(bool complete);
    // Closes the staging file and removes it, unless it is a resumable one that is not
    // `spoiled` (its bytes are kept for a later pass).
    void CloseAndDiscard(bool spoiled = false);
    void DiscardClosed();
    bool BeginResumable(int status);
    bool WriteNow(const char* data, std::size_t size);
    // Writes to the staging file only (no digest); a failure is the download's write error.
    bool WriteOut(const char* data, std::size_t size);
    // A body held in memory: whether the index says it will be; its staging file (made once);
    // writing what is held and letting it go.
    std::int64_t HeldLimit() const;
    bool HeldFromIndex() const;
    bool MakeStagingFile();
    bool WriteHeld();
    // Lets the held body go (and its claim on the CommitQueue's room).
    void DropHeld();
    void CommitQueued();
    bool CommitInLine(bool discard);

    std::string m_root;
    std::string m_relative;
    std::string m_temp;      // the staging file's path (the fallback until it is made)
    std::string m_fallback;  // where it goes when its folder is not known
    std::string m_expected;
    std::shared_ptr<http::RequestGate> m_next;
    bool m_openNextAlways = false;
    std::shared_ptr<KnownFolders> m_known;
    std::shared_ptr<CommitQueue> m_commits;
    std::shared_ptr<CommitLine> m_line;
    bool m_resumable = false;
    std::string m_note;
    std::int64_t m_held = 0;
    std::string m_contentRange, m_validator;  // of the answer
    bool m_notePending = false;               // the validator's note goes before the first byte
    std::int32_t m_position = 0;
    std::function<void()> m_settled;
    std::function<void()> m_resume;
    std::int64_t m_indexSize = -1;
    bool m_queueBody = false;  // this body is kept in memory for a commit thread
    std::string m_body;
    std::int64_t m_heldClaim = 0;  // of the CommitQueue's room for held bodies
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
