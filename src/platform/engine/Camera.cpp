/*
 * Maps points between the world and pixels by way of the camera's local space, where z is the
 * depth and passes through unscaled.
 */
#include "platform/engine/Camera.h"

#include "platform/engine/Transform.h"

namespace brimble::engine {

// The camera's own scale plays no part in what it shows: only its position and rotation.
Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
    const Transform& t = transform();
    const Vector3 local = t.rotation().Inverse().Rotate(world - t.position());
    const float halfH = orthographicSize, halfW = orthographicSize * aspect();
    // An empty screen has aspect 0 and ends here too, before the divisions. At size 1 and 720
    // rows, local y 0.5 gives 1.5 * 0.5 * 720 = 540.
    if (halfH <= 0 || halfW <= 0) return {0, 0, local.z};
    return {(local.x / halfW + 1) * 0.5f * static_cast<float>(pixelWidth),
            (local.y / halfH + 1) * 0.5f * static_cast<float>(pixelHeight), local.z};
}

Vector3 Camera::ScreenToWorldPoint(Vector3 screen) const {
    const Transform& t = transform();
    const float halfH = orthographicSize, halfW = orthographicSize * aspect();
    Vector3 local{0, 0, screen.z};
    // Without pixels the point stays on the view axis.
    if (pixelWidth > 0 && pixelHeight > 0) {
        local.x = (screen.x / static_cast<float>(pixelWidth) * 2 - 1) * halfW;
        local.y = (screen.y / static_cast<float>(pixelHeight) * 2 - 1) * halfH;
    }
    return t.position() + t.rotation().Rotate(local);
}

}  // namespace brimble::engine
