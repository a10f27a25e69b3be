/*
 * Allocates zero-filled result strings, asking for huge pages from 4 MiB upwards.
 */
#include "codec/CodecBuffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace brimble::codec {

std::string NewBuffer(std::size_t n) {
    std::string s;
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    if (n >= 2 * kHuge) {
        // Reserving comes first so that the advice is given before resize() writes to the pages.
        s.reserve(n);
        // Rounds the start up and the end down to 2 MiB, so the advice stays inside this buffer.
        const auto first = (reinterpret_cast<std::uintptr_t>(s.data()) + kHuge - 1) & ~(kHuge - 1);
        const auto last = (reinterpret_cast<std::uintptr_t>(s.data()) + n) & ~(kHuge - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // advice only
    }
    s.resize(n);
    return s;
}

}  // namespace brimble::codec
