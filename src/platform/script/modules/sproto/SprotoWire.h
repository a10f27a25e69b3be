#pragma once
// Reading and writing the pieces of an encoded message: little-endian integers, the entries
// of a struct and the length-prefixed elements of an array. Shared by the schema loader (the
// schema binary is itself a message) and the decoder.
//
// A struct is a u16 entry count N, N u16 entries and a data part. With a running tag from 0,
// an odd entry v skips (v+1)/2 tags, an even non-zero entry is the inline value v/2-1 of the
// current tag, and 0 means the current tag's value is the next blob (u32 length + bytes) of
// the data part.
#include <cstddef>
#include <cstdint>

namespace brimble::script::sproto {

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t* p) { return GetU32(p) | (static_cast<uint64_t>(GetU32(p + 4)) << 32); }

inline void PutU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One value of a struct: inline or a data blob, under its tag.
struct Entry {
    int64_t tag = 0;
    bool data = false;
    int value = 0;  // inline value
    const uint8_t* blob = nullptr;
    uint32_t size = 0;
};

// Walks the entries of one encoded struct, checking that each blob lies inside it.
class StructReader {
public:
    // False if the bytes cannot hold the entry count and the entries.
    bool Open(const uint8_t* p, size_t size) {
        if (size < 2) return false;
        m_count = GetU16(p);
        size_t header = 2 + 2 * static_cast<size_t>(m_count);
        if (header > size) return false;
        m_start = p;
        m_data = p + header;
        m_end = p + size;
        return true;
    }
    int Count() const { return m_count; }
    // Whether every entry is a data reference (no skips, no inline values).
    bool AllData() const {
        for (int i = 0; i < m_count; ++i)
            if (GetU16(m_start + 2 + 2 * i) != 0) return false;
        return true;
    }
    // 1 with the next value, 0 at the end, -1 on a blob that does not fit.
    int Next(Entry& e) {
        while (m_index < m_count) {
            uint16_t v = GetU16(m_start + 2 + 2 * m_index++);
            if (v & 1) {
                m_tag += (v + 1) / 2;
                continue;
            }
            e.tag = m_tag++;
            e.data = v == 0;
            if (e.data) {
                if (m_end - m_data < 4) return -1;
                e.size = GetU32(m_data);
                if (e.size > static_cast<size_t>(m_end - m_data - 4)) return -1;
                e.blob = m_data + 4;
                m_data += 4 + e.size;
            } else {
                e.value = v / 2 - 1;
            }
            return 1;
        }
        return 0;
    }
    // Bytes of the struct read so far: all of it once Next has returned 0.
    size_t Consumed() const { return static_cast<size_t>(m_data - m_start); }

private:
    const uint8_t* m_start = nullptr;
    const uint8_t* m_data = nullptr;
    const uint8_t* m_end = nullptr;
    int m_count = 0;
    int m_index = 0;
    int64_t m_tag = 0;
};

// Calls each(bytes, size) for the length-prefixed elements of an array blob; false unless they
// tile it exactly or as soon as `each` returns false.
template <class Each>
bool ForEachElement(const uint8_t* p, size_t size, Each&& each) {
    while (size > 0) {
        if (size < 4) return false;
        uint32_t n = GetU32(p);
        if (n > size - 4) return false;
        if (!each(p + 4, n)) return false;
        p += 4 + n;
        size -= 4 + n;
    }
    return true;
}

}  // namespace brimble::script::sproto
