#pragma once
// The one way tests wait for the network: step frames on the engine's clock until a
// condition holds. Between frames the test blocks on the main-thread queue for posted work
// (network completions, worker results) for at most `idle`, so a frame runs as soon as an
// answer arrives instead of after a fixed sleep. `bound` of wall time only keeps a broken
// test from hanging.
#include <chrono>
#include <functional>

#include "platform/engine/Engine.h"
#include "platform/engine/MainThread.h"

namespace brimble::testing {

// Runs `frame` until `done` holds.
inline bool StepUntilWith(const std::function<void()>& frame, const std::function<bool()>& done,
                          std::chrono::milliseconds bound, std::chrono::microseconds idle) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        frame();
        if (done()) break;
        engine::MainThread::WaitForPosted(idle);
    }
    return true;
}

// Steps frames of `dt` on the engine's clock (StepFrames) until `done` holds.
inline bool StepUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30),
                      float dt = 1.0f / 60, std::chrono::microseconds idle = std::chrono::milliseconds(1)) {
    return StepUntilWith([dt] { engine::Engine::Instance().StepFrames(1, dt); }, done, bound, idle);
}

}  // namespace brimble::testing
