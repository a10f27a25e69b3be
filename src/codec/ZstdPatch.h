#pragma once
// Binary patches of one file against its previous version: a zstd frame compressed with the
// old version as its prefix, so that the parts the two share cost a few bytes. libzstd stays
// inside ZstdPatch.cpp.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brimble::codec {

class PatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest old or new version a patch is made for or applied to (1 GiB): the frame's
// window then covers both versions at once and stays within what a decoder accepts.
inline constexpr std::uint64_t kPatchMaxFileSize = std::uint64_t{1} << 30;

// The patch that turns `old` into `now`, at the given zstd level. Throws PatchError when
// either is above kPatchMaxFileSize or the library fails.
std::string MakePatch(std::string_view old, std::string_view now, int level = 9);

// Applies one patch in pieces as they arrive. The old version and the room for the new one
// are given whole and must stay in place (both are normally mapped files): the decoder writes
// straight into `out` and holds no window of its own, so its memory is the size of one
// compressed block, whatever the size of the file.
class PatchDecoder {
public:
    PatchDecoder(const void* old, std::size_t oldSize, void* out, std::size_t outSize);
    ~PatchDecoder();
    PatchDecoder(const PatchDecoder&) = delete;
    PatchDecoder& operator=(const PatchDecoder&) = delete;

    // The next bytes of the patch. Throws PatchError on a damaged patch, one that does not
    // fit `out`, or bytes after its end.
    void Feed(const void* data, std::size_t size);
    // After the last byte: throws PatchError unless the patch ended and filled `out` exactly.
    void Finish();
    std::size_t Written() const { return m_written; }

private:
    void* m_ctx = nullptr;
    void* m_out;
    std::size_t m_outSize, m_written = 0;
    bool m_ended = false;
};

// A whole patch applied in memory (the packer's check, tests); `size` is the new version's.
std::string ApplyPatch(std::string_view old, std::string_view patch, std::size_t size);

}  // namespace brimble::codec
