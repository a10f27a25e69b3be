#pragma once
// The colour space the engine renders in, and the standard conversion between the two.
// In linear space, colours authored in gamma space (vertex colours among them) are converted
// before drawing.
#include <cmath>

namespace brimble::engine {

enum class ColorSpace { Gamma, Linear };

class RenderSettings {
public:
    static inline ColorSpace colorSpace = ColorSpace::Gamma;
    static bool linear() { return colorSpace == ColorSpace::Linear; }
};

// The standard sRGB transfer curve, gamma -> linear, for one channel in 0..1.
inline float GammaToLinearSpace(float c) {
    if (c <= 0.04045f) return c / 12.92f;
    return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

}  // namespace brimble::engine
