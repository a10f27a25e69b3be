#pragma once
// Zero-packing of encoded messages. The input is taken as 8-byte words (the last one padded with
// zeros). A word becomes a tag byte whose bit i tells that byte i is non-zero, followed by its
// non-zero bytes; runs of mostly non-zero words are copied raw instead, as FF, a count byte N
// and (N+1) words. A run opens on a word without zeros, takes words with at most two zeros and
// holds at most 256 words.
#include <cstddef>
#include <cstdint>

namespace brimble::script::sproto {

// Room Pack needs for `size` input bytes (2 bytes per 256 words, plus 2 for the last word).
inline size_t PackBound(size_t size) { return size + 2 * ((size + 2047) / 2048) + 2; }

// Packs `size` bytes into `out`, which has room for PackBound(size) + 8 bytes; returns the
// packed size.
size_t Pack(const uint8_t* in, size_t size, uint8_t* out);

// The unpacked size of a packed stream (always a multiple of 8), or SIZE_MAX if the stream is
// malformed: a run without its count byte or its words, or a tag with fewer bytes left than
// it has bits set.
size_t UnpackedSize(const uint8_t* in, size_t size);

// Unpacks a stream that UnpackedSize accepted into `out`, which holds that many bytes.
void Unpack(const uint8_t* in, size_t size, uint8_t* out);

}  // namespace brimble::script::sproto
