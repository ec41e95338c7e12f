// The vertical ray test and its acceleration grid.
//
// The test is the definition used everywhere the footprint is projected:
// single-precision barycentric coordinates with a -1e-6 tolerance, so a ray
// through a shared edge hits both triangles. The grid must return exactly the
// same hits, so each triangle is filed under every cell that its XY box, grown
// by a margin, overlaps. The margin covers both the tolerance and the float
// rounding of the barycentric terms: for a triangle whose doubled area d is
// not tiny next to its extent L (q = |d| / L^2), an accepted point lies at
// most a small multiple of L * (1e-6 + 1e-6 / q + 1e-6 / q^2) outside its box.
// Triangles the test always skips (edge-on in float) are filed nowhere.
// Slivers (q < 1e-3), triangles with non-finite corners and triangles covering
// a large part of the grid are kept in an `always` list that every ray tests,
// so no accepted hit can be missed. Candidates from the cell and the `always` list
// are merged in triangle order, which keeps the hit order of the plain scan.
#include "raycast/raycast.h"

#include <algorithm>
#include <cmath>

namespace vexil {

namespace {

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

// How a triangle enters the grid.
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
Filing grown_box(const Tri& t, Box2& box) {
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
    const double q = std::fabs(d) / (extent * extent);
    if (!(q >= 1e-3)) return Filing::Always;
    // Rounding of the barycentric terms grows as 1/q (numerators) and 1/q^2
    // (the determinant's relative error times a large coordinate); the query
    // point and corners are also rounded at the coordinates' magnitude.
    const double mag = std::max({std::fabs(xmin), std::fabs(xmax), std::fabs(ymin), std::fabs(ymax)});
    const double margin = extent * (1e-4 + 2e-6 / q + 5e-7 / (q * q)) + mag * 1e-6 + 1e-9;
    box = Box2{xmin - margin, ymin - margin, xmax + margin, ymax + margin};
    return Filing::Boxed;
}

}  // namespace

std::vector<Hit> ray_against_mesh(const std::vector<Tri>& tris, double x, double y) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    std::vector<Hit> hits;
    for (size_t k = 0; k < tris.size(); ++k) {
        float z;
        if (ray_hits(tris[k], fx, fy, z)) hits.push_back({static_cast<uint32_t>(k), z});
    }
    return hits;
}

RayGrid build_ray_grid(const std::vector<Tri>& tris) {
    RayGrid g;
    std::vector<Box2> boxes(tris.size());
    std::vector<Filing> filing(tris.size());
    Box2 all{INFINITY, INFINITY, -INFINITY, -INFINITY};
    size_t boxed = 0;
    for (size_t k = 0; k < tris.size(); ++k) {
        filing[k] = grown_box(tris[k], boxes[k]);
        if (filing[k] != Filing::Boxed) continue;
        ++boxed;
        all.xmin = std::min(all.xmin, boxes[k].xmin);
        all.ymin = std::min(all.ymin, boxes[k].ymin);
        all.xmax = std::max(all.xmax, boxes[k].xmax);
        all.ymax = std::max(all.ymax, boxes[k].ymax);
    }
    if (boxed == 0) {
        for (size_t k = 0; k < tris.size(); ++k)
            if (filing[k] == Filing::Always) g.always.push_back(static_cast<uint32_t>(k));
        g.start.assign(1, 0);
        return g;
    }
    // About one triangle per cell, square cells, at most 2^22 cells.
    const double w = std::max(all.xmax - all.xmin, 1e-9), h = std::max(all.ymax - all.ymin, 1e-9);
    const double cells = std::clamp<double>(static_cast<double>(boxed), 1.0, 4194304.0);
    g.cell = std::sqrt(w * h / cells);
    g.nx = static_cast<uint32_t>(std::clamp(std::ceil(w / g.cell), 1.0, 4096.0));
    g.ny = static_cast<uint32_t>(std::clamp(std::ceil(h / g.cell), 1.0, 4096.0));
    g.cell = std::max(w / g.nx, h / g.ny);
    g.x0 = all.xmin;
    g.y0 = all.ymin;
    g.x1 = all.xmax;
    g.y1 = all.ymax;

    auto cell_range = [&](const Box2& b, uint32_t& i0, uint32_t& i1, uint32_t& j0, uint32_t& j1) {
        auto clampi = [](double v, uint32_t n) {
            return static_cast<uint32_t>(std::clamp(std::floor(v), 0.0, static_cast<double>(n - 1)));
        };
        i0 = clampi((b.xmin - g.x0) / g.cell, g.nx);
        i1 = clampi((b.xmax - g.x0) / g.cell, g.nx);
        j0 = clampi((b.ymin - g.y0) / g.cell, g.ny);
        j1 = clampi((b.ymax - g.y0) / g.cell, g.ny);
    };
    // A triangle spanning a large share of the grid is cheaper to test on every
    // ray than to file in thousands of cells.
    const uint64_t big = std::max<uint64_t>(64, (uint64_t(g.nx) * g.ny) / 16);

    std::vector<uint32_t> count(size_t(g.nx) * g.ny + 1, 0);
    for (size_t k = 0; k < tris.size(); ++k) {
        if (filing[k] != Filing::Boxed) continue;
        uint32_t i0, i1, j0, j1;
        cell_range(boxes[k], i0, i1, j0, j1);
        if (uint64_t(i1 - i0 + 1) * (j1 - j0 + 1) > big) {
            filing[k] = Filing::Always;
            continue;
        }
        for (uint32_t j = j0; j <= j1; ++j)
            for (uint32_t i = i0; i <= i1; ++i) ++count[size_t(j) * g.nx + i];
    }
    g.start.assign(count.size(), 0);
    for (size_t c = 0; c + 1 < count.size(); ++c) g.start[c + 1] = g.start[c] + count[c];
    g.items.resize(g.start.back());
    std::vector<uint32_t> fill(g.start.begin(), g.start.end() - 1);
    for (size_t k = 0; k < tris.size(); ++k) {
        if (filing[k] == Filing::Always) g.always.push_back(static_cast<uint32_t>(k));
        if (filing[k] != Filing::Boxed) continue;
        uint32_t i0, i1, j0, j1;
        cell_range(boxes[k], i0, i1, j0, j1);
        for (uint32_t j = j0; j <= j1; ++j)
            for (uint32_t i = i0; i <= i1; ++i) g.items[fill[size_t(j) * g.nx + i]++] = static_cast<uint32_t>(k);
    }
    return g;
}

std::vector<Hit> ray_against_grid(const RayGrid& g, const std::vector<Tri>& tris, double x, double y) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    std::vector<Hit> hits;
    auto test = [&](uint32_t k) {
        float z;
        if (ray_hits(tris[k], fx, fy, z)) hits.push_back({k, z});
    };
    // Grow-box containment is decided on the float query point the test uses.
    const double qx = fx, qy = fy;
    const uint32_t* cell_begin = nullptr;
    const uint32_t* cell_end = nullptr;
    if (g.nx > 0 && std::isfinite(qx) && std::isfinite(qy)) {
        if (qx >= g.x0 && qx <= g.x1 && qy >= g.y0 && qy <= g.y1) {
            // Same floor-and-clamp as the filing, so a point inside a grown
            // box always lands in a cell the box was filed under.
            const size_t ci = std::clamp(std::floor((qx - g.x0) / g.cell), 0.0, double(g.nx - 1));
            const size_t cj = std::clamp(std::floor((qy - g.y0) / g.cell), 0.0, double(g.ny - 1));
            const size_t c = cj * g.nx + ci;
            cell_begin = g.items.data() + g.start[c];
            cell_end = g.items.data() + g.start[c + 1];
        }
    } else if (g.nx > 0) {
        // A non-finite query cannot be placed in a cell; test everything.
        for (size_t k = 0; k < tris.size(); ++k) test(static_cast<uint32_t>(k));
        return hits;
    }
    // Merge the cell's list and the always list, both ascending.
    auto a = g.always.begin();
    while (cell_begin != cell_end || a != g.always.end()) {
        if (a == g.always.end() || (cell_begin != cell_end && *cell_begin < *a)) test(*cell_begin++);
        else test(*a++);
    }
    return hits;
}

}  // namespace vexil
