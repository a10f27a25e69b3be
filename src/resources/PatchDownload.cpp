#include "resources/PatchDownload.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "codec/ZstdPatch.h"
#include "platform/http/HttpRequest.h"
#include "resources/AtomicFile.h"
#include "resources/FileDigest.h"
#include "resources/StagingFile.h"

namespace brimble {

namespace {

// Mapped pages of both files that lie further back than this are let go as the patch goes
// on: they stay in the page cache (and on disk).
constexpr std::size_t kResidentBytes = std::size_t{8} << 20;

struct Mapping {
    void* data = MAP_FAILED;
    std::size_t size = 0;
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { Unmap(); }
    void Unmap() {
        if (data != MAP_FAILED) ::munmap(data, size);
        data = MAP_FAILED;
    }
    char* bytes() const { return static_cast<char*>(data); }
};

// Lets go of the whole pages of [from, to) of a mapping.
void Drop(const Mapping& map, std::size_t from, std::size_t to) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    from = (from + page - 1) / page * page;
    to = to / page * page;
    if (to > from) ::madvise(map.bytes() + from, to - from, MADV_DONTNEED);
}

}  // namespace

// Digests the new version on a thread of its own while the decoder writes it, so a large
// file costs about the longer of the two rather than their sum. The decoder never changes
// what it has written, so the thread reads [0, produced) while the decoder goes on beyond.
// It also lets go of the mapped pages of both files well behind what it has read, and the
// decoder waits (Keep) when it runs too far ahead, so that the process holds about
// 4 x kResidentBytes of each file whatever its size.
class ResultDigest {
public:
    ResultDigest(const Mapping& out, const Mapping& old)
        : m_out(out), m_old(old), m_bytes(out.bytes()), m_thread([this] { Run(); }) {}
    ~ResultDigest() { Stop(); }
    void Produced(std::size_t end) {
        {
            std::lock_guard lock(m_mutex);
            m_produced = end;
        }
        m_wake.notify_one();
    }
    // Waits until the digest is at most `lag` bytes behind `written`.
    void Keep(std::size_t written, std::size_t lag) {
        std::unique_lock lock(m_mutex);
        m_caughtUp.wait(lock, [&] { return written <= m_done + lag || m_stopping; });
    }
    // Waits for everything produced; the digest.
    std::string Finish() {
        {
            std::lock_guard lock(m_mutex);
            m_finishing = true;
        }
        m_wake.notify_one();
        Stop();
        return m_digest.Finish();
    }

private:
    void Stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_caughtUp.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    void Run() {
        constexpr std::size_t kPiece = 1 << 20;
        std::size_t done = 0;
        for (;;) {
            std::size_t end;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_produced > done || m_stopping || m_finishing; });
                end = m_produced;
                if (end == done && (m_stopping || m_finishing)) return;
                if (m_stopping && !m_finishing) return;
            }
            while (done < end) {
                const std::size_t n = std::min(kPiece, end - done);
                m_digest.Update(m_bytes + done, n);
                done += n;
                if (done > m_dropped + 2 * kResidentBytes) {
                    Drop(m_out, m_dropped, done - kResidentBytes);
                    Drop(m_old, m_dropped, std::min(m_old.size, done - kResidentBytes));
                    m_dropped = done - kResidentBytes;
                }
                {
                    std::lock_guard lock(m_mutex);
                    m_done = done;
                }
                m_caughtUp.notify_all();
            }
        }
    }

    const Mapping& m_out;
    const Mapping& m_old;
    const char* m_bytes;
    FileDigest::Stream m_digest;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_caughtUp;
    std::size_t m_produced = 0, m_done = 0, m_dropped = 0;
    bool m_stopping = false, m_finishing = false;
    std::thread m_thread;  // last: it starts once the rest is ready
};

struct PatchDownload::State {
    Mapping old, out;
    int fd = -1;  // the staging file, read-write
    std::unique_ptr<codec::PatchDecoder> decoder;
    FileDigest::Stream patchDigest;
    std::unique_ptr<ResultDigest> outDigest;  // before the mappings go: declared after them
    std::int64_t received = 0;
};

PatchDownload::PatchDownload(std::string root, std::string relative, std::string staging, FilePatch patch,
                             std::string expectedDigest, std::shared_ptr<http::RequestGate> next,
                             std::shared_ptr<KnownFolders> known)
    : m_root(std::move(root)),
      m_relative(std::move(relative)),
      m_staging(staging),
      m_fallback(std::move(staging)),
      m_expected(std::move(expectedDigest)),
      m_patch(std::move(patch)),
      m_next(std::move(next)),
      m_known(std::move(known)) {}

PatchDownload::~PatchDownload() { Release(); }

const PatchDownload* PatchDownload::Of(const http::HttpRequest& request) {
    return dynamic_cast<const PatchDownload*>(request.Sink().get());
}

bool PatchDownload::Fail(std::string why) {
    if (m_outcome == Outcome::None) m_why = std::move(why);
    m_outcome = Outcome::Failed;
    Release();
    return false;
}

void PatchDownload::Release() {
    if (m_state) {
        if (m_state->fd >= 0) {
            ::close(m_state->fd);
            AtomicFile::Discard(m_staging);
        }
        m_state.reset();
    }
    m_patch.kept.reset();  // the kept copy goes with its last holder
}

bool PatchDownload::Begin(int, std::int64_t expectedLength) {
    if (m_outcome != Outcome::None || !m_patch.kept) return Fail("the patch came twice");
    if (expectedLength >= 0 && expectedLength != m_patch.entry.patchSize)
        return Fail("the patch is " + std::to_string(expectedLength) + " bytes, not the " +
                    std::to_string(m_patch.entry.patchSize) + " its list gives");
    try {
        m_state = std::make_unique<State>();
        State& s = *m_state;
        const int oldFd = ::open(m_patch.kept->path().c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (oldFd < 0 || ::fstat(oldFd, &st) != 0 || st.st_size <= 0 || st.st_size > UpdatePatches::MaxFileSize()) {
            const int err = errno;
            if (oldFd >= 0) ::close(oldFd);
            return Fail("the kept copy cannot be read: " + std::string(std::strerror(err)));
        }
        s.old.size = static_cast<std::size_t>(st.st_size);
        s.old.data = ::mmap(nullptr, s.old.size, PROT_READ, MAP_PRIVATE, oldFd, 0);
        ::close(oldFd);
        if (s.old.data == MAP_FAILED) return Fail("the kept copy cannot be mapped: " + std::string(std::strerror(errno)));

        const int created = StagingFile::Create(m_fallback, m_root, m_relative, m_known.get(), m_staging);
        if (created < 0) return Fail("cannot create " + m_staging + ": " + std::strerror(errno));
        ::close(created);
        s.fd = ::open(m_staging.c_str(), O_RDWR | O_CLOEXEC);
        if (s.fd < 0) {
            const int err = errno;
            AtomicFile::Discard(m_staging);
            return Fail("cannot open " + m_staging + ": " + std::strerror(err));
        }
        // Reserved before it is mapped: a full disk is an error here, never a fault later.
        s.out.size = static_cast<std::size_t>(m_patch.size);
        if (const int err = ::posix_fallocate(s.fd, 0, static_cast<off_t>(s.out.size)); err != 0)
            return Fail("no room for " + m_relative + ": " + std::strerror(err));
        s.out.data = ::mmap(nullptr, s.out.size, PROT_READ | PROT_WRITE, MAP_SHARED, s.fd, 0);
        if (s.out.data == MAP_FAILED) return Fail("cannot map " + m_staging + ": " + std::strerror(errno));
        s.decoder = std::make_unique<codec::PatchDecoder>(s.old.data, s.old.size, s.out.data, s.out.size);
        s.outDigest = std::make_unique<ResultDigest>(s.out, s.old);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return true;
}

bool PatchDownload::Write(const char* data, std::size_t size) {
    if (!m_state || !m_state->decoder) return Fail("the patch was not begun");
    State& s = *m_state;
    s.received += static_cast<std::int64_t>(size);
    if (s.received > m_patch.entry.patchSize) return Fail("the patch is longer than its list gives");
    s.patchDigest.Update(data, size);
    // In small pieces: a few bytes of patch can stand for megabytes of the file, and the
    // decoder is not to run far ahead of the digest.
    constexpr std::size_t kSlice = 1024;
    for (std::size_t at = 0; at < size; at += kSlice) {
        try {
            s.decoder->Feed(data + at, std::min(kSlice, size - at));
        } catch (const codec::PatchError& e) {
            return Fail(e.what());
        }
        const std::size_t written = s.decoder->Written();
        s.outDigest->Produced(written);
        s.outDigest->Keep(written, kResidentBytes);
    }
    return true;
}

void PatchDownload::End(bool complete) {
    if (m_outcome != Outcome::None) {
        Release();
        return;
    }
    if (!complete || !m_state || !m_state->decoder) {
        Fail("the patch did not arrive");
        return;
    }
    State& s = *m_state;
    try {
        s.decoder->Finish();
    } catch (const codec::PatchError& e) {
        Fail(e.what());
        return;
    }
    if (s.received != m_patch.entry.patchSize) {
        Fail("the patch is " + std::to_string(s.received) + " bytes, not " + std::to_string(m_patch.entry.patchSize));
        return;
    }
    if (const std::string digest = s.patchDigest.Finish(); digest != m_patch.entry.patchDigest) {
        Fail("the patch's digest " + digest + " is not the listed " + m_patch.entry.patchDigest);
        return;
    }
    if (const std::string digest = s.outDigest->Finish(); digest != m_expected) {
        Fail("the patched file's digest " + digest + " is not the index digest " + m_expected);
        return;
    }
    s.out.Unmap();  // what was written is in the file
    const int fd = s.fd;
    s.fd = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        AtomicFile::Discard(m_staging);
        Fail("cannot write " + m_staging + ": " + std::strerror(err));
        return;
    }
    try {
        StagingFile::Commit(m_staging, m_root, m_relative, m_known.get());
    } catch (const FileWriteError& e) {
        AtomicFile::Discard(m_staging);
        Fail(e.what());
        return;
    }
    m_outcome = Outcome::Committed;
    Release();
    if (m_next) m_next->Open();
}

}  // namespace brimble
