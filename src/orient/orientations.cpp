// The 24 axis-aligned orientations, built the same way every time so that an
// orientation index names the same rotation in every report, manifest and
// baked model.
//
// Each orientation first brings one of six model axes down to -Z (the base
// rotation B) and then turns the model by k quarter turns about Z. The turn's
// cosine and sine are taken in single precision from k * (pi/2 as a float), so
// the matrices carry tiny residuals (cos(pi/2) = -4.371139e-8, ...) where the
// exact rotation has a 0; consumers see exactly these numbers, so they must not
// be "cleaned up".
#include <cmath>
#include <numbers>

#include "orient/orient.h"

namespace vexil {

namespace {

using Mat3 = std::array<std::array<float, 3>, 3>;  // [row][col], acts on column vectors

constexpr Vec3f kDownAxes[6] = {
    {0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0},
};

Vec3f cross(const Vec3f& a, const Vec3f& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float dot(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The R3 form of a matrix: row k of R3 is the image of axis k, i.e. column k.
R3 to_r3(const Mat3& b) {
    R3 r;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) r.m[3 * k + i] = b[i][k];
    return r;
}

// Rotation taking the down axis d onto (0, 0, -1).
Mat3 base_rotation(const Vec3f& d) {
    const bool on_z = std::fabs(d[0]) < 1e-6f && std::fabs(d[1]) < 1e-6f;
    if (on_z && std::fabs(d[2] + 1.0f) < 1e-6f) {
        return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    }
    if (on_z && std::fabs(d[2] - 1.0f) < 1e-6f) {
        // Half turn about X (about Y when d leans on X): 2 u u^T - I.
        const Vec3f u = std::fabs(d[0]) > 0.5f ? Vec3f{0, 1, 0} : Vec3f{1, 0, 0};
        Mat3 b{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) b[i][j] = 2.0f * u[i] * u[j] - (i == j ? 1.0f : 0.0f);
        return b;
    }
    // Shortest arc (Rodrigues): c I + [v]x + v v^T / (1 + c).
    const Vec3f target{0, 0, -1};
    const Vec3f v = cross(d, target);
    const float c = dot(d, target);
    const Mat3 vx{{{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}}};
    Mat3 b{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            b[i][j] = c * (i == j ? 1.0f : 0.0f) + vx[i][j] + v[i] * v[j] / (1.0f + c);
    return b;
}

// Counter-clockwise quarter turns about Z, seen from +Z.
R3 quarter_turn(int k) {
    const float theta = static_cast<float>(k) * static_cast<float>(std::numbers::pi / 2.0);
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    return R3{{c, s, 0, -s, c, 0, 0, 0, 1}};
}

}  // namespace

Vec3f apply(const R3& r, const Vec3f& p) {
    const auto& m = r.m;
    return {p[0] * m[0] + p[1] * m[3] + p[2] * m[6], p[0] * m[1] + p[1] * m[4] + p[2] * m[7],
            p[0] * m[2] + p[1] * m[5] + p[2] * m[8]};
}

std::vector<R3> all_24() {
    std::vector<R3> out;
    out.reserve(24);
    for (const Vec3f& d : kDownAxes) {
        const R3 base = to_r3(base_rotation(d));
        for (int k = 0; k < 4; ++k) {
            // First B, then the turn: the image of axis i is the turn applied
            // to B's image of axis i.
            const R3 turn = quarter_turn(k);
            R3 r;
            for (int row = 0; row < 3; ++row) {
                const Vec3f img = apply(turn, {base.m[3 * row], base.m[3 * row + 1], base.m[3 * row + 2]});
                for (int i = 0; i < 3; ++i) r.m[3 * row + i] = img[i];
            }
            out.push_back(r);
        }
    }
    return out;
}

}  // namespace vexil
