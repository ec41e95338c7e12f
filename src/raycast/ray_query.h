// The pieces of the vertical ray query shared by the plain batch and the
// batch over turned copies of a model: the single-ray test, the filing of a
// triangle by its grown XY box, and the bins of the ray points. See ray.cpp
// for why the margin makes the batch exact.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "raycast/raycast.h"

namespace vexil::ray_query {

// The single-precision test of one triangle against the vertical line (x, y).
inline bool ray_hits(const Tri& t, float x, float y, float& z) {
    const Vec3f& a = t.verts[0];
    const Vec3f& b = t.verts[1];
    const Vec3f& c = t.verts[2];
    const float d = (a[0] - c[0]) * (b[1] - c[1]) + (c[0] - b[0]) * (a[1] - c[1]);
    if (std::fabs(d) < 1e-9f) return false;
    const float px = x - c[0];
    const float py = y - c[1];
    const float la = ((b[1] - c[1]) * px + (c[0] - b[0]) * py) / d;
    const float lb = ((c[1] - a[1]) * px + (a[0] - c[0]) * py) / d;
    const float lc = 1.0f - la - lb;
    if (!(la >= -1e-6f && lb >= -1e-6f && lc >= -1e-6f)) return false;
    z = a[2] * la + b[2] * lb + c[2] * lc;
    return true;
}

struct Box2 {
    double xmin, ymin, xmax, ymax;
};

// How a triangle meets the rays.
enum class Filing { Never, Always, Boxed };

// The doubled signed area exactly as the ray test computes it.
inline float test_determinant(const Tri& t) {
    const Vec3f& a = t.verts[0];
    const Vec3f& b = t.verts[1];
    const Vec3f& c = t.verts[2];
    return (a[0] - c[0]) * (b[1] - c[1]) + (c[0] - b[0]) * (a[1] - c[1]);
}

// A triangle the test always skips (edge-on in float) is filed nowhere; one
// whose accepted points cannot be bounded tightly is tested by every ray;
// the rest get their XY box grown by the margin described above.
inline Filing grown_box(const Tri& t, Box2& box) {
    if (!(std::fabs(test_determinant(t)) >= 1e-9f)) {
        // NaN determinants fall through to the always list: the test's own
        // comparison decides for them.
        if (std::fabs(test_determinant(t)) < 1e-9f) return Filing::Never;
        return Filing::Always;
    }
    double xmin = INFINITY, ymin = INFINITY, xmax = -INFINITY, ymax = -INFINITY;
    for (const Vec3f& v : t.verts) {
        if (!std::isfinite(v[0]) || !std::isfinite(v[1])) return Filing::Always;
        xmin = std::min<double>(xmin, v[0]);
        xmax = std::max<double>(xmax, v[0]);
        ymin = std::min<double>(ymin, v[1]);
        ymax = std::max<double>(ymax, v[1]);
    }
    const Vec3f& a = t.verts[0];
    const Vec3f& b = t.verts[1];
    const Vec3f& c = t.verts[2];
    const double d = (double(a[0]) - c[0]) * (double(b[1]) - c[1]) + (double(c[0]) - b[0]) * (double(a[1]) - c[1]);
    const double extent = std::max(xmax - xmin, ymax - ymin);
    // inv_q = 1 / q, so that one division serves both terms below; a zero
    // determinant gives infinity (or NaN with a zero extent) and is refused.
    const double inv_q = (extent * extent) / std::fabs(d);
    if (!(inv_q <= 1e3)) return Filing::Always;
    // Rounding of the barycentric terms grows as 1/q (numerators) and 1/q^2
    // (the determinant's relative error times a large coordinate); the query
    // point and corners are also rounded at the coordinates' magnitude.
    const double mag = std::max({std::fabs(xmin), std::fabs(xmax), std::fabs(ymin), std::fabs(ymax)});
    const double margin = extent * (1e-4 + inv_q * (2e-6 + 5e-7 * inv_q)) + mag * 1e-6 + 1e-9;
    box = Box2{xmin - margin, ymin - margin, xmax + margin, ymax + margin};
    return Filing::Boxed;
}

// The ray points in a uniform grid of about one ray per cell. Points are the
// float values the test uses, so containment in a grown box is decided on
// exactly what the test sees.
struct RayBins {
    std::vector<float> x, y;           // per ray
    double x0 = INFINITY, y0 = INFINITY;  // box of the binned points
    double x1 = -INFINITY, y1 = -INFINITY;
    double inv_cell = 1;               // 1 / cell edge length
    uint32_t nx = 0, ny = 0;           // cells per axis; 0 when nothing is binned
    std::vector<uint32_t> start;       // nx*ny+1 offsets into `rays`
    std::vector<uint32_t> rays;        // ray indices, ascending within a cell
    std::vector<uint32_t> unbinned;    // rays at non-finite points
};

// Clamp and truncate (a floor on the clamped, non-negative value): monotone
// in v, so a point inside [lo, hi] always lands in a cell between those of lo
// and hi. Finite v only.
inline uint32_t cell_of(double v, double origin, double inv_cell, uint32_t n) {
    return static_cast<uint32_t>(std::clamp((v - origin) * inv_cell, 0.0, static_cast<double>(n - 1)));
}

inline RayBins bin_rays(const std::vector<std::array<double, 2>>& points) {
    RayBins b;
    const size_t n = points.size();
    b.x.resize(n);
    b.y.resize(n);
    size_t binned = 0;
    for (size_t r = 0; r < n; ++r) {
        b.x[r] = static_cast<float>(points[r][0]);
        b.y[r] = static_cast<float>(points[r][1]);
        if (!std::isfinite(b.x[r]) || !std::isfinite(b.y[r])) {
            b.unbinned.push_back(static_cast<uint32_t>(r));
            continue;
        }
        ++binned;
        b.x0 = std::min<double>(b.x0, b.x[r]);
        b.y0 = std::min<double>(b.y0, b.y[r]);
        b.x1 = std::max<double>(b.x1, b.x[r]);
        b.y1 = std::max<double>(b.y1, b.y[r]);
    }
    if (binned == 0) return b;
    // Square cells, about one ray each; a row of rays gets a row of cells.
    const double w = b.x1 - b.x0, h = b.y1 - b.y0;
    const double cell = std::max(std::sqrt(w * h / double(binned)), std::max(w, h) / double(binned));
    b.inv_cell = cell > 0 && std::isfinite(1.0 / cell) ? 1.0 / cell : 1.0;
    b.nx = static_cast<uint32_t>(std::clamp(std::floor(w * b.inv_cell) + 1, 1.0, 4096.0));
    b.ny = static_cast<uint32_t>(std::clamp(std::floor(h * b.inv_cell) + 1, 1.0, 4096.0));
    b.start.assign(size_t(b.nx) * b.ny + 1, 0);
    std::vector<uint32_t> cell_of_ray(n, 0);
    for (size_t r = 0; r < n; ++r) {
        if (!std::isfinite(b.x[r]) || !std::isfinite(b.y[r])) continue;
        const uint32_t c = cell_of(b.y[r], b.y0, b.inv_cell, b.ny) * b.nx + cell_of(b.x[r], b.x0, b.inv_cell, b.nx);
        cell_of_ray[r] = c;
        ++b.start[c + 1];
    }
    for (size_t c = 1; c < b.start.size(); ++c) b.start[c] += b.start[c - 1];
    b.rays.resize(binned);
    std::vector<uint32_t> fill(b.start.begin(), b.start.end() - 1);
    for (size_t r = 0; r < n; ++r)
        if (std::isfinite(b.x[r]) && std::isfinite(b.y[r])) b.rays[fill[cell_of_ray[r]]++] = static_cast<uint32_t>(r);
    return b;
}

// visit(r) for every binned ray r inside `box` (bounds included), in bin
// order; outside the grown box the test cannot accept a point.
template <class Visit>
void for_rays_in_box(const RayBins& b, const Box2& box, Visit&& visit) {
    if (box.xmax < b.x0 || box.xmin > b.x1 || box.ymax < b.y0 || box.ymin > b.y1) return;
    const uint32_t i0 = cell_of(box.xmin, b.x0, b.inv_cell, b.nx), i1 = cell_of(box.xmax, b.x0, b.inv_cell, b.nx);
    const uint32_t j0 = cell_of(box.ymin, b.y0, b.inv_cell, b.ny), j1 = cell_of(box.ymax, b.y0, b.inv_cell, b.ny);
    for (uint32_t j = j0; j <= j1; ++j) {
        const uint32_t* it = b.rays.data() + b.start[size_t(j) * b.nx + i0];
        const uint32_t* end = b.rays.data() + b.start[size_t(j) * b.nx + i1 + 1];
        for (; it != end; ++it) {
            const uint32_t r = *it;
            if (b.x[r] < box.xmin || b.x[r] > box.xmax || b.y[r] < box.ymin || b.y[r] > box.ymax) continue;
            visit(r);
        }
    }
}

// The batch, with each triangle's filing and box from `file(k, box)`.
template <class FileTriangle>
std::vector<std::vector<Hit>> cast_filed(const TriList& tris, const std::vector<std::array<double, 2>>& points,
                                         FileTriangle&& file) {
    std::vector<std::vector<Hit>> hits(points.size());
    const RayBins b = bin_rays(points);
    auto test = [&](uint32_t k, uint32_t r) {
        float z;
        if (ray_hits(tris[k], b.x[r], b.y[r], z)) hits[r].push_back({k, z});
    };
    for (size_t i = 0; i < tris.size(); ++i) {
        const auto k = static_cast<uint32_t>(i);
        Box2 box{};
        const Filing filing = file(k, box);
        if (filing == Filing::Never) continue;
        for (uint32_t r : b.unbinned) test(k, r);
        if (b.nx == 0) continue;
        if (filing == Filing::Always) {
            for (uint32_t r : b.rays) test(k, r);
            continue;
        }
        for_rays_in_box(b, box, [&](uint32_t r) { test(k, r); });
    }
    return hits;
}

}  // namespace vexil::ray_query
