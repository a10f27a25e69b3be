#pragma once
// Camera: an orthographic camera as the UI uses it, with the conversions between world
// points and screen points.
//
// The camera looks along its object's +z. It shows orthographicSize world units above and
// below its centre (half the view's height) and as much to each side as the screen's aspect
// gives; the screen is pixelWidth x pixelHeight pixels with x from the left edge and y from
// the bottom edge. A screen point's z is its depth: the distance from the camera's plane
// along the view direction, in world units.
//
// What it promises: ScreenToWorldPoint(WorldToScreenPoint(p)) gives p back (up to float
// rounding) for any rotation, position and positive size; a camera with a zero-sized screen
// or view maps every point to the screen's origin instead of dividing by zero.
#include "platform/engine/Component.h"
#include "platform/engine/Math.h"

namespace brimble::engine {

class Camera : public Component {
public:
    float orthographicSize = 1;  // half the view height, in world units
    int pixelWidth = 1280;
    int pixelHeight = 720;

    float aspect() const { return pixelHeight > 0 ? static_cast<float>(pixelWidth) / static_cast<float>(pixelHeight) : 0; }
    Vector3 WorldToScreenPoint(Vector3 world) const;
    Vector3 ScreenToWorldPoint(Vector3 screen) const;
};

}  // namespace brimble::engine
