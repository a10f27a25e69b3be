#pragma once
// ChunkPipeline: writes a byte stream to a file and digests it on two threads of its own, so
// that the thread that produces the bytes (the HTTP client's network thread) only copies them.
//
// The bytes are copied into a ring of fixed chunks. One thread writes each full chunk to the
// file descriptor, the other feeds it to the digest, at the same time; a chunk is reused once
// both are done with it. The memory held is therefore at most kChunks * kChunkBytes, whatever
// the length of the stream, and the producer waits when the ring is full. When a lane's thread
// is not running while its next chunk waits (a busy machine), the producer does that chunk
// itself instead of waiting for it, also for the last chunks of the stream.
//
// What it promises:
// - The file receives the bytes in the order given, the digest sees the same bytes in the same
//   order, and both have seen everything once Finish returns true.
// - A write error stops the writing; Add and Finish then return false and writeError() holds
//   the error number. Nothing is written after the first error.
// - Abandon (and the destructor) ends both threads at once without writing or digesting what
//   still waits; the file descriptor is not used after it returns. It is never closed here.
// - TryAdd never waits: it takes all the bytes when the ring has room for them, else none, and
//   then calls the resume function (on a thread of the pipeline) once half of the ring is free
//   again, so that a producer that serves other streams meanwhile knows when to come back.
// Add, TryAdd, Finish and Abandon are called from one thread at a time (the producer's).
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "resources/FileDigest.h"

namespace brimble {

class ChunkPipeline {
public:
    static constexpr std::size_t kChunkBytes = 128 << 10;
    static constexpr std::size_t kChunks = 8;

    // Starts both threads. Throws std::system_error when a thread cannot be had (nothing is
    // left running then).
    ChunkPipeline(int fd, FileDigest::Stream& digest);
    ~ChunkPipeline();
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;

    // Copies the bytes in, waiting while the ring is full. False after a write error. Throws
    // std::bad_alloc when a chunk cannot be had.
    bool Add(const char* data, std::size_t size);
    enum class Offer { Taken, Full, Failed };
    // Takes the bytes without waiting, or none of them (Full). Failed after a write error.
    // Pieces of more than kMaxOffer bytes are taken by Add (which may wait). `resume` is called
    // once after a Full, when half of the ring is free; under the pipeline's lock, so it must
    // not call into the pipeline.
    static constexpr std::size_t kMaxOffer = (kChunks / 2 - 1) * kChunkBytes;
    Offer TryAdd(const char* data, std::size_t size, const std::function<void()>& resume);
    // Runs `job` before the first chunk is written, on the thread that writes it (none runs
    // when nothing is written). Before the first Add.
    void BeforeWrites(std::function<void()> job) { m_beforeWrites = std::move(job); }
    // Hands over the last bytes and waits until everything is written and digested; the
    // threads are gone afterwards. False after a write error.
    bool Finish();
    // Hands over the last bytes and waits until all of them are digested; the writing may
    // still go on. Finish (or Abandon) follows, from any one thread.
    void FinishDigest();
    void Abandon();
    // The error number of the failed write (0 when none failed).
    int writeError() const;

private:
    static constexpr std::size_t kResumeChunks = kChunks / 2;

    // One of the two uses of every chunk (writing it, digesting it): the chunks done so far,
    // and whether one is being done now. Each lane runs in order on its own thread; the
    // producer may do a lane's next chunk in its place (see AcquireChunk and Finish).
    struct Lane {
        std::uint64_t done = 0;
        bool busy = false;
    };

    std::size_t FreeChunks() const;  // under m_mutex
    void WakeProducer();             // under m_mutex
    bool AcquireChunk();
    void Publish();
    int WriteChunk(const char* data, std::size_t size);
    // Under the lock (released meanwhile): does the lane's next chunk when one is there and
    // nobody does it already. False when there was nothing to do, or the write failed.
    bool RunNext(std::unique_lock<std::mutex>& lock, Lane& lane, bool helping);
    void Consume(Lane& lane);
    void Stop(bool abandon);

    int m_fd;
    FileDigest::Stream& m_digest;
    std::array<std::unique_ptr<char[]>, kChunks> m_buffers;  // allocated on first use
    std::array<std::size_t, kChunks> m_sizes{};

    mutable std::mutex m_mutex;
    std::condition_variable m_work;   // a chunk was handed over, or the end is near
    std::condition_variable m_space;  // a chunk was written or digested, or writing failed
    std::uint64_t m_published = 0;    // chunks handed over so far (chunk n lives in n % kChunks)
    Lane m_written;
    Lane m_digested;
    bool m_closing = false;
    bool m_abandoned = false;
    int m_writeError = 0;
    bool m_producerWaiting = false;
    bool m_digestAwaited = false;          // FinishDigest waits for the digesting thread
    std::function<void()> m_resume;        // set by a Full TryAdd until half of the ring is free
    std::function<void()> m_beforeWrites;  // run by whoever writes chunk 0

    // The chunk the producer fills (chunk number m_published), null between chunks.
    char* m_current = nullptr;
    std::size_t m_filling = 0;

    std::thread m_writer;
    std::thread m_digester;
};

}  // namespace brimble
