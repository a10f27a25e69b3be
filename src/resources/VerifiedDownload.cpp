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
    : _root(std::move(root)),
      _relative(std::move(relative)),
      _target(_root + _relative),
      _temp(std::move(staging)),
      _expected(std::move(expectedDigest)),
      _next(std::move(next)),
      _openNextAlways(openNextAlways) {}

VerifiedDownload::~VerifiedDownload() { CloseAndDiscard(); }

void VerifiedDownload::CloseAndDiscard() {
    if (_fd < 0) return;
    // Only our own file goes: a later download of the same target (the pass was restarted)
    // may have made a new one under the same name.
    struct stat mine {}, there {};
    if (::fstat(_fd, &mine) == 0 && ::lstat(_temp.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
        mine.st_ino == there.st_ino)
        AtomicFile::Discard(_temp);
    ::close(_fd);
    _fd = -1;
}

void VerifiedDownload::Fail(std::string error) {
    CloseAndDiscard();
    _error = std::move(error);
    _outcome = Outcome::WriteFailed;
}

void VerifiedDownload::Prepare() noexcept {
    std::lock_guard lock(_prepareMutex);
    if (_prepared || _ended) return;
    _prepared = true;
    _fd = CreateStaging(_temp);
}

void VerifiedDownload::Withdraw() noexcept {
    std::lock_guard lock(_prepareMutex);
    if (_state) return;
    _ended = true;
    CloseAndDiscard();
}

bool VerifiedDownload::Begin(int, std::int64_t expectedLength) {
    Prepare();
    std::lock_guard lock(_prepareMutex);
    if (_ended) return false;  // withdrawn
    try {
        _state = std::make_unique<State>();
        if (expectedLength >= kDigestThreadBytes) _state->StartThread();
    } catch (const std::exception& e) {
        _error = e.what();
        _outcome = Outcome::Mismatch;  // no digest can be made: the bytes cannot be verified
        return false;
    }
    if (_fd < 0) _fd = CreateStaging(_temp);
    if (_fd < 0) {
        Fail("cannot create " + _temp + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

bool VerifiedDownload::Write(const char* data, std::size_t size) {
    if (_fd < 0) return false;
    _state->Add(data, size);
    while (size > 0) {
        ssize_t n = ::write(_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("cannot write " + _temp + ": " + std::strerror(errno));
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void VerifiedDownload::End(bool complete) {
    {
        std::lock_guard lock(_prepareMutex);
        _ended = true;
        Settle(complete);
    }
    if (_next && (_openNextAlways || _outcome == Outcome::Committed)) _next->Open();
}

void VerifiedDownload::Settle(bool complete) {
    if (_outcome == Outcome::WriteFailed) return;
    if (!complete || _fd < 0) {
        CloseAndDiscard();
        if (_state) {
            _state->Abandon();
            _outcome = Outcome::Incomplete;
        }
        return;
    }
    const int fd = _fd;
    _fd = -1;
    if (::close(fd) != 0) {  // a delayed write error can surface here
        const int err = errno;
        AtomicFile::Discard(_temp);
        _error = "cannot write " + _temp + ": " + std::strerror(err);
        _outcome = Outcome::WriteFailed;
        return;
    }
    _state->Drain();
    _digest = _state->digest.Finish();
    if (_digest != _expected) {
        AtomicFile::Discard(_temp);
        _outcome = Outcome::Mismatch;
        return;
    }
    try {
        AtomicFile::PrepareTarget(_root, _relative);
        AtomicFile::Commit(_temp, _target);
    } catch (const FileWriteError& e) {
        AtomicFile::Discard(_temp);
        _error = e.what();
        _outcome = Outcome::WriteFailed;
        return;
    }
    _outcome = Outcome::Committed;
}

}  // namespace brimble
