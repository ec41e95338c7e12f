// Template body of rasterise(); included from pad_raster.h.
#pragma once

#include <algorithm>
#include <cmath>

#include "detect/tri_range.h"
#include "util/num.h"

namespace vexil {

template <class Visit>
void rasterise(const Tri& t, const GridGeom& g, Visit&& visit) {
    const double ax = t.verts[0][0], ay = t.verts[0][1];
    const double bx = t.verts[1][0], by = t.verts[1][1];
    const double cx = t.verts[2][0], cy = t.verts[2][1];
    const double minx = min_ignoring_nan(min_ignoring_nan(ax, bx), cx);
    const double maxx = max_ignoring_nan(max_ignoring_nan(ax, bx), cx);
    const double miny = min_ignoring_nan(min_ignoring_nan(ay, by), cy);
    const double maxy = max_ignoring_nan(max_ignoring_nan(ay, by), cy);
    const uint64_t i0 = saturate_cast<uint64_t>(std::floor((minx - g.x0) / g.s));
    const uint64_t i1 = std::min(saturate_cast<uint64_t>(std::ceil((maxx - g.x0) / g.s)), g.nx);
    const uint64_t j0 = saturate_cast<uint64_t>(std::floor((miny - g.y0) / g.s));
    const uint64_t j1 = std::min(saturate_cast<uint64_t>(std::ceil((maxy - g.y0) / g.s)), g.ny);
    if (i0 >= i1 || j0 >= j1) return;

    const double d = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
    if (std::fabs(d) < 1e-12) {
        for (uint64_t j = j0; j < j1; ++j)
            for (uint64_t i = i0; i < i1; ++i) visit(static_cast<uint32_t>(j * g.nx + i));
        return;
    }
    for (uint64_t j = j0; j < j1; ++j) {
        const double py = (static_cast<double>(j) + 0.5) * g.s + g.y0;
        for (uint64_t i = i0; i < i1; ++i) {
            const double px = (static_cast<double>(i) + 0.5) * g.s + g.x0;
            const double lb = ((px - ax) * (cy - ay) - (cx - ax) * (py - ay)) / d;
            const double lc = ((bx - ax) * (py - ay) - (px - ax) * (by - ay)) / d;
            if (lb >= -1e-9 && lc >= -1e-9 && 1.0 - lb - lc >= -1e-9) visit(static_cast<uint32_t>(j * g.nx + i));
        }
    }
}

}  // namespace vexil
