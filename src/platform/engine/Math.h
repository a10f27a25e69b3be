/*
 * Plain value types whose operators work on copies and return new values, so nothing here
 * allocates or keeps shared state. Quaternion::Euler builds a rotation, operator* chains rotations
 * and Rotate applies the result to a vector. Equality compares floats exactly, so two routes to
 * the same rotation may still compare unequal through rounding.
 */
#pragma once
// Small vector and rotation types for transforms and UI layout.
#include <cmath>

namespace brimble::engine {

struct Vector2 {
    float x = 0, y = 0;
    Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
    Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
    Vector2 operator*(float s) const { return {x * s, y * s}; }
    bool operator==(const Vector2&) const = default;
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
    Vector3 operator+(Vector3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(Vector3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Vector3 Scale(Vector3 o) const { return {x * o.x, y * o.y, z * o.z}; }
    bool operator==(const Vector3&) const = default;
    static Vector3 one() { return {1, 1, 1}; }
};

struct Vector4 {
    float x = 0, y = 0, z = 0, w = 0;
    bool operator==(const Vector4&) const = default;
};

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    bool operator==(const Color&) const = default;
};

// Unit quaternion.
struct Quaternion {
    float x = 0, y = 0, z = 0, w = 1;

    static Quaternion identity() { return {}; }
    // Rotation by Euler angles in degrees, applied z, then x, then y.
    static Quaternion Euler(float xDeg, float yDeg, float zDeg);
    static Quaternion AngleAxisZ(float degrees) { return Euler(0, 0, degrees); }

    // The right operand acts first: (a * b).Rotate(v) matches a.Rotate(b.Rotate(v)) up to
    // rounding. Swapping the operands generally gives a different rotation.
    Quaternion operator*(const Quaternion& q) const {
        return {w * q.x + x * q.w + y * q.z - z * q.y, w * q.y - x * q.z + y * q.w + z * q.x,
                w * q.z + x * q.y - y * q.x + z * q.w, w * q.w - x * q.x - y * q.y - z * q.z};
    }
    // This is the conjugate, which equals the inverse only while the quaternion has length one.
    Quaternion Inverse() const { return {-x, -y, -z, w}; }
    Vector3 Rotate(Vector3 v) const;
    bool operator==(const Quaternion&) const = default;
};

inline Quaternion Quaternion::Euler(float xDeg, float yDeg, float zDeg) {
    // Half of pi / 180, because a quaternion stores the sine and cosine of half the angle: 90
    // degrees about z gives z and w of about 0.707.
    const float d = 3.14159265358979f / 360.0f;
    float cx = std::cos(xDeg * d), sx = std::sin(xDeg * d);
    float cy = std::cos(yDeg * d), sy = std::sin(yDeg * d);
    float cz = std::cos(zDeg * d), sz = std::sin(zDeg * d);
    Quaternion qx{sx, 0, 0, cx}, qy{0, sy, 0, cy}, qz{0, 0, sz, cz};
    return qy * qx * qz;
}

inline Vector3 Quaternion::Rotate(Vector3 v) const {
    // v' = q v q^-1, expanded.
    float tx = 2 * (y * v.z - z * v.y), ty = 2 * (z * v.x - x * v.z), tz = 2 * (x * v.y - y * v.x);
    return {v.x + w * tx + (y * tz - z * ty), v.y + w * ty + (z * tx - x * tz), v.z + w * tz + (x * ty - y * tx)};
}

}  // namespace brimble::engine
