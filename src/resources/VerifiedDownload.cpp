#include "resources/VerifiedDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>

#include "resources/AtomicFile.h"
#include "resources/FileDigest.h"

namespace brimble {

namespace {
// Bodies announced at this size or more are digested on a thread of their own while the
// network thread receives and writes, so a large file costs about the larger of transfer and
// digest, not their sum. At most kMaxQueuedBytes wait for the digest (the network thread
// waits when more would).
constexpr std::int64_t kDigestThreadBytes = 1 << 20;
constexpr std::size_t kMaxQueuedBytes = 4 << 20;
}  // namespace

// A new file of our own: whatever a killed run left under the name goes first.
int CreateStaging(const std::string& path) {
    ::unlink(path.c_str());
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

struct VerifiedDownload::State {
    FileDigest::Stream digest;

    // The digest thread and what waits for it.
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue;
    std::size_t queued = 0;
    bool closing = false;

    ~State() { Drain(); }

    void StartThread() {
        try {
            thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // No thread to be had: digested inline.
        }
    }
    void Add(const char* data, std::size_t size) {
        if (!thread.joinable()) {
            digest.Update(data, size);
            return;
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return queued == 0 || queued + size <= kMaxQueuedBytes; });
        queue.emplace_back(data, size);
        queued += size;
        changed.notify_all();
    }
    // Waits until everything given has been digested and the thread is gone.
    void Drain() {
        if (!thread.joinable()) return;
        {
            std::lock_guard lock(mutex);
            closing = true;
        }
        changed.notify_all();
        thread.join();
    }
    // Ends the thread without digesting what still waits (the bytes will not be used).
    void Abandon() {
        if (!thread.joinable()) return;
        {
            std::lock_guard lock(mutex);
            queue.clear();
            queued = 0;
            closing = true;
        }
        changed.notify_all();
        thread.join();
    }
    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return closing || !queue.empty(); });
            if (queue.empty()) return;
            std::string piece = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            digest.Update(piece.data(), piece.size());
            lock.lock();
            queued -= piece.size();
            changed.notify_all();
        }
    }
};

VerifiedDownload::VerifiedDownload(std::string root, std::string relative, std::string staging,
                                   std::string expectedDigest,
                                   std::shared_ptr<http::RequestGate> next, bool openNextAlways)
    : m_root(std::move(root)),
      m_relative(std::move(relative)),
      m_target(m_root + m_relative),
      m_temp(std::move(staging)),
      m_expected(std::move(expectedDigest)),
      m_next(std::move(next)),
      m_openNextAlways(openNextAlways) {}

VerifiedDownload::~VerifiedDownload() { CloseAndDiscard(); }

void VerifiedDownload::CloseAndDiscard() {
    if (m_fd < 0) return;
    // Only our own file goes: a later download of the same target (the pass was restarted)
    // may have made a new one under the same name.
    struct stat mine {}, there {};
    if (::fstat(m_fd, &mine) == 0 && ::lstat(m_temp.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
        mine.st_ino == there.st_ino)
        AtomicFile::Discard(m_temp);
    ::close(m_fd);
    m_fd = -1;
}

void VerifiedDownload::Fail(std::string error) {
    CloseAndDiscard();
    m_error = std::move(error);
    m_outcome = Outcome::WriteFailed;
}

void VerifiedDownload::Prepare() noexcept {
    std::lock_guard lock(m_prepareMutex);
    if (m_prepared || m_ended) return;
    m_prepared = true;
    m_fd = CreateStaging(m_temp);
}

void VerifiedDownload::Withdraw() noexcept {
    std::lock_guard lock(m_prepareMutex);
    if (m_state) return;
    m_ended = true;
    CloseAndDiscard();
}

bool VerifiedDownload::Begin(int, std::int64_t expectedLength) {
    Prepare();
    std::lock_guard lock(m_prepareMutex);
    if (m_ended) return false;  // withdrawn
    try {
        m_state = std::make_unique<State>();
        if (expectedLength >= kDigestThreadBytes) m_state->StartThread();
    } catch (const std::exception& e) {
        m_error = e.what();
        m_outcome = Outcome::Mismatch;  // no digest can be made: the bytes cannot be verified
        return false;
    }
    if (m_fd < 0) m_fd = CreateStaging(m_temp);
    if (m_fd < 0) {
        Fail("cannot create " + m_temp + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

bool VerifiedDownload::Write(const char* data, std::size_t size) {
    if (m_fd < 0) return false;
    m_state->Add(data, size);
    while (size > 0) {
        ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("cannot write " + m_temp + ": " + std::strerror(errno));
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void VerifiedDownload::End(bool complete) {
    {
        std::lock_guard lock(m_prepareMutex);
        m_ended = true;
        Settle(complete);
    }
    if (m_next && (m_openNextAlways || m_outcome == Outcome::Committed)) m_next->Open();
}

void VerifiedDownload::Settle(bool complete) {
    if (m_outcome == Outcome::WriteFailed) return;
    if (!complete || m_fd < 0) {
        CloseAndDiscard();
        if (m_state) {
            m_state->Abandon();
            m_outcome = Outcome::Incomplete;
        }
        return;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {  // a delayed write error can surface here
        const int err = errno;
        AtomicFile::Discard(m_temp);
        m_error = "cannot write " + m_temp + ": " + std::strerror(err);
        m_outcome = Outcome::WriteFailed;
        return;
    }
    m_state->Drain();
    m_digest = m_state->digest.Finish();
    if (m_digest != m_expected) {
        AtomicFile::Discard(m_temp);
        m_outcome = Outcome::Mismatch;
        return;
    }
    try {
        AtomicFile::PrepareTarget(m_root, m_relative);
        AtomicFile::Commit(m_temp, m_target);
    } catch (const FileWriteError& e) {
        AtomicFile::Discard(m_temp);
        m_error = e.what();
        m_outcome = Outcome::WriteFailed;
        return;
    }
    m_outcome = Outcome::Committed;
}

}  // namespace brimble
