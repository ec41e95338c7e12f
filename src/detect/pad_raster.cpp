// Grid geometry and component labelling for pad detection.
//
// Labelling does not scan the whole grid: it flood-fills from the marked
// cells only and then orders the components by their smallest cell index,
// which is exactly the order in which a row-major scan would have discovered
// them (a component is first met at its smallest index). A component's box is
// the union of its cells' squares; the square edges grow with the cell index,
// so the union is spanned by the extreme columns and rows.
#include "detect/pad_raster.h"

#include <algorithm>
#include <cmath>

#include "detect/tri_range.h"

namespace vexil {

void extend(Extent& e, const Tri& t) {
    for (const Vec3f& v : t.verts) {
        e.xmin = min_ignoring_nan(e.xmin, static_cast<double>(v[0]));
        e.ymin = min_ignoring_nan(e.ymin, static_cast<double>(v[1]));
        e.xmax = max_ignoring_nan(e.xmax, static_cast<double>(v[0]));
        e.ymax = max_ignoring_nan(e.ymax, static_cast<double>(v[1]));
    }
}

void extend(Extent& e, const Extent& o) {
    e.xmin = min_ignoring_nan(e.xmin, o.xmin);
    e.ymin = min_ignoring_nan(e.ymin, o.ymin);
    e.xmax = max_ignoring_nan(e.xmax, o.xmax);
    e.ymax = max_ignoring_nan(e.ymax, o.ymax);
}

std::optional<GridGeom> grid_for(const Extent& e, double s) {
    GridGeom g;
    g.s = s;
    g.x0 = e.xmin - s;
    g.y0 = e.ymin - s;
    g.nx = std::max<uint64_t>(saturate_cast<uint64_t>(std::ceil((e.xmax + s - g.x0) / s)), 1);
    g.ny = std::max<uint64_t>(saturate_cast<uint64_t>(std::ceil((e.ymax + s - g.y0) / s)), 1);
    // nx * ny > cap, asked without forming a product that could overflow.
    if (g.nx > kMaxGridCells || g.ny > kMaxGridCells / g.nx) return std::nullopt;
    return g;
}

std::vector<DetectedBbox> label_boxes(const GridGeom& g, BandSource band, const std::vector<uint32_t>& marked,
                                      std::vector<uint8_t>& state, std::vector<uint32_t>& stack) {
    struct Component {
        uint32_t first;  // smallest cell index
        uint64_t imin, imax, jmin, jmax;
    };
    std::vector<Component> comps;
    const uint64_t nx = g.nx, ny = g.ny;
    for (uint32_t seed : marked) {
        if (state[seed] != 1) continue;
        Component comp{seed, UINT64_MAX, 0, UINT64_MAX, 0};
        state[seed] = 2;
        stack.clear();
        stack.push_back(seed);
        while (!stack.empty()) {
            const uint32_t c = stack.back();
            stack.pop_back();
            const uint64_t i = c % nx, j = c / nx;
            comp.first = std::min(comp.first, c);
            comp.imin = std::min(comp.imin, i);
            comp.imax = std::max(comp.imax, i);
            comp.jmin = std::min(comp.jmin, j);
            comp.jmax = std::max(comp.jmax, j);
            auto push = [&](uint32_t n) {
                if (state[n] == 1) {
                    state[n] = 2;
                    stack.push_back(n);
                }
            };
            if (i > 0) push(c - 1);
            if (j > 0) push(static_cast<uint32_t>(c - nx));
            if (i + 1 < nx) push(c + 1);
            if (j + 1 < ny) push(static_cast<uint32_t>(c + nx));
        }
        comps.push_back(comp);
    }
    for (uint32_t c : marked) state[c] = 0;

    std::sort(comps.begin(), comps.end(), [](const Component& a, const Component& b) { return a.first < b.first; });
    const double h = 0.5 * g.s;
    std::vector<DetectedBbox> boxes;
    boxes.reserve(comps.size());
    for (const Component& comp : comps) {
        DetectedBbox b;
        b.bbox_min = {(static_cast<double>(comp.imin) + 0.5) * g.s + g.x0 - h,
                      (static_cast<double>(comp.jmin) + 0.5) * g.s + g.y0 - h};
        b.bbox_max = {(static_cast<double>(comp.imax) + 0.5) * g.s + g.x0 + h,
                      (static_cast<double>(comp.jmax) + 0.5) * g.s + g.y0 + h};
        b.centroid = {(b.bbox_min[0] + b.bbox_max[0]) / 2, (b.bbox_min[1] + b.bbox_max[1]) / 2};
        b.area_mm2 = (b.bbox_max[0] - b.bbox_min[0]) * (b.bbox_max[1] - b.bbox_min[1]);
        b.band = band;
        boxes.push_back(b);
    }
    return boxes;
}

}  // namespace vexil
