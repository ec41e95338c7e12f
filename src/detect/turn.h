// One vertex turned by an orientation's rotation, exactly as a rotated scene
// holds it: the same products, summed in the same order (the build keeps
// the compiler from fusing them), so code that turns vertices one at a time
// sees the very bits of the rotated copy.
#pragma once

#include <cmath>
#include <optional>

#include "glb/scene.h"
#include "orient/orient.h"

namespace vexil {

// Every orientation is a signed permutation of the axes up to float
// residuals (cos(pi/2) = -4.4e-8, ...). For such a rotation a turned
// coordinate follows one model coordinate, possibly negated, to within
// kTurnSlack times the vertex's largest coordinate: the residuals (at most
// 1e-6 per entry, as column_follows checks) and the rounding of the sum.
inline constexpr double kTurnSlack = 4e-6;

struct Follows {
    int axis = 0;
    bool negated = false;
};

// The model coordinate that turned coordinate j follows, when column j of
// the rotation is within 1e-6 per entry of a signed unit axis.
inline std::optional<Follows> column_follows(const R3& r, int j) {
    std::optional<Follows> out;
    for (int k = 0; k < 3; ++k) {
        const double m = r.m[3 * k + j];
        if (std::fabs(std::fabs(m) - 1) <= 1e-6) {
            if (out) return std::nullopt;
            out = Follows{k, m < 0};
        } else if (!(std::fabs(m) <= 1e-6)) {
            return std::nullopt;
        }
    }
    return out;
}

struct Turn {
    float m0, m1, m2, m3, m4, m5, m6, m7, m8;

    explicit Turn(const R3& r)
        : m0(r.m[0]), m1(r.m[1]), m2(r.m[2]), m3(r.m[3]), m4(r.m[4]), m5(r.m[5]), m6(r.m[6]), m7(r.m[7]),
          m8(r.m[8]) {}

    float x(float px, float py, float pz) const { return px * m0 + py * m3 + pz * m6; }
    float y(float px, float py, float pz) const { return px * m1 + py * m4 + pz * m7; }
    float z(float px, float py, float pz) const { return px * m2 + py * m5 + pz * m8; }

    Vec3f operator()(const Vec3f& v) const { return {x(v[0], v[1], v[2]), y(v[0], v[1], v[2]), z(v[0], v[1], v[2])}; }

    Tri operator()(const Tri& t) const {
        return Tri{{(*this)(t.verts[0]), (*this)(t.verts[1]), (*this)(t.verts[2])}, t.material};
    }
};

}  // namespace vexil
