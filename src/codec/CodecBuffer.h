#pragma once
// Byte views and result buffers that the codec's parts share.
#include <cstddef>
#include <string>
#include <string_view>

namespace brimble::codec {

inline const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
inline unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// A result buffer of `n` bytes. Large ones are backed by huge pages where the system allows
// it: touching fresh memory a 4 KiB page at a time costs more than decoding into it.
std::string NewBuffer(std::size_t n);

}  // namespace brimble::codec
