// Column-major 4x4 single-precision matrices for node transforms.
//
// Element (row r, column c) sits at index c * 4 + r, as glTF stores `matrix`.
// Sums run left to right in float so results do not depend on the compiler.
#pragma once

#include <array>

namespace vexil {

using Mat4f = std::array<float, 16>;

inline Mat4f mat4_identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// a × b: b is applied first.
inline Mat4f mat4_mul(const Mat4f& a, const Mat4f& b) {
    Mat4f out;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out[c * 4 + r] = a[0 * 4 + r] * b[c * 4 + 0] + a[1 * 4 + r] * b[c * 4 + 1] +
                             a[2 * 4 + r] * b[c * 4 + 2] + a[3 * 4 + r] * b[c * 4 + 3];
    return out;
}

// T × R × S as glTF defines a node's local transform; the quaternion is
// (x, y, z, w) and is used as given (glTF requires it to be unit length).
inline Mat4f mat4_from_trs(const std::array<float, 3>& t, const std::array<float, 4>& q,
                           const std::array<float, 3>& s) {
    float x = q[0], y = q[1], z = q[2], w = q[3];
    float x2 = x + x, y2 = y + y, z2 = z + z;
    float xx = x * x2, xy = x * y2, xz = x * z2;
    float yy = y * y2, yz = y * z2, zz = z * z2;
    float wx = w * x2, wy = w * y2, wz = w * z2;
    return {(1.0f - (yy + zz)) * s[0], (xy + wz) * s[0],          (xz - wy) * s[0],          0,
            (xy - wz) * s[1],          (1.0f - (xx + zz)) * s[1], (yz + wx) * s[1],          0,
            (xz + wy) * s[2],          (yz - wx) * s[2],          (1.0f - (xx + yy)) * s[2], 0,
            t[0],                      t[1],                      t[2],                      1};
}

}  // namespace vexil
