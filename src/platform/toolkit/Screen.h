#pragma once
// Screen: the size of the screen the UI is shown on, in pixels. The headless host has no
// window, so the size is a setting (1280 x 720 unless a front end or a test sets another).
//
// Screen positions are pixels from the top-left corner, y growing downwards, as a window
// reports them. The UI's world space is the same pixels with y growing upwards from the
// bottom edge, so a UI root that fills the screen sits at (width / 2, height / 2).
#include "platform/engine/Math.h"

namespace brimble::toolkit {

class Screen {
public:
    static inline int width = 1280;
    static inline int height = 720;

    // A screen position (top-left origin) as a point of the UI's world space, and back.
    static engine::Vector3 ToWorld(engine::Vector2 screen) { return {screen.x, static_cast<float>(height) - screen.y, 0}; }
    static engine::Vector2 FromWorld(engine::Vector3 world) { return {world.x, static_cast<float>(height) - world.y}; }
};

}  // namespace brimble::toolkit
