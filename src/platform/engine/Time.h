#pragma once
// Frame time as the components see it. Scaled values follow timeScale; unscaled ones do not.
#include <cstdint>

namespace brimble::engine {

class Time {
public:
    static float deltaTime();
    static float unscaledDeltaTime();
    static double time();  // scaled seconds since the engine started
    static double unscaledTime();
    static float timeScale();
    static void SetTimeScale(float scale);
    static int64_t frameCount();
    static double realtimeSinceStartup();  // the clock's seconds since the engine got it, also inside a frame
};

}  // namespace brimble::engine
