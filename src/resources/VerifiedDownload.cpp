#include "resources/VerifiedDownload.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "resources/AtomicFile.h"
#include "resources/ChunkPipeline.h"
#include "resources/FileDigest.h"
#include "resources/StagingFile.h"

namespace brimble {
namespace {
// Bodies that reach this size (announced, or received so far when no length was announced)
// are written and digested by a ChunkPipeline: the network thread then only copies the bytes,
// and a large file costs about the larger of transfer and digest, not their sum. Smaller ones
// are written and digested inline, which costs less than handing them over.
constexpr std::int64_t kPipelineBytes = 1 << 20;

std::string WriteErrorText(const std::string& path, int err) { return "cannot write " + path + ": " + std::strerror(err); }
}  // namespace

struct VerifiedDownload::State {
    FileDigest::Stream digest;
    std::unique_ptr<ChunkPipeline> pipeline;
    std::int64_t announced = -1;
    std::int64_t received = 0;
    bool inlineOnly = false;  // no thread to be had: everything inline
};

namespace {
// How long an idle commit thread watches for the next job before it sleeps: longer than the
// time between two files of a pass, so that a pass wakes it about once.
constexpr auto kCommitWatch = std::chrono::microseconds(500);
}  // namespace

CommitQueue::CommitQueue(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // fewer threads; without any, Submit refuses and the caller commits
        }
    }
}

CommitQueue::~CommitQueue() { Close(); }

bool CommitQueue::Hold(std::int64_t bytes) {
    std::int64_t held = m_heldBytes.load(std::memory_order_relaxed);
    do {
        if (held + bytes > kHeldBytes) return false;
    } while (!m_heldBytes.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void CommitQueue::Release(std::int64_t bytes) { m_heldBytes.fetch_sub(bytes, std::memory_order_relaxed); }

bool CommitQueue::Submit(std::function<void()> job) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_threads.empty()) return false;
        m_jobs.push_back(std::move(job));
        m_hasJobs.store(true, std::memory_order_release);
        wake = m_awake == 0 && m_asleep > 0;
    }
    if (wake) m_wake.notify_one();
    return true;
}

void CommitQueue::Work() {
    std::unique_lock lock(m_mutex);
    ++m_awake;
    while (true) {
        if (!m_jobs.empty()) {
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_hasJobs.store(!m_jobs.empty(), std::memory_order_release);
            // More waiting than the awake threads will take: one more joins.
            if (m_jobs.size() >= m_awake && m_asleep > 0) m_wake.notify_one();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job keeps its own account of what went wrong.
            }
            job = nullptr;  // what it holds goes before the next wait
            lock.lock();
            continue;
        }
        if (m_closed) break;
        if (!m_watching) {
            m_watching = true;
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + kCommitWatch;
            while (!m_hasJobs.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            lock.lock();
            m_watching = false;
            if (!m_jobs.empty() || m_closed) continue;
        }
        --m_awake;
        ++m_asleep;
        m_wake.wait(lock);
        --m_asleep;
        ++m_awake;
    }
    --m_awake;
}

void CommitQueue::Close() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        threads.swap(m_threads);
    }
    m_hasJobs.store(true, std::memory_order_release);  // the watching thread stops watching
    m_wake.notify_all();
    for (std::thread& thread : threads) thread.join();  // what was queued runs first
}

CommitLine::~CommitLine() { Close(); }

void CommitLine::Submit(std::int32_t position, std::shared_ptr<http::RequestGate> next, Job job) {
    std::unique_lock lock(m_mutex);
    if (m_closed) {
        // The pass has stopped: a body that arrived meanwhile is not committed.
        lock.unlock();
        job(true);
        return;
    }
    const bool openNow = !m_halted && !m_running && m_queue.empty();
    m_queue.push_back(Item{position, openNow ? nullptr : next, std::move(job)});
    m_queued.store(true, std::memory_order_release);
    // Opened before the commit is scheduled: the next request goes out first.
    if (openNow && next) next->Open();
    Schedule(lock);
}

void CommitLine::Schedule(std::unique_lock<std::mutex>& lock) {
    if (m_scheduled || m_halted || m_queue.empty()) return;
    m_scheduled = true;
    bool submitted = false;
    try {
        if (!m_thread) m_thread = std::make_unique<CommitQueue>(1);
        std::weak_ptr<CommitLine> self = weak_from_this();
        submitted = m_thread->Submit([self] {
            if (auto line = self.lock()) line->Drain(true);
        });
    } catch (const std::exception&) {
        // No thread to be had: here.
    }
    if (submitted) return;
    lock.unlock();
    Drain(false);
    lock.lock();
}

void CommitLine::Resume(std::int32_t handled) {
    std::unique_lock lock(m_mutex);
    if (!m_halted || m_haltedAt > handled) return;
    m_halted = false;
    Schedule(lock);
}

void CommitLine::Drain(bool watch) {
    std::unique_lock lock(m_mutex);
    while (true) {
        while (!m_closed && !m_halted && !m_queue.empty()) {
            Item item = std::move(m_queue.front());
            m_queue.pop_front();
            m_queued.store(!m_queue.empty(), std::memory_order_relaxed);
            m_running = true;
            lock.unlock();
            // Every commit before this one succeeded: the next request may start.
            if (item.next) item.next->Open();
            const bool committed = item.job(false);
            lock.lock();
            m_running = false;
            if (!committed) {
                m_halted = true;
                m_haltedAt = item.position;
            }
            m_idle.notify_all();
        }
        if (m_closed || m_halted || !watch) break;
        // The next file's commit is usually tens of microseconds away: this Drain waits for it
        // (still scheduled), so that the network thread hands it over without asking again.
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + kCommitWatch;
        while (!m_queued.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        lock.lock();
        if (m_queue.empty()) break;
    }
    m_scheduled = false;
}

void CommitLine::Close() {
    std::deque<Item> left;
    bool halted = false;
    std::unique_ptr<CommitQueue> thread;
    {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        m_queued.store(true, std::memory_order_release);  // a waiting Drain stops waiting
        m_idle.wait(lock, [this] { return !m_running; });
        left.swap(m_queue);
        halted = m_halted;
        thread = std::move(m_thread);
    }
    if (thread) thread->Close();  // a Drain still queued there finds the line closed
    // Committed while nothing failed before them; discarded after a failure.
    for (Item& item : left) {
        if (!item.job(halted)) halted = true;
    }
}

VerifiedDownload::VerifiedDownload(std::string root, std::string relative, std::string staging, std::string expectedDigest,
                                   std::shared_ptr<http::RequestGate> next, bool openNextAlways,
                                   std::shared_ptr<KnownFolders> known)
    : m_root(std::move(root)),
      m_relative(std::move(relative)),
      m_temp(staging),
      m_fallback(std::move(staging)),
      m_expected(std::move(expectedDigest)),
      m_next(std::move(next)),
      m_openNextAlways(openNextAlways),
      m_known(std::move(known)) {}

void VerifiedDownload::CommitThrough(std::shared_ptr<CommitQueue> commits, std::function<void()> settled) {
    m_commits = std::move(commits);
    m_settled = std::move(settled);
}

void VerifiedDownload::CommitInOrder(std::shared_ptr<CommitLine> line, std::int32_t position,
                                     std::function<void()> settled) {
    m_line = std::move(line);
    m_position = position;
    m_settled = std::move(settled);
}

void VerifiedDownload::Resumable(std::string note, std::int64_t held) {
    m_resumable = true;
    m_note = std::move(note);
    m_held = held;
}

void VerifiedDownload::ForgetHeld() {
    std::lock_guard lock(m_prepareMutex);
    if (!m_resumable || m_outcome == Outcome::Committed) return;
    CloseAndDiscard(true);
    DiscardClosed();
}

VerifiedDownload::~VerifiedDownload() {
    CloseAndDiscard();
    DropHeld();
}

void VerifiedDownload::DropHeld() {
    std::string().swap(m_body);
    if (m_heldClaim > 0 && m_commits) m_commits->Release(m_heldClaim);
    m_heldClaim = 0;
}

void VerifiedDownload::DiscardClosed() {
    AtomicFile::Discard(m_temp);
    if (m_resumable) AtomicFile::Discard(m_note);
}

void VerifiedDownload::CloseAndDiscard(bool spoiled) {
    if (m_state && m_state->pipeline) m_state->pipeline->Abandon();  // it writes to m_fd
    if (m_resumable && spoiled) AtomicFile::Discard(m_note);
    if (m_fd < 0) return;
    if (m_resumable && !spoiled) {
        ::close(m_fd);  // what arrived stays for a later pass
        m_fd = -1;
        return;
    }
    // Only our own file goes: a later download of the same target (the pass was restarted)
    // may have made a new one under the same name.
    struct stat mine {
    }, there{};
    if (::fstat(m_fd, &mine) == 0 && ::lstat(m_temp.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
        mine.st_ino == there.st_ino)
        AtomicFile::Discard(m_temp);
    ::close(m_fd);
    m_fd = -1;
}

void VerifiedDownload::Fail(std::string error) {
    CloseAndDiscard(true);
    m_error = std::move(error);
    m_outcome = Outcome::WriteFailed;
}

void VerifiedDownload::Prepare() noexcept {
    std::lock_guard lock(m_prepareMutex);
    if (m_prepared || m_ended) return;
    m_prepared = true;
    if (HeldFromIndex()) return;  // its staging file is made at its commit
    if (m_resumable)
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);  // held bytes stay
    else
        m_fd = StagingFile::Create(m_fallback, m_root, m_relative, m_known.get(), m_temp);
}

void VerifiedDownload::Withdraw() noexcept {
    std::lock_guard lock(m_prepareMutex);
    if (m_state) return;
    m_ended = true;
    CloseAndDiscard();
}

bool VerifiedDownload::Begin(int status, std::int64_t expectedLength) {
    Prepare();
    std::lock_guard lock(m_prepareMutex);
    if (m_ended) return false;  // withdrawn
    try {
        m_state = std::make_unique<State>();
    } catch (const std::exception& e) {
        m_error = e.what();
        m_outcome = Outcome::Mismatch;  // no digest can be made: the bytes cannot be verified
        return false;
    }
    m_state->announced = expectedLength;
    // A small body is held in memory and written at its commit, off the network thread. With
    // no length announced, the index's size says whether it is small.
    m_queueBody =
        (m_commits || m_line) && !m_resumable && (expectedLength >= 0 ? expectedLength < HeldLimit() : HeldFromIndex());
    // With several requests at once the bodies held while they wait for a commit thread are
    // bounded together (CommitQueue::kHeldBytes); past that a body is written as it arrives.
    const std::int64_t claim = expectedLength >= 0 ? expectedLength : m_indexSize;
    if (m_queueBody && m_commits && !m_commits->Hold(claim)) m_queueBody = false;
    if (m_queueBody) {
        if (m_commits) m_heldClaim = claim;
        m_body.reserve(static_cast<std::size_t>(claim));
        return true;
    }
    if (m_fd < 0 && !m_resumable) m_fd = StagingFile::Create(m_fallback, m_root, m_relative, m_known.get(), m_temp);
    if (m_fd < 0 && m_resumable) m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_fd < 0) {
        Fail("cannot create " + m_temp + ": " + std::strerror(errno));
        return false;
    }
    return !m_resumable || BeginResumable(status);
}

void VerifiedDownload::Headers(const std::vector<std::pair<std::string, std::string>>& headers) {
    if (!m_resumable) return;  // only a resumable download asks for a range or keeps a validator
    std::string_view etag, modified;
    for (const auto& [name, value] : headers) {
        if (strcasecmp(name.c_str(), "Content-Range") == 0) m_contentRange = value;
        if (strcasecmp(name.c_str(), "ETag") == 0) etag = value;
        if (strcasecmp(name.c_str(), "Last-Modified") == 0) modified = value;
    }
    // If-Range takes a strong validator only: a weak ETag gives way to the date.
    m_validator = !etag.empty() && !etag.starts_with("W/") ? etag : modified;
}

bool VerifiedDownload::BeginResumable(int status) {
    auto refuse = [this](std::string why) {
        CloseAndDiscard(true);  // the next pass fetches the whole file
        m_error = std::move(why);
        return false;
    };
    if (status != 206) {
        // The whole body comes: whatever was held goes, and its validator is noted first, so
        // that a later pass resumes only bytes of this answer. An empty file is not truncated:
        // on ext4 a truncation to zero makes the close start writing the file's pages out,
        // which put about half a millisecond per 10 MiB on the way to the next request.
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || (st.st_size > 0 && ::ftruncate(m_fd, 0) != 0) || ::lseek(m_fd, 0, SEEK_SET) != 0) {
            Fail(WriteErrorText(m_temp, errno));
            return false;
        }
        // Without a note the file is not resumed. It is written before the first byte of the
        // body, by the thread that writes that byte (off the network thread for a large body).
        m_notePending = true;
        return true;
    }
    // "bytes FIRST-LAST/LENGTH": the rest must start where the held bytes end.
    long long first = -1;
    if (m_held <= 0 || std::sscanf(m_contentRange.c_str(), "bytes %lld-", &first) != 1 || first != m_held)
        return refuse("the server answered a range other than the one asked for: \"" + m_contentRange + "\"");
    // The held bytes are digested again, as the file holds them.
    const int in = ::open(m_temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return refuse("cannot read " + m_temp + ": " + std::strerror(errno));
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(256 << 10);
    std::int64_t done = 0;
    while (done < m_held) {
        const ssize_t n =
            ::read(in, buffer.get(), static_cast<std::size_t>(std::min<std::int64_t>(256 << 10, m_held - done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        m_state->digest.Update(buffer.get(), static_cast<std::size_t>(n));
        done += n;
    }
    ::close(in);
    if (done != m_held) return refuse("cannot read the " + std::to_string(m_held) + " bytes held in " + m_temp);
    if (::lseek(m_fd, m_held, SEEK_SET) != m_held) {
        Fail(WriteErrorText(m_temp, errno));
        return false;
    }
    return true;
}

bool VerifiedDownload::Write(const char* data, std::size_t size) {
    if (m_queueBody) {
        if (m_body.size() + size <= static_cast<std::size_t>(HeldLimit())) {
            // On a line the digest is needed at the end, before the next request: made as the
            // bytes arrive. A commit thread makes it itself.
            if (m_line) m_state->digest.Update(data, size);
            m_body.append(data, size);
            return true;
        }
        // More than was announced: written as it arrives from here on.
        m_queueBody = false;
        if (!MakeStagingFile() || !WriteHeld()) return false;
    }
    if (m_fd < 0) return false;
    return WriteNow(data, size);
}

http::BodySink::Take VerifiedDownload::Offer(const char* data, std::size_t size) {
    if (!m_commits || !m_resume || m_fd < 0 || m_queueBody || !m_state || !m_state->pipeline)
        return Write(data, size) ? Take::Taken : Take::Refused;
    switch (m_state->pipeline->TryAdd(data, size, m_resume)) {
        case ChunkPipeline::Offer::Taken: m_state->received += static_cast<std::int64_t>(size); return Take::Taken;
        case ChunkPipeline::Offer::Full: return Take::Later;
        case ChunkPipeline::Offer::Failed: break;
    }
    Fail(WriteErrorText(m_temp, m_state->pipeline->writeError()));
    return Take::Refused;
}

bool VerifiedDownload::WriteNow(const char* data, std::size_t size) {
    State& state = *m_state;
    state.received += static_cast<std::int64_t>(size);
    if (!state.pipeline && !state.inlineOnly && std::max(state.announced, state.received) >= kPipelineBytes) {
        try {
            state.pipeline = std::make_unique<ChunkPipeline>(m_fd, state.digest);
            if (m_notePending) {
                state.pipeline->BeforeWrites(
                    [note = m_note, validator = m_validator] { StagingFile::WriteNote(note, validator); });
                m_notePending = false;
            }
        } catch (const std::system_error&) {
            state.inlineOnly = true;  // no thread to be had: written and digested inline
        }
    }
    if (m_notePending) {
        StagingFile::WriteNote(m_note, m_validator);
        m_notePending = false;
    }
    if (state.pipeline) {
        if (state.pipeline->Add(data, size)) return true;
        Fail(WriteErrorText(m_temp, state.pipeline->writeError()));
        return false;
    }
    state.digest.Update(data, size);
    return WriteOut(data, size);
}

std::int64_t VerifiedDownload::HeldLimit() const { return m_line ? kLineBodyBytes : kQueuedBodyBytes; }

bool VerifiedDownload::HeldFromIndex() const {
    return (m_commits || m_line) && !m_resumable && m_indexSize >= 0 && m_indexSize < HeldLimit();
}

bool VerifiedDownload::MakeStagingFile() {
    if (m_fd >= 0) return true;
    m_fd = StagingFile::Create(m_fallback, m_root, m_relative, m_known.get(), m_temp);
    if (m_fd >= 0) return true;
    Fail("cannot create " + m_temp + ": " + std::strerror(errno));
    return false;
}

bool VerifiedDownload::WriteHeld() {
    bool written = true;
    if (m_line) {
        // Digested as it arrived: only written.
        m_state->received += static_cast<std::int64_t>(m_body.size());
        written = WriteOut(m_body.data(), m_body.size());
    } else {
        written = WriteNow(m_body.data(), m_body.size());
    }
    DropHeld();
    return written;
}

bool VerifiedDownload::WriteOut(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(WriteErrorText(m_temp, errno));
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void VerifiedDownload::End(bool complete) {
    enum class Later { No, Queue, Line } later = Later::No;
    {
        std::lock_guard lock(m_prepareMutex);
        m_ended = true;
        const bool whole = complete && m_state && (m_fd >= 0 || m_queueBody) && m_outcome != Outcome::WriteFailed;
        if (whole && m_line) {
            // The digest is finished here (for a large body, its last chunks; the writing may
            // go on): another one fails at once, and only a match lets the line open the next
            // request. The close and rename go to the line.
            if (m_state->pipeline) m_state->pipeline->FinishDigest();
            m_digest = m_state->digest.Finish();
            if (m_digest != m_expected) {
                CloseAndDiscard(true);
                DropHeld();
                m_outcome = Outcome::Mismatch;
            } else {
                later = Later::Line;
            }
        } else if (whole && m_commits && (m_queueBody || m_state->pipeline)) {
            later = Later::Queue;
        } else {
            Settle(complete);
        }
        if (later != Later::No) m_pending.store(true, std::memory_order_release);
    }
    if (later == Later::Line) {
        auto self = shared_from_this();
        m_line->Submit(m_position, m_next, [self](bool discard) { return self->CommitInLine(discard); });
        return;
    }
    if (later == Later::Queue) {
        bool submitted = false;
        try {
            submitted = m_commits->Submit([self = shared_from_this()] { self->CommitQueued(); });
        } catch (const std::exception&) {
            // No queue to be had: committed here.
        }
        if (!submitted) CommitQueued();
    }
    // A queued commit may be under way: only a slot's gate opens before it is done.
    if (m_next && (m_openNextAlways || (later == Later::No && m_outcome == Outcome::Committed))) m_next->Open();
}

void VerifiedDownload::CommitQueued() {
    {
        std::lock_guard lock(m_prepareMutex);
        try {
            if (!m_queueBody || (MakeStagingFile() && WriteHeld())) Settle(true);
        } catch (const std::exception& e) {
            Fail(e.what());
        }
        DropHeld();
    }
    m_pending.store(false, std::memory_order_release);
    if (m_settled) m_settled();
}

bool VerifiedDownload::CommitInLine(bool discard) {
    bool committed = false;
    {
        std::lock_guard lock(m_prepareMutex);
        if (discard) {
            CloseAndDiscard();  // the pass stopped after an earlier file failed
        } else {
            try {
                if (!m_queueBody || (MakeStagingFile() && WriteHeld())) Settle(true);
            } catch (const std::exception& e) {
                Fail(e.what());
            }
        }
        DropHeld();
        committed = m_outcome == Outcome::Committed;
    }
    m_pending.store(false, std::memory_order_release);
    if (m_settled) m_settled();
    return committed;
}

void VerifiedDownload::Settle(bool complete) {
    if (m_outcome == Outcome::WriteFailed) return;
    if (!complete || m_fd < 0) {
        // A resumable download keeps every byte that arrived: the ring is written out first.
        if (m_resumable && m_fd >= 0 && m_state && m_state->pipeline) m_state->pipeline->Finish();
        CloseAndDiscard();
        DropHeld();
        if (m_state) m_outcome = Outcome::Incomplete;
        return;
    }
    if (m_state->pipeline && !m_state->pipeline->Finish()) {
        Fail(WriteErrorText(m_temp, m_state->pipeline->writeError()));
        return;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {  // a delayed write error can surface here
        const int err = errno;
        DiscardClosed();
        m_error = WriteErrorText(m_temp, err);
        m_outcome = Outcome::WriteFailed;
        return;
    }
    if (m_digest.empty()) m_digest = m_state->digest.Finish();
    if (m_digest != m_expected) {
        DiscardClosed();
        m_outcome = Outcome::Mismatch;
        return;
    }
    try {
        StagingFile::Commit(m_temp, m_root, m_relative, m_known.get());
    } catch (const FileWriteError& e) {
        DiscardClosed();
        m_error = e.what();
        m_outcome = Outcome::WriteFailed;
        return;
    }
    if (m_resumable) AtomicFile::Discard(m_note);
    m_outcome = Outcome::Committed;
}

}  // namespace brimble
