// Casting the pad rays of several orientations of one model at once.
//
// The manifest casts in all 24 orientations, and eight of them share each
// vertical model axis: seen down that axis, a triangle's XY box in any of
// the eight is its box in the model's two other axes, permuted and negated
// by the quarter turns. So a triangle's grown box is worked out once per
// axis, on the model, and serves all eight. The orientation matrices carry
// float residuals where the exact turn has a 0, so a rotated coordinate is
// only within a few 1e-7 of its model counterpart; the shared box is grown
// by that much more and takes its margin from bounds on the rotated
// triangle's extent, area and magnitude, so it holds every box the rotated
// triangle could get. Triangles for which no such bound is tight (walls
// seen edge-on, slivers, non-finite or huge corners) keep the per-orientation
// box.
//
// Nor is the model turned whole: the rays of the eight orientations
// are taken back into the model's frame (a negation and a swap, both exact)
// and binned together, each triangle's shared box is looked up once for all
// of them, and only a triangle that meets a ray's box is turned, vertex by
// vertex exactly as the turned copy would hold it, for the test itself.
#include <cmath>
#include <optional>

#include "detect/turn.h"
#include "raycast/ray_query.h"

namespace vexil {

using namespace ray_query;

namespace {

// The grown box of `t` seen down model axis `axis`, in the other two axes
// (lower index first), valid in every orientation that turns `axis`
// vertical within kTurnSlack; false when no tight bound exists.
bool shared_box(const Tri& t, int axis, std::array<float, 4>& out) {
    const int ua = axis == 0 ? 1 : 0, ub = axis == 2 ? 1 : 2;
    float big = 0;
    for (const Vec3f& v : t.verts)
        for (float c : v) big = std::max(big, std::fabs(c));
    // NaN corners make `big` unreliable; they fail the comparisons below.
    if (!(big <= 1e30f)) return false;
    for (const Vec3f& v : t.verts)
        for (float c : v)
            if (!(std::fabs(c) <= big)) return false;
    const double umin = std::min({t.verts[0][ua], t.verts[1][ua], t.verts[2][ua]});
    const double umax = std::max({t.verts[0][ua], t.verts[1][ua], t.verts[2][ua]});
    const double vmin = std::min({t.verts[0][ub], t.verts[1][ub], t.verts[2][ub]});
    const double vmax = std::max({t.verts[0][ub], t.verts[1][ub], t.verts[2][ub]});
    const Vec3f& a = t.verts[0];
    const Vec3f& b = t.verts[1];
    const Vec3f& c = t.verts[2];
    const double d =
        (double(a[ua]) - c[ua]) * (double(b[ub]) - c[ub]) - (double(b[ua]) - c[ua]) * (double(a[ub]) - c[ub]);
    const double e = kTurnSlack * big;  // each rotated coordinate moves at most this far
    const double extent = std::max(umax - umin, vmax - vmin);
    // Each difference of coordinates moves by at most 2e, so the doubled
    // area by at most 8e (L + e); the rest bounds the double rounding.
    const double d_low = std::fabs(d) - 8 * e * (extent + e) - 1e-12 * extent * extent;
    if (!(d_low > 0)) return false;
    const double ext_up = (extent + 2 * e) * (1 + 1e-12);
    const double inv_q = ext_up * ext_up / d_low;
    if (!(inv_q <= 1e3)) return false;
    const double mag =
        std::max(std::max(std::fabs(umin), std::fabs(umax)), std::max(std::fabs(vmin), std::fabs(vmax))) + e;
    const double margin = ext_up * (1e-4 + inv_q * (2e-6 + 5e-7 * inv_q)) + mag * 1e-6 + 1e-9 + e;
    // Into floats, rounded outwards: a float conversion moves a value by at
    // most 2^-24 of it, less than the 1e-6 taken off or added here.
    auto down = [](double x) { return static_cast<float>(x - (std::fabs(x) * 1e-6 + 1e-30)); };
    auto up = [](double x) { return static_cast<float>(x + (std::fabs(x) * 1e-6 + 1e-30)); };
    out = {down(umin - margin), down(vmin - margin), up(umax + margin), up(vmax + margin)};
    return true;
}

// How an orientation's X and Y read a shared box: which of the box's two
// axes, and with which sign.
struct BoxReading {
    int x_from = 0, y_from = 1;
    bool x_negated = false, y_negated = false;
};

// The reading for `rotation`, when it turns `axis` vertical and is within
// kTurnSlack of a signed permutation.
std::optional<BoxReading> box_reading(const R3& rotation, int axis) {
    const std::optional<Follows> x = column_follows(rotation, 0);
    const std::optional<Follows> y = column_follows(rotation, 1);
    const std::optional<Follows> z = column_follows(rotation, 2);
    if (!x || !y || !z || z->axis != axis || x->axis == y->axis || x->axis == axis || y->axis == axis)
        return std::nullopt;
    const int ua = axis == 0 ? 1 : 0;
    BoxReading r;
    r.x_from = x->axis == ua ? 0 : 1;
    r.y_from = y->axis == ua ? 0 : 1;
    r.x_negated = x->negated;
    r.y_negated = y->negated;
    return r;
}

// A ray of one turn, by turn and ray index.
struct Owner {
    uint32_t turn, ray;
};

// The turned copy of one turn, made only for a turn whose rotation is not
// close enough to a signed permutation to share boxes.
std::vector<std::vector<Hit>> cast_one_turn(const TriList& model_tris, const TurnRays& t) {
    const Turn turn(t.rotation);
    TriList turned;
    turned.reserve(model_tris.size());
    for (const Tri& tri : model_tris) turned.push_back(turn(tri));
    return cast_rays(turned, t.points);
}

}  // namespace

std::optional<int> vertical_axis(const R3& rotation) {
    for (int axis = 0; axis < 3; ++axis)
        if (box_reading(rotation, axis)) return axis;
    return std::nullopt;
}

std::vector<std::vector<std::vector<Hit>>> cast_turned(const TriList& model_tris, int axis,
                                                       const std::vector<TurnRays>& turns) {
    std::vector<std::vector<std::vector<Hit>>> hits(turns.size());
    std::vector<BoxReading> readings;
    std::vector<Turn> rotations;
    std::vector<uint32_t> shared;  // the turns that read the shared boxes
    for (uint32_t o = 0; o < turns.size(); ++o) {
        const std::optional<BoxReading> r = box_reading(turns[o].rotation, axis);
        if (!r) {
            hits[o] = cast_one_turn(model_tris, turns[o]);
            continue;
        }
        shared.push_back(o);
        hits[o].resize(turns[o].points.size());
    }
    if (shared.empty()) return hits;

    // Every ray in the model's frame, as the float point its turn tests.
    std::vector<std::array<double, 2>> model_points;
    std::vector<Owner> owner;
    std::vector<std::array<float, 2>> turned_point;
    readings.resize(turns.size());
    for (uint32_t o : shared) {
        const std::optional<BoxReading> r = box_reading(turns[o].rotation, axis);
        readings[o] = *r;
        for (uint32_t k = 0; k < turns[o].points.size(); ++k) {
            const auto px = static_cast<float>(turns[o].points[k][0]);
            const auto py = static_cast<float>(turns[o].points[k][1]);
            std::array<double, 2> q{};
            q[r->x_from] = r->x_negated ? -px : px;
            q[r->y_from] = r->y_negated ? -py : py;
            model_points.push_back(q);
            owner.push_back({o, k});
            turned_point.push_back({px, py});
        }
    }
    for (const TurnRays& t : turns) rotations.emplace_back(t.rotation);
    const RayBins b = bin_rays(model_points);
    // Per turn, its binned and unbinned rays (indices into model_points).
    std::vector<std::vector<uint32_t>> binned_of(turns.size()), unbinned_of(turns.size());
    for (uint32_t c : b.rays) binned_of[owner[c].turn].push_back(c);
    for (uint32_t c : b.unbinned) unbinned_of[owner[c].turn].push_back(c);

    // The triangle turned for one turn, made once per triangle and turn.
    std::vector<Tri> turned(turns.size());
    std::vector<uint8_t> made(turns.size());
    auto test = [&](const Tri& t, uint32_t k, uint32_t c) {
        const Owner& w = owner[c];
        if (!made[w.turn]) {
            turned[w.turn] = rotations[w.turn](t);
            made[w.turn] = 1;
        }
        float z;
        if (ray_hits(turned[w.turn], turned_point[c][0], turned_point[c][1], z)) hits[w.turn][w.ray].push_back({k, z});
    };
    // The binned rays inside a box of the model's frame, of one turn or of all
    // (turn < 0).
    auto walk = [&](const Tri& t, uint32_t k, const Box2& box, int64_t only_turn) {
        for_rays_in_box(b, box, [&](uint32_t c) {
            if (only_turn < 0 || owner[c].turn == only_turn) test(t, k, c);
        });
    };

    for (size_t i = 0; i < model_tris.size(); ++i) {
        const auto k = static_cast<uint32_t>(i);
        const Tri& t = model_tris[k];
        std::fill(made.begin(), made.end(), 0);
        std::array<float, 4> sb;
        if (shared_box(t, axis, sb)) {
            // Whatever each turn's own filing, the test itself refuses what
            // that filing would have skipped.
            for (uint32_t c : b.unbinned) test(t, k, c);
            if (b.nx > 0) walk(t, k, Box2{sb[0], sb[1], sb[2], sb[3]}, -1);
            continue;
        }
        // No shared bound: each turn files its own turned triangle.
        for (uint32_t o : shared) {
            turned[o] = rotations[o](t);
            made[o] = 1;
            Box2 box{};
            const Filing filing = grown_box(turned[o], box);
            if (filing == Filing::Never) continue;
            for (uint32_t c : unbinned_of[o]) test(t, k, c);
            if (b.nx == 0) continue;
            if (filing == Filing::Always) {
                for (uint32_t c : binned_of[o]) test(t, k, c);
                continue;
            }
            // The turned box back in the model's frame.
            const BoxReading& r = readings[o];
            double lo[2], hi[2];
            lo[r.x_from] = r.x_negated ? -box.xmax : box.xmin;
            hi[r.x_from] = r.x_negated ? -box.xmin : box.xmax;
            lo[r.y_from] = r.y_negated ? -box.ymax : box.ymin;
            hi[r.y_from] = r.y_negated ? -box.ymin : box.ymax;
            walk(t, k, Box2{lo[0], lo[1], hi[0], hi[1]}, o);
        }
    }
    return hits;
}

}  // namespace vexil
