// The raster behind pad detection: the grid laid over a band's triangles,
// the cells a triangle covers, and the 4-connected groups of covered cells.
// Internal to the detect module.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "detect/contact_types.h"

namespace vexil {

// Grids above this many cells are skipped (a model kilometres wide).
inline constexpr uint64_t kMaxGridCells = 50'000'000;

// XY extent in double precision; starts empty.
struct Extent {
    double xmin = HUGE_VAL, ymin = HUGE_VAL, xmax = -HUGE_VAL, ymax = -HUGE_VAL;
};
void extend(Extent& e, const Tri& t);
void extend(Extent& e, const Extent& other);

// One empty cell of margin around the extent; cell (i, j) has its centre at
// ((i + 0.5) s + x0, (j + 0.5) s + y0) and index j * nx + i.
struct GridGeom {
    double x0 = 0, y0 = 0, s = 1;
    uint64_t nx = 1, ny = 1;
    bool operator==(const GridGeom&) const = default;
};

// The grid over `e` with cell size s, or nothing when it would exceed
// kMaxGridCells (then the band yields no boxes).
std::optional<GridGeom> grid_for(const Extent& e, double s);

// Calls visit(cell_index) for every cell the triangle covers: the cells of
// its bounding range whose centre passes the barycentric test, or every cell
// of the range when the triangle is degenerate in XY (a vertical wall).
// A cell may be visited by several triangles; each triangle visits it once.
template <class Visit>
void rasterise(const Tri& t, const GridGeom& g, Visit&& visit);

// The same with every cell whose square the triangle overlaps with some area
// (RasterCover::Touch): a face narrower than a cell, such as a castellation's
// ring or a thin foot, still marks the cells it crosses.
template <class Visit>
void rasterise_touching(const Tri& t, const GridGeom& g, Visit&& visit);

// Groups the marked cells into 4-connected components and returns one box per
// component, in the order a row-major scan of the grid would first meet them.
// `state` holds one byte per cell: 1 for the cells listed in `marked`, 0
// elsewhere; it is all 0 again on return. `stack` is scratch.
std::vector<DetectedBbox> label_boxes(const GridGeom& g, BandSource band, const std::vector<uint32_t>& marked,
                                      std::vector<uint8_t>& state, std::vector<uint32_t>& stack);

}  // namespace vexil

#include "detect/pad_raster_inl.h"
