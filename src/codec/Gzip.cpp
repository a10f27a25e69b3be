#include "codec/Gzip.h"

#include <libdeflate.h>
#include <sched.h>

// zlib's input pointers are const with this set.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/CodecBuffer.h"
#include "codec/DataDecode.h"

namespace brimble::codec {
namespace {

using Kind = CodecError::Kind;

// ---------------------------------------------------------------------------------------
// gzip: one member, whole buffers.

// Small inputs: libdeflate in one call on this thread (faster than zlib on one core).
std::string GzipCompressWhole(std::string_view bytes) {
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(libdeflate_alloc_compressor(9),
                                                                                    &libdeflate_free_compressor);
    if (!c) throw std::bad_alloc();
    std::string out = NewBuffer(libdeflate_gzip_compress_bound(c.get(), bytes.size()));
    const std::size_t n = libdeflate_gzip_compress(c.get(), bytes.data(), bytes.size(), out.data(), out.size());
    if (n == 0) throw CodecError(Kind::Internal, "gzip compression did not fit its bound");
    out.resize(n);
    return out;
}

// Large inputs: cut into chunks of DataDecode::GzipChunkSize that several threads deflate
// at once with zlib (libdeflate cannot help here: each of its streams ends with a final
// block, so its pieces cannot be joined). Each chunk becomes a piece of one raw deflate
// stream:
// - primed with the 32 KiB of input before it as its window, so that matches still reach
//   back across the cut and the ratio stays that of one stream;
// - ended with a sync flush (the open block is closed and an empty stored block brings the
//   stream to a byte boundary without ending it); the last chunk ends the stream instead.
// The pieces laid end to end between the header and trailer written here are one member.
// Each worker also takes the CRC-32 of its chunks; the chunk CRCs are combined in order.

constexpr std::size_t kWindow = 32 * 1024;  // deflate's largest match distance
constexpr unsigned kMaxWorkers = 16;        // ample for the speed; leaves cores to the rest of the host
constexpr std::size_t kGzipHeader = 10, kGzipTrailer = 8;

// The cores this process may run on (its affinity mask, so a pinned or confined process
// does not start more threads than it can run), at most kMaxWorkers.
unsigned UsableCores() {
    unsigned n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
    if (n == 0) n = std::thread::hardware_concurrency();
    return std::clamp(n, 1u, kMaxWorkers);
}

// One zlib compressor (level 9, raw deflate, full window), reset for each chunk.
class ChunkDeflater {
public:
    ChunkDeflater() {
        const int r = deflateInit2(&m_z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (r == Z_MEM_ERROR) throw std::bad_alloc();
        if (r != Z_OK) throw CodecError(Kind::Internal, "zlib deflate setup failed (" + std::to_string(r) + ")");
    }
    ~ChunkDeflater() { deflateEnd(&m_z); }
    ChunkDeflater(const ChunkDeflater&) = delete;
    ChunkDeflater& operator=(const ChunkDeflater&) = delete;

    // Room that any chunk of `size` bytes fits in, sync flush included.
    std::size_t Bound(std::size_t size) { return deflateBound(&m_z, static_cast<uLong>(size)) + 64; }

    // Deflates input[begin, end) into `out` (Bound(end - begin) bytes), primed with the
    // window before `begin`; returns the bytes written.
    std::size_t Chunk(std::string_view input, std::size_t begin, std::size_t end, unsigned char* out, std::size_t room) {
        const bool last = end == input.size();
        if (deflateReset(&m_z) != Z_OK) Fail("reset");
        if (begin > 0) {
            const std::size_t dict = std::min(kWindow, begin);
            if (deflateSetDictionary(&m_z, U(input) + begin - dict, static_cast<uInt>(dict)) != Z_OK) Fail("priming");
        }
        m_z.next_in = U(input) + begin;
        m_z.avail_in = static_cast<uInt>(end - begin);
        m_z.next_out = out;
        m_z.avail_out = static_cast<uInt>(room);
        const int r = deflate(&m_z, last ? Z_FINISH : Z_SYNC_FLUSH);
        // Done when all input is taken and, after a sync flush, output room is left over
        // (a full buffer could mean output still held back).
        const bool done = last ? r == Z_STREAM_END : r == Z_OK && m_z.avail_in == 0 && m_z.avail_out > 0;
        if (!done) Fail("compression");
        return room - m_z.avail_out;
    }

private:
    [[noreturn]] static void Fail(const char* step) {
        throw CodecError(Kind::Internal, std::string("zlib chunk ") + step + " failed");
    }

    z_stream m_z{};
};

void PutLE32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string GzipCompressChunked(std::string_view bytes, unsigned workers) {
    const std::size_t chunkSize = DataDecode::GzipChunkSize;
    const std::size_t chunks = (bytes.size() + chunkSize - 1) / chunkSize;
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, chunks));

    // Chunk i is written at its own slot; the slots are closed up once all are done.
    ChunkDeflater own;  // this thread's, also used for the bound
    const std::size_t slot = own.Bound(chunkSize);
    std::string out = NewBuffer(kGzipHeader + chunks * slot + kGzipTrailer);
    unsigned char* const slots = U(out) + kGzipHeader;
    std::vector<std::size_t> sizes(chunks);
    std::vector<std::uint32_t> crcs(chunks);

    // Workers take the next chunk until none is left or one of them failed.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorMutex;
    auto work = [&](ChunkDeflater* deflater) {
        try {
            std::unique_ptr<ChunkDeflater> made;
            if (!deflater) deflater = (made = std::make_unique<ChunkDeflater>()).get();
            while (!failed.load(std::memory_order_relaxed)) {
                const std::size_t i = next.fetch_add(1);
                if (i >= chunks) break;
                const std::size_t begin = i * chunkSize, end = std::min(bytes.size(), begin + chunkSize);
                sizes[i] = deflater->Chunk(bytes, begin, end, slots + i * slot, slot);
                crcs[i] = libdeflate_crc32(0, bytes.data() + begin, end - begin);
            }
        } catch (...) {
            failed = true;
            const std::lock_guard lock(errorMutex);
            if (!error) error = std::current_exception();
        }
    };
    std::vector<std::jthread> threads;  // joined on every way out
    threads.reserve(workers - 1);
    for (unsigned t = 1; t < workers; ++t) {
        try {
            threads.emplace_back(work, nullptr);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running (and this one) do the rest
        }
    }
    work(&own);
    for (auto& t : threads) t.join();
    if (error) std::rethrow_exception(error);

    // Header: deflate, no flags, no time stamp, "best compression", Unix.
    const unsigned char header[kGzipHeader] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3};
    std::memcpy(U(out), header, kGzipHeader);
    // Each slot moves down to the end of the previous piece (never past its own start).
    std::size_t at = kGzipHeader;
    uLong crc = crcs[0];
    for (std::size_t i = 0; i < chunks; ++i) {
        std::memmove(U(out) + at, slots + i * slot, sizes[i]);
        at += sizes[i];
        if (i > 0) {
            const std::size_t len = std::min(chunkSize, bytes.size() - i * chunkSize);
            crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(len));
        }
    }
    // Trailer: CRC-32 and the length modulo 2^32, little end first.
    PutLE32(U(out) + at, static_cast<std::uint32_t>(crc));
    PutLE32(U(out) + at + 4, static_cast<std::uint32_t>(bytes.size()));
    out.resize(at + kGzipTrailer);
    return out;
}

// Deflate cannot expand one input byte into more than 1032 output bytes.
constexpr std::size_t kMaxDeflateRatio = 1032;

}  // namespace

std::string GzipCompress(std::string_view bytes) {
    if (bytes.size() < DataDecode::GzipParallelMinimum) return GzipCompressWhole(bytes);
    const unsigned cores = UsableCores();
    if (cores < 2) return GzipCompressWhole(bytes);
    return GzipCompressChunked(bytes, cores);
}

std::string GzipDecompress(std::string_view member) {
    // A header (10), the smallest deflate stream (2) and the trailer (8).
    if (member.size() < 20)
        throw CodecError(Kind::Gzip, "gzip data too short (" + std::to_string(member.size()) + " bytes)");
    if (U(member)[0] != 0x1F || U(member)[1] != 0x8B) throw CodecError(Kind::Gzip, "not gzip data (bad magic bytes)");

    std::size_t limit = DataDecode::MaxUncompressedSize;
    if (member.size() < limit / kMaxDeflateRatio) limit = member.size() * kMaxDeflateRatio;
    // The trailer's size field is the length modulo 2^32: a hint for the first attempt.
    const unsigned char* t = U(member) + member.size() - 4;
    const std::size_t hint =
        std::size_t(t[0]) | (std::size_t(t[1]) << 8) | (std::size_t(t[2]) << 16) | (std::size_t(t[3]) << 24);
    std::size_t avail = std::min(hint, limit);

    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(libdeflate_alloc_decompressor(),
                                                                                        &libdeflate_free_decompressor);
    if (!d) throw std::bad_alloc();
    std::string out;
    for (;;) {
        out = NewBuffer(std::max<std::size_t>(avail, 1));
        std::size_t used = 0, produced = 0;
        const libdeflate_result r =
            libdeflate_gzip_decompress_ex(d.get(), member.data(), member.size(), out.data(), avail, &used, &produced);
        if (r == LIBDEFLATE_SUCCESS) {
            if (used != member.size())
                throw CodecError(Kind::Gzip, std::to_string(member.size() - used) +
                                                 " bytes follow the gzip member (only one member is read)");
            out.resize(produced);
            return out;
        }
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE && avail < limit) {
            avail = std::min(limit, std::max<std::size_t>(avail * 2, 64 * 1024));
            continue;
        }
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
            if (limit == DataDecode::MaxUncompressedSize)
                throw CodecError(Kind::Gzip, "gzip member inflates to more than " + std::to_string(limit) + " bytes");
            throw CodecError(Kind::Gzip, "gzip data is damaged (inflates beyond what deflate can encode)");
        }
        throw CodecError(Kind::Gzip, "gzip data is damaged or truncated");
    }
}

}  // namespace brimble::codec
