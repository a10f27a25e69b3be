#pragma once
// What the fuzz targets share: the input read as a sequence of choices and texts, so that
// one byte string can pick an operation and give it its arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brimble::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_pos >= m_size; }
    // One byte (0 once the input is used up).
    std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // A choice among `count` (count > 0).
    unsigned Pick(unsigned count) { return Byte() % count; }
    // A text of at most `max` bytes: its length is the next byte (scaled), then its bytes.
    std::string Text(std::size_t max = 255) {
        std::size_t n = Byte();
        if (n > max) n = max;
        if (n > m_size - m_pos) n = m_size - m_pos;
        std::string out(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return out;
    }
    // Everything not read yet.
    std::string Rest() {
        std::string out(reinterpret_cast<const char*>(m_data + m_pos), m_size - m_pos);
        m_pos = m_size;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Stops the run with a message when a property the target checks does not hold.
[[noreturn]] void Fail(const std::string& what);

}  // namespace brimble::fuzz
