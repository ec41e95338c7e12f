// Pad projection, its score, and the offset that places footprint pads over
// the oriented mesh.
#include <algorithm>
#include <cmath>

#include "load/model_frame.h"
#include "raycast/raycast.h"

namespace vexil {

std::vector<PadProjection> project_pads(const TriList& tris, const std::vector<FpPad>& pads, double ox,
                                        double oy) {
    std::vector<std::array<double, 2>> points;
    points.reserve(pads.size());
    for (const FpPad& pad : pads) {
        const auto [mx, my] = to_model_frame(pad.x_mm, pad.y_mm);
        points.push_back({mx - ox, my - oy});
    }
    std::vector<std::vector<Hit>> hits = cast_rays(tris, points);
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

std::array<double, 2> ray_offset_mm(const OrientedScene& scene, const std::array<double, 2>& fp_centroid_mm) {
    // The XY centre of the bottom slab's triangles stands for the chip's
    // contact area; the footprint's centroid, in the model's frame, is moved
    // onto it.
    const float min_z = scene.aabb_min[2], max_z = scene.aabb_max[2];
    const float top = min_z + std::max(0.05f * std::max(max_z - min_z, 1e-6f), 0.05f);
    double sx = 0, sy = 0;
    size_t n = 0;
    for (const Tri& t : scene.tris) {
        float lo = INFINITY, hi = -INFINITY;
        for (const Vec3f& v : t.verts) {
            if (v[2] < lo) lo = v[2];
            if (v[2] > hi) hi = v[2];
        }
        if (!(lo >= min_z && hi <= top)) continue;
        for (const Vec3f& v : t.verts) {
            sx += v[0];
            sy += v[1];
        }
        n += 3;
    }
    double cx, cy;
    if (n > 0) {
        cx = sx / double(n);
        cy = sy / double(n);
    } else {
        cx = static_cast<double>((scene.aabb_min[0] + scene.aabb_max[0]) * 0.5f);
        cy = static_cast<double>((scene.aabb_min[1] + scene.aabb_max[1]) * 0.5f);
    }
    const auto [fx, fy] = to_model_frame(fp_centroid_mm[0], fp_centroid_mm[1]);
    return {cx - fx, cy - fy};
}

}  // namespace vexil
