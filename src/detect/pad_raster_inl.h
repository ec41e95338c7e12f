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

template <class Visit>
void rasterise_touching(const Tri& t, const GridGeom& g, Visit&& visit) {
    const double ax = t.verts[0][0], ay = t.verts[0][1];
    const double bx = t.verts[1][0], by = t.verts[1][1];
    const double cx = t.verts[2][0], cy = t.verts[2][1];
    const double d = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
    // A wall (no area in XY) and a triangle with a non-finite corner mark
    // their range as the centre test does.
    if (std::fabs(d) < 1e-12 || !std::isfinite(d)) {
        rasterise(t, g, visit);
        return;
    }
    const double minx = std::fmin(std::fmin(ax, bx), cx), maxx = std::fmax(std::fmax(ax, bx), cx);
    const double miny = std::fmin(std::fmin(ay, by), cy), maxy = std::fmax(std::fmax(ay, by), cy);
    const uint64_t i0 = saturate_cast<uint64_t>(std::floor((minx - g.x0) / g.s));
    const uint64_t i1 = std::min(saturate_cast<uint64_t>(std::ceil((maxx - g.x0) / g.s)), g.nx);
    const uint64_t j0 = saturate_cast<uint64_t>(std::floor((miny - g.y0) / g.s));
    const uint64_t j1 = std::min(saturate_cast<uint64_t>(std::ceil((maxy - g.y0) / g.s)), g.ny);
    if (i0 >= i1 || j0 >= j1) return;

    // Separating axes: the grid's axes are settled by the range; for each
    // edge the cell is apart when its corner furthest inward still lies on
    // the outer side (touching along a line is no overlap).
    const double sign = d > 0 ? 1.0 : -1.0;
    const double ex[3] = {bx - ax, cx - bx, ax - cx}, ey[3] = {by - ay, cy - by, ay - cy};
    const double px[3] = {ax, bx, cx}, py[3] = {ay, by, cy};
    const double eps = 1e-9 * g.s;
    for (uint64_t j = j0; j < j1; ++j) {
        const double y_lo = static_cast<double>(j) * g.s + g.y0, y_hi = y_lo + g.s;
        for (uint64_t i = i0; i < i1; ++i) {
            const double x_lo = static_cast<double>(i) * g.s + g.x0, x_hi = x_lo + g.s;
            bool apart = false;
            for (int k = 0; k < 3 && !apart; ++k) {
                // Inward normal of edge k is sign * (-ey, ex); pick the
                // corner that maximises it.
                const double nx = -ey[k] * sign, ny = ex[k] * sign;
                const double qx = nx > 0 ? x_hi : x_lo, qy = ny > 0 ? y_hi : y_lo;
                apart = nx * (qx - px[k]) + ny * (qy - py[k]) <= eps * (std::fabs(nx) + std::fabs(ny));
            }
            if (!apart) visit(static_cast<uint32_t>(j * g.nx + i));
        }
    }
}

}  // namespace vexil
