#pragma once
// Listens to what the audio layer mixes: while alive, the device is SDL's disk driver writing
// the mix to a temporary file; Finish() closes the device and returns the samples (16-bit,
// interleaved stereo). Afterwards the tests' dummy driver is back.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "AssetFixtures.h"
#include "platform/engine/Audio.h"

namespace brimble::testing {

class AudioCapture {
public:
    AudioCapture() : m_file((m_dir.path() / "mix.raw").string()) {
        engine::Audio::Close();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", m_file.c_str(), 1);
        engine::Audio::Open();
    }
    ~AudioCapture() { Restore(); }

    // Lets the device mix for a while (the disk driver writes at about real time).
    static void Listen(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
    // Waits (at most two seconds of real time) until the mixer's thread has made `done` true.
    template <class F>
    static bool ListenUntil(F done) {
        for (int i = 0; i < 200 && !done(); ++i) Listen(10);
        return done();
    }

    // Closes the device and returns the left and right samples.
    void Finish() {
        Restore();
        std::ifstream in(m_file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
            left.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
            right.push_back(
                static_cast<int16_t>(static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint8_t>(bytes[i + 3]) << 8)));
        }
    }

    static double Rms(const std::vector<int16_t>& s) {
        double sum = 0;
        for (auto v : s) sum += double(v) * v;
        return s.empty() ? 0 : std::sqrt(sum / double(s.size()));
    }
    static int Peak(const std::vector<int16_t>& s) {
        int peak = 0;
        for (auto v : s) peak = std::max(peak, std::abs(int(v)));
        return peak;
    }
    // The frequency of the sound in `s`, from the rising zero crossings of its audible part.
    static double Frequency(const std::vector<int16_t>& s, int rate = engine::Audio::Frequency) {
        std::size_t first = 0, last = 0;
        bool found = false;
        for (std::size_t i = 0; i < s.size(); ++i)
            if (std::abs(int(s[i])) > 200) {
                if (!found) first = i;
                found = true;
                last = i;
            }
        if (!found) return 0;
        int rising = 0;
        std::size_t firstCross = 0, lastCross = 0;
        for (std::size_t i = first + 1; i <= last; ++i)
            if (s[i - 1] < 0 && s[i] >= 0) {
                if (rising == 0) firstCross = i;
                lastCross = i;
                ++rising;
            }
        if (rising < 2) return 0;
        return double(rising - 1) * rate / double(lastCross - firstCross);
    }

    std::vector<int16_t> left, right;

private:
    void Restore() {
        engine::Audio::Close();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
    }
    TempDir m_dir;
    std::string m_file;
};

}  // namespace brimble::testing
