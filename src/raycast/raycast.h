// Footprint projection: each footprint pad's centre is cast as a vertical ray
// onto the oriented mesh. With the right orientation every pad lands on the
// chip and the lowest surfaces under the pads lie in one plane (the bottom
// face); coverage and flatness of those hits score an orientation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "detect/contact_types.h"
#include "glb/scene.h"
#include "load/kicad_mod.h"
#include "orient/orient.h"

namespace vexil {

struct Hit {
    uint32_t tri = 0;  // index into the oriented scene's triangles
    float z = 0;
};

struct PadProjection {
    std::optional<Hit> top_hit;     // largest z
    std::optional<Hit> bottom_hit;  // smallest z
    std::vector<Hit> hits;          // z descending, ties in triangle order
    size_t fp_pad_idx = 0;
    double x_mm = 0;  // the footprint's pad centre, KiCad frame, before any offset
    double y_mm = 0;
};

struct ProjectionScore {
    size_t n_pads_with_hit = 0;
    size_t n_pads_total = 0;
    double coverage_ratio = 0;
    std::optional<float> bottom_z_median;
    std::optional<float> bottom_z_stddev;
};

// The hits of a vertical ray at every point, each list the triangles it
// hits in triangle order (ray.cpp has the test). The triangles are read
// once, whatever the number of points.
std::vector<std::vector<Hit>> cast_rays(const TriList& tris, const std::vector<std::array<double, 2>>& points);

// One orientation's rays for cast_turned: its rotation, and the ray points
// in the turned model's frame.
struct TurnRays {
    R3 rotation;
    std::vector<std::array<double, 2>> points;
};

// The model axis (0, 1, 2) that `rotation` turns vertical, when the rotation
// is within 1e-6 per entry of a signed permutation (as every orientation
// is); cast_turned takes only such rotations.
std::optional<int> vertical_axis(const R3& rotation);

// The hits of every ray of every turn, [turn][ray], each list exactly what
// cast_rays gives on the model turned by that rotation (rotate_scene),
// without making the turned copies. Every turn must have `axis` as its
// vertical axis: the triangles are then read once for all of them, their
// boxes seen down that axis serving every turn.
std::vector<std::vector<std::vector<Hit>>> cast_turned(const TriList& model_tris, int axis,
                                                       const std::vector<TurnRays>& turns);

// One projection per pad, in pad order. The pads are in KiCad's frame, the
// offset in the model's: the ray of a pad is cast at its model-frame centre
// minus the offset, (x_mm - ox, -y_mm - oy).
std::vector<PadProjection> project_pads(const TriList& tris, const std::vector<FpPad>& pads, double ox,
                                        double oy);

// The projections of the pads from the hits of their rays, as project_pads
// makes them.
std::vector<PadProjection> projections_from_hits(const std::vector<FpPad>& pads, std::vector<std::vector<Hit>> hits);

// The ray points project_pads casts: the pads' model-frame centres minus the
// offset.
std::vector<std::array<double, 2>> pad_ray_points(const std::vector<FpPad>& pads, double ox, double oy);

ProjectionScore score_projection(const std::vector<PadProjection>& projections);

// The offset that brings footprint coordinates into the oriented scene's
// frame: the XY centre of the bottom slab's triangles minus the footprint
// centroid taken into the model's frame. `fp_centroid_mm` is in KiCad's
// frame; the offset is in the model's.
std::array<double, 2> ray_offset_mm(const OrientedScene& scene, const std::array<double, 2>& fp_centroid_mm);

// ray_offset_mm for the model turned by each rotation, whose bounds are
// `bounds` (turned_bounds_all), bit for bit, without turning the model.
std::vector<std::array<double, 2>> turned_ray_offsets_mm(const TriList& model_tris, const std::vector<R3>& rotations,
                                                         const std::vector<TurnedBounds>& bounds,
                                                         const std::array<double, 2>& fp_centroid_mm);

}  // namespace vexil
