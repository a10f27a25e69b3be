#pragma once
// One gzip member of whole buffers: libdeflate for small inputs and for reading, zlib for
// the chunked compressor of large inputs. Both libraries stay inside Gzip.cpp.
#include <string>
#include <string_view>

namespace brimble::codec {

// One member at level 9; inputs of DataDecode::GzipParallelMinimum bytes or more are
// compressed in chunks on several threads when the process may use more than one core.
std::string GzipCompress(std::string_view bytes);
// Exactly one member (nothing may follow it), at most DataDecode::MaxUncompressedSize
// bytes. Throws CodecError (Gzip).
std::string GzipDecompress(std::string_view member);

}  // namespace brimble::codec
