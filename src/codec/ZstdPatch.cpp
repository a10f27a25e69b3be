#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer: decode straight into the caller's room
#include "ZstdPatch.h"

#include <zstd.h>

#include <algorithm>
#include <bit>

namespace brimble::codec {
namespace {

ZSTD_DCtx* Dctx(void* p) { return static_cast<ZSTD_DCtx*>(p); }

void Check(std::size_t result, const char* what) {
    if (ZSTD_isError(result)) throw PatchError(std::string(what) + ": " + ZSTD_getErrorName(result));
}

}  // namespace

std::string MakePatch(std::string_view old, std::string_view now, int level) {
    if (old.size() > kPatchMaxFileSize || now.size() > kPatchMaxFileSize)
        throw PatchError("a patch is made only for files up to " + std::to_string(kPatchMaxFileSize) + " bytes");
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    if (!cctx) throw PatchError("zstd: out of memory");
    struct Free {
        ZSTD_CCtx* c;
        ~Free() { ZSTD_freeCCtx(c); }
    } release{cctx};
    // The window reaches from the end of the new version back to the start of the old one.
    const std::uint64_t reach = std::max<std::uint64_t>(old.size() + now.size(), 1);
    const int windowLog = std::clamp(static_cast<int>(std::bit_width(reach - 1)), ZSTD_WINDOWLOG_MIN, ZSTD_WINDOWLOG_MAX);
    Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level), "zstd level");
    Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowLog), "zstd window");
    Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1), "zstd long matching");
    Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1), "zstd checksum");
    Check(ZSTD_CCtx_refPrefix(cctx, old.data(), old.size()), "zstd prefix");
    std::string out(ZSTD_compressBound(now.size()), '\0');
    const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), now.data(), now.size());
    Check(n, "zstd");
    out.resize(n);
    return out;
}

PatchDecoder::PatchDecoder(const void* old, std::size_t oldSize, void* out, std::size_t outSize)
    : m_out(out), m_outSize(outSize) {
    if (oldSize > kPatchMaxFileSize || outSize > kPatchMaxFileSize) throw PatchError("file too large for a patch");
    ZSTD_DCtx* d = ZSTD_createDCtx();
    if (!d) throw PatchError("zstd: out of memory");
    m_ctx = d;
    try {
        Check(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX), "zstd window");
        Check(ZSTD_DCtx_setParameter(d, ZSTD_d_stableOutBuffer, 1), "zstd output");
        Check(ZSTD_DCtx_refPrefix(d, old, oldSize), "zstd prefix");
    } catch (...) {
        ZSTD_freeDCtx(d);
        throw;
    }
}

PatchDecoder::~PatchDecoder() { ZSTD_freeDCtx(Dctx(m_ctx)); }

void PatchDecoder::Feed(const void* data, std::size_t size) {
    ZSTD_inBuffer in{data, size, 0};
    // The same output buffer every call, as the stable-output mode requires; only zstd moves pos.
    while (in.pos < in.size) {
        if (m_ended) throw PatchError("bytes after the end of the patch");
        ZSTD_outBuffer out{m_out, m_outSize, m_written};
        const std::size_t r = ZSTD_decompressStream(Dctx(m_ctx), &out, &in);
        Check(r, "damaged patch");
        m_written = out.pos;
        if (r == 0) m_ended = true;
    }
}

void PatchDecoder::Finish() {
    if (!m_ended) throw PatchError("the patch ends early");
    if (m_written != m_outSize)
        throw PatchError("the patch gives " + std::to_string(m_written) + " bytes, not " + std::to_string(m_outSize));
}

std::string ApplyPatch(std::string_view old, std::string_view patch, std::size_t size) {
    std::string out(size, '\0');
    PatchDecoder decoder(old.data(), old.size(), out.data(), out.size());
    decoder.Feed(patch.data(), patch.size());
    decoder.Finish();
    return out;
}

}  // namespace brimble::codec
