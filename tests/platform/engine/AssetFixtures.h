#pragma once
// Small fixtures for bundle and resource tests: a temporary folder, file bytes with real
// PNG and WAV headers, and a log recorder.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/Log.h"

namespace brimble::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brimble-assets-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        m_path = made ? made : pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& rel) const { return m_path / rel; }

private:
    std::filesystem::path m_path;
};

inline void WriteFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::filesystem::path& file, const std::string& text) {
    WriteFile(file, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// The signature and IHDR chunk of a PNG of the given size (all the reader looks at), then IEND.
inline std::vector<uint8_t> Png(uint32_t width, uint32_t height) {
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
    for (int x : {8, 6, 0, 0, 0}) b.push_back(static_cast<uint8_t>(x));  // depth, colour type, methods
    for (int i = 0; i < 4; ++i) b.push_back(0);                          // CRC (not checked)
    for (int x : {0, 0, 0, 0, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82}) b.push_back(static_cast<uint8_t>(x));
    return b;
}

// A 16-bit PCM WAV file with `frames` silent frames.
inline std::vector<uint8_t> Wav(uint16_t channels, uint32_t rate, uint32_t frames) {
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    uint32_t data = frames * channels * 2;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    u32(36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    u32(data);
    b.resize(b.size() + data, 0);
    return b;
}

// A 16-bit PCM WAV file holding a sine tone of `hz` at half of full scale, on every channel.
inline std::vector<uint8_t> ToneWav(double hz, double seconds, uint32_t rate = 44100, uint16_t channels = 1) {
    const auto frames = static_cast<uint32_t>(seconds * rate);
    std::vector<uint8_t> b = Wav(channels, rate, frames);
    const std::size_t data = b.size() - std::size_t(frames) * channels * 2;
    for (uint32_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(16384 * std::sin(2 * 3.14159265358979 * hz * i / rate));
        for (uint16_t c = 0; c < channels; ++c) {
            const std::size_t at = data + (std::size_t(i) * channels + c) * 2;
            b[at] = static_cast<uint8_t>(v & 0xff);
            b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
        }
    }
    return b;
}

// Records every log line while alive; stderr is quiet meanwhile.
class LogRecorder {
public:
    LogRecorder() {
        engine::Log::SetStderr(false);
        m_handle = engine::Log::Subscribe(
            [this](const std::string& message, const std::string&, engine::LogType) { lines.push_back(message); });
    }
    ~LogRecorder() {
        engine::Log::Unsubscribe(m_handle);
        engine::Log::SetStderr(true);
    }
    bool Contains(const std::string& part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    int m_handle = 0;
};

}  // namespace brimble::testing
