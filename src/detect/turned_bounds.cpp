// The bounds of the model in every orientation, without turning it.
//
// A turned coordinate follows one model coordinate to within kTurnSlack
// times the model's largest coordinate M (turn.h). So its lowest value over
// the model is reached only by a vertex whose model coordinate lies within
// 2 * kTurnSlack * M of that coordinate's own lowest value: any other vertex
// turns out strictly higher than the lowest one does. Those few vertices are
// listed once per axis and end; each orientation turns only them, in model
// order and with the same comparisons as the full pass, so it gets the same
// bounds bit for bit (the first of equal values, NaN never). A model with a
// non-finite coordinate, or a rotation far from a signed permutation, gets
// the full pass.
#include <cmath>

#include "detect/detect.h"
#include "detect/full_turn_bounds.h"
#include "detect/turn.h"

namespace vexil {

namespace {

constexpr float kInf = INFINITY;

// Vertices by number: 3 * triangle + corner.
inline const Vec3f& vertex(const TriList& tris, uint32_t n) { return tris[n / 3].verts[n % 3]; }

}  // namespace

std::vector<TurnedBounds> turned_bounds_all(const TriList& tris, const std::vector<R3>& rotations) {
    std::vector<TurnedBounds> out(rotations.size());
    double lowest[3] = {kInf, kInf, kInf}, highest[3] = {-kInf, -kInf, -kInf}, big = 0;
    bool finite = tris.size() <= (uint32_t{0xFFFFFFFF} / 3);
    for (const Tri& t : tris)
        for (const Vec3f& v : t.verts)
            for (int k = 0; k < 3; ++k) {
                finite = finite && std::isfinite(v[k]);
                lowest[k] = std::min<double>(lowest[k], v[k]);
                highest[k] = std::max<double>(highest[k], v[k]);
                big = std::max<double>(big, std::fabs(v[k]));
            }
    if (!finite) {
        for (size_t i = 0; i < rotations.size(); ++i) turned_bounds(tris, rotations[i], out[i].lo, out[i].hi);
        return out;
    }
    const double window = 2 * kTurnSlack * big;
    std::vector<uint32_t> low[3], high[3];  // per axis, in model order
    for (uint32_t n = 0; n < 3 * tris.size(); ++n) {
        const Vec3f& v = vertex(tris, n);
        for (int k = 0; k < 3; ++k) {
            if (v[k] <= lowest[k] + window) low[k].push_back(n);
            if (v[k] >= highest[k] - window) high[k].push_back(n);
        }
    }
    for (size_t i = 0; i < rotations.size(); ++i) {
        const Turn turn(rotations[i]);
        float lo[3], hi[3];
        bool plain = false;
        for (int j = 0; j < 3 && !plain; ++j) {
            const std::optional<Follows> f = column_follows(rotations[i], j);
            if (!f) {
                plain = true;
                break;
            }
            auto turned = [&](uint32_t n) {
                const Vec3f& v = vertex(tris, n);
                return j == 0 ? turn.x(v[0], v[1], v[2]) : j == 1 ? turn.y(v[0], v[1], v[2]) : turn.z(v[0], v[1], v[2]);
            };
            float l = kInf, h = -kInf;
            for (uint32_t n : f->negated ? high[f->axis] : low[f->axis]) {
                const float r = turned(n);
                l = r < l ? r : l;
            }
            for (uint32_t n : f->negated ? low[f->axis] : high[f->axis]) {
                const float r = turned(n);
                h = r > h ? r : h;
            }
            lo[j] = l;
            hi[j] = h;
        }
        if (plain) {
            turned_bounds(tris, rotations[i], out[i].lo, out[i].hi);
            continue;
        }
        out[i].lo = {lo[0], lo[1], lo[2]};
        out[i].hi = {hi[0], hi[1], hi[2]};
    }
    return out;
}

}  // namespace vexil
