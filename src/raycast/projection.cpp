// Pad projection, its score, and the offset that places footprint pads over
// the oriented mesh.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "detect/turn.h"
#include "load/model_frame.h"
#include "raycast/raycast.h"

namespace vexil {

std::vector<std::array<double, 2>> pad_ray_points(const std::vector<FpPad>& pads, double ox, double oy) {
    std::vector<std::array<double, 2>> points;
    points.reserve(pads.size());
    for (const FpPad& pad : pads) {
        const auto [mx, my] = to_model_frame(pad.x_mm, pad.y_mm);
        points.push_back({mx - ox, my - oy});
    }
    return points;
}

std::vector<PadProjection> projections_from_hits(const std::vector<FpPad>& pads, std::vector<std::vector<Hit>> hits) {
    std::vector<PadProjection> out;
    out.reserve(pads.size());
    for (size_t i = 0; i < pads.size(); ++i) {
        PadProjection p;
        p.hits = std::move(hits[i]);
        std::stable_sort(p.hits.begin(), p.hits.end(), [](const Hit& a, const Hit& b) { return a.z > b.z; });
        if (!p.hits.empty()) {
            p.top_hit = p.hits.front();
            p.bottom_hit = p.hits.back();
        }
        p.fp_pad_idx = i;
        p.x_mm = pads[i].x_mm;
        p.y_mm = pads[i].y_mm;
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<PadProjection> project_pads(const TriList& tris, const std::vector<FpPad>& pads, double ox,
                                        double oy) {
    return projections_from_hits(pads, cast_rays(tris, pad_ray_points(pads, ox, oy)));
}

ProjectionScore score_projection(const std::vector<PadProjection>& projections) {
    ProjectionScore s;
    std::vector<float> z;
    for (const PadProjection& p : projections)
        if (p.bottom_hit) z.push_back(p.bottom_hit->z);
    s.n_pads_with_hit = z.size();
    s.n_pads_total = projections.size();
    s.coverage_ratio = projections.empty() ? 0.0 : double(z.size()) / double(projections.size());
    if (z.empty()) return s;
    // Single precision throughout; sums in pad order, population deviation,
    // and the upper median for an even count.
    const float c = static_cast<float>(z.size());
    float sum = 0;
    for (float v : z) sum += v;
    const float mean = sum / c;
    float sq = 0;
    for (float v : z) sq += (v - mean) * (v - mean);
    const float var = sq / c;
    std::vector<float> sorted = z;
    std::sort(sorted.begin(), sorted.end());
    s.bottom_z_median = sorted[sorted.size() / 2];
    s.bottom_z_stddev = std::sqrt(var);
    return s;
}

namespace {

// The bottom slab: 5 % of the height, at least 0.05 mm.
inline float slab_top(float min_z, float max_z) {
    return min_z + std::max(0.05f * std::max(max_z - min_z, 1e-6f), 0.05f);
}

// Whether a (turned) triangle lies wholly in the slab [min_z, top].
inline bool in_slab(const Tri& t, float min_z, float top) {
    float lo = INFINITY, hi = -INFINITY;
    for (const Vec3f& v : t.verts) {
        if (v[2] < lo) lo = v[2];
        if (v[2] > hi) hi = v[2];
    }
    return lo >= min_z && hi <= top;
}

// The XY centre of the slab's corners (n of them, summing to sx, sy), or of
// the bounds when the slab is empty, minus the footprint's centroid taken
// into the model's frame.
std::array<double, 2> offset_from(double sx, double sy, size_t n, const Vec3f& lo, const Vec3f& hi,
                                  const std::array<double, 2>& fp_centroid_mm) {
    double cx, cy;
    if (n > 0) {
        cx = sx / double(n);
        cy = sy / double(n);
    } else {
        cx = static_cast<double>((lo[0] + hi[0]) * 0.5f);
        cy = static_cast<double>((lo[1] + hi[1]) * 0.5f);
    }
    const auto [fx, fy] = to_model_frame(fp_centroid_mm[0], fp_centroid_mm[1]);
    return {cx - fx, cy - fy};
}

}  // namespace

std::array<double, 2> ray_offset_mm(const OrientedScene& scene, const std::array<double, 2>& fp_centroid_mm) {
    // The XY centre of the bottom slab's triangles stands for the chip's
    // contact area; the footprint's centroid, in the model's frame, is moved
    // onto it.
    const float min_z = scene.aabb_min[2];
    const float top = slab_top(min_z, scene.aabb_max[2]);
    double sx = 0, sy = 0;
    size_t n = 0;
    for (const Tri& t : scene.tris) {
        if (!in_slab(t, min_z, top)) continue;
        for (const Vec3f& v : t.verts) {
            sx += v[0];
            sy += v[1];
        }
        n += 3;
    }
    return offset_from(sx, sy, n, scene.aabb_min, scene.aabb_max, fp_centroid_mm);
}

std::vector<std::array<double, 2>> turned_ray_offsets_mm(const TriList& model_tris, const std::vector<R3>& rotations,
                                                         const std::vector<TurnedBounds>& bounds,
                                                         const std::array<double, 2>& fp_centroid_mm) {
    // Rotations with the same Z column and the same Z bounds have the same
    // slab; the quarter turns about Z share it, so it is found once for them.
    struct Slab {
        std::array<float, 5> key;  // Z column and Z bounds, compared bit for bit
        std::vector<uint32_t> tris;
    };
    auto same = [](const std::array<float, 5>& a, const std::array<float, 5>& b) {
        return std::memcmp(a.data(), b.data(), sizeof a) == 0;
    };
    std::vector<Slab> slabs;
    std::vector<std::array<double, 2>> out;
    for (size_t i = 0; i < rotations.size(); ++i) {
        const Turn turn(rotations[i]);
        const Vec3f& lo = bounds[i].lo;
        const Vec3f& hi = bounds[i].hi;
        const std::array<float, 5> key{turn.m2, turn.m5, turn.m8, lo[2], hi[2]};
        const Slab* slab = nullptr;
        for (const Slab& s : slabs)
            if (same(s.key, key)) slab = &s;
        if (!slab) {
            Slab s{key, {}};
            const float top = slab_top(lo[2], hi[2]);
            for (uint32_t k = 0; k < model_tris.size(); ++k) {
                const Vec3f* v = model_tris[k].verts.data();
                Tri z_only{};
                for (int c = 0; c < 3; ++c) z_only.verts[c][2] = turn.z(v[c][0], v[c][1], v[c][2]);
                if (in_slab(z_only, lo[2], top)) s.tris.push_back(k);
            }
            slabs.push_back(std::move(s));
            slab = &slabs.back();
        }
        double sx = 0, sy = 0;
        for (uint32_t k : slab->tris)
            for (const Vec3f& v : model_tris[k].verts) {
                sx += turn.x(v[0], v[1], v[2]);
                sy += turn.y(v[0], v[1], v[2]);
            }
        out.push_back(offset_from(sx, sy, 3 * slab->tris.size(), lo, hi, fp_centroid_mm));
    }
    return out;
}

}  // namespace vexil
