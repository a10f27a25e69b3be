#include "resources/ChunkPipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace brimble {

ChunkPipeline::ChunkPipeline(int fd, FileDigest::Stream& digest) : m_fd(fd), m_digest(digest) {
    m_writer = std::thread([this] { Consume(m_written); });
    try {
        m_digester = std::thread([this] { Consume(m_digested); });
    } catch (...) {
        Stop(true);
        throw;
    }
}

ChunkPipeline::~ChunkPipeline() { Abandon(); }

std::size_t ChunkPipeline::FreeChunks() const {
    return kChunks - static_cast<std::size_t>(m_published - std::min(m_written.done, m_digested.done));
}

bool ChunkPipeline::AcquireChunk() {
    std::unique_lock lock(m_mutex);
    while (m_writeError == 0 && FreeChunks() == 0) {
        // The ring is full. When the lane that holds it up has a chunk its thread has not
        // taken yet (the thread is not running), this thread does that chunk itself; else it
        // waits until half of the ring is free again, so that a slow digest wakes it once per
        // few chunks instead of once per chunk.
        Lane& lagging = m_digested.done <= m_written.done ? m_digested : m_written;
        if (RunNext(lock, lagging, true)) continue;
        m_producerWaiting = true;
        m_space.wait(lock, [&] { return m_writeError != 0 || FreeChunks() >= kResumeChunks; });
        m_producerWaiting = false;
    }
    if (m_writeError != 0) return false;
    auto& buffer = m_buffers[m_published % kChunks];
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kChunkBytes);
    m_current = buffer.get();
    m_filling = 0;
    return true;
}

void ChunkPipeline::Publish() {
    {
        std::lock_guard lock(m_mutex);
        m_sizes[m_published % kChunks] = m_filling;
        ++m_published;
    }
    m_current = nullptr;
    m_filling = 0;
    m_work.notify_all();
}

bool ChunkPipeline::Add(const char* data, std::size_t size) {
    while (size > 0) {
        if (!m_current && !AcquireChunk()) return false;
        const std::size_t n = std::min(size, kChunkBytes - m_filling);
        std::memcpy(m_current + m_filling, data, n);
        m_filling += n;
        data += n;
        size -= n;
        if (m_filling == kChunkBytes) Publish();
    }
    return writeError() == 0;
}

ChunkPipeline::Offer ChunkPipeline::TryAdd(const char* data, std::size_t size, const std::function<void()>& resume) {
    if (size > kMaxOffer) return Add(data, size) ? Offer::Taken : Offer::Failed;
    {
        std::lock_guard lock(m_mutex);
        if (m_writeError != 0) return Offer::Failed;
        // The chunk being filled counts among the free ones.
        const std::size_t room = FreeChunks() * kChunkBytes - (m_current ? m_filling : 0);
        if (size > room) {
            // Some chunk is still being written or digested (else the whole ring would be
            // free): its end finds m_resume set.
            m_resume = resume;
            return Offer::Full;
        }
    }
    return Add(data, size) ? Offer::Taken : Offer::Failed;  // has room: does not wait
}

bool ChunkPipeline::Finish() {
    if (m_current && m_filling > 0) Publish();
    m_current = nullptr;
    {
        // The last chunks: this thread takes any that a lane's thread has not taken yet, then
        // waits for the threads to finish theirs.
        std::unique_lock lock(m_mutex);
        m_closing = true;
        m_work.notify_all();
        while (RunNext(lock, m_digested, true) || RunNext(lock, m_written, true)) {}
    }
    Stop(false);
    return writeError() == 0;
}

void ChunkPipeline::FinishDigest() {
    if (m_current && m_filling > 0) Publish();
    m_current = nullptr;
    std::unique_lock lock(m_mutex);
    m_closing = true;
    m_work.notify_all();
    while (m_digested.done < m_published) {
        if (RunNext(lock, m_digested, true)) continue;
        // The digesting thread has the next chunk: wait until it is done with it.
        m_digestAwaited = true;
        m_space.wait(lock, [&] { return !m_digested.busy || m_digested.done == m_published; });
        m_digestAwaited = false;
    }
}

void ChunkPipeline::Abandon() {
    m_current = nullptr;
    Stop(true);
}

int ChunkPipeline::writeError() const {
    std::lock_guard lock(m_mutex);
    return m_writeError;
}

void ChunkPipeline::Stop(bool abandon) {
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        if (abandon) m_abandoned = true;
    }
    m_work.notify_all();
    m_space.notify_all();
    if (m_writer.joinable()) m_writer.join();
    if (m_digester.joinable()) m_digester.join();
}

void ChunkPipeline::WakeProducer() {
    if (FreeChunks() < kResumeChunks) return;
    if (m_producerWaiting) m_space.notify_one();
    if (m_resume) std::exchange(m_resume, nullptr)();
}

int ChunkPipeline::WriteChunk(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

bool ChunkPipeline::RunNext(std::unique_lock<std::mutex>& lock, Lane& lane, bool helping) {
    const bool writing = &lane == &m_written;
    if (lane.busy || lane.done == m_published || (writing && m_writeError != 0)) return false;
    lane.busy = true;
    const char* data = m_buffers[lane.done % kChunks].get();
    const std::size_t size = m_sizes[lane.done % kChunks];
    lock.unlock();
    int error = 0;
    if (writing && lane.done == 0 && m_beforeWrites) std::exchange(m_beforeWrites, nullptr)();
    if (writing)
        error = WriteChunk(data, size);
    else
        m_digest.Update(data, size);
    lock.lock();
    lane.busy = false;
    if (error != 0) {
        m_writeError = error;
        m_space.notify_all();
        m_work.notify_all();
        if (m_resume) std::exchange(m_resume, nullptr)();  // the producer learns of the error
        return false;
    }
    ++lane.done;
    if (!writing && m_digestAwaited) m_space.notify_all();
    WakeProducer();
    if (helping) m_work.notify_all();  // the lane's thread may wait for the chunk to be done
    return true;
}

void ChunkPipeline::Consume(Lane& lane) {
    const bool writing = &lane == &m_written;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] {
            return m_abandoned || (writing && m_writeError != 0) || (!lane.busy && (lane.done < m_published || m_closing));
        });
        if (m_abandoned || (writing && m_writeError != 0)) return;
        if (lane.done == m_published) return;  // closing, and everything is done
        RunNext(lock, lane, false);
    }
}

}  // namespace brimble
