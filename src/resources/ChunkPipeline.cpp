#include "resources/ChunkPipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brimble {

ChunkPipeline::ChunkPipeline(int fd, FileDigest::Stream& digest) : m_fd(fd), m_digest(digest) {
    m_writer = std::thread([this] { WriteLoop(); });
    try {
        m_digester = std::thread([this] { DigestLoop(); });
    } catch (...) {
        Stop(true);
        throw;
    }
}

ChunkPipeline::~ChunkPipeline() { Abandon(); }

std::size_t ChunkPipeline::FreeChunks() const {
    return kChunks - static_cast<std::size_t>(m_published - std::min(m_written, m_digested));
}

bool ChunkPipeline::AcquireChunk() {
    std::unique_lock lock(m_mutex);
    if (m_writeError == 0 && FreeChunks() == 0) {
        // The ring is full: wait until half of it is free again, so that a slow digest wakes
        // this thread once per few chunks instead of once per chunk.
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

bool ChunkPipeline::Finish() {
    if (m_current && m_filling > 0) Publish();
    m_current = nullptr;
    Stop(false);
    return writeError() == 0;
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
    if (m_producerWaiting && FreeChunks() >= kResumeChunks) m_space.notify_one();
}

// One of the two consumers: takes the chunks in order and runs `use` on each outside the lock;
// a non-zero result of `use` is a write error and ends the writing.
template <typename Use>
void ChunkPipeline::Consume(std::uint64_t& done, Use use) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_abandoned || m_closing || done < m_published; });
        if (m_abandoned || done == m_published) return;
        const char* data = m_buffers[done % kChunks].get();
        const std::size_t size = m_sizes[done % kChunks];
        lock.unlock();
        const int error = use(data, size);
        lock.lock();
        if (error != 0) {
            m_writeError = error;
            m_space.notify_all();
            return;
        }
        ++done;
        WakeProducer();
    }
}

void ChunkPipeline::WriteLoop() {
    Consume(m_written, [this](const char* data, std::size_t size) {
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
    });
}

void ChunkPipeline::DigestLoop() {
    Consume(m_digested, [this](const char* data, std::size_t size) {
        m_digest.Update(data, size);
        return 0;
    });
}

}  // namespace brimble
