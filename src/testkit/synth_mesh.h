// Small triangle-mesh builders for the synthetic packages: boxes, prisms
// (extruded convex outlines, for discs) and UV spheres. Coordinates are
// millimetres in the model's natural frame (Z up, seating plane at z = 0);
// every face winds counter-clockwise seen from outside.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vexil {

using Vec3d = std::array<double, 3>;

struct SynthMesh {
    std::vector<Vec3d> verts;
    std::vector<std::array<uint32_t, 3>> tris;
};

// An axis-aligned box between two opposite corners (any order per axis).
void add_box(SynthMesh& mesh, const Vec3d& a, const Vec3d& b);

// A vertical prism: the convex outline (counter-clockwise seen from +Z) swept
// from z_lo to z_hi, closed at both ends.
void add_prism(SynthMesh& mesh, const std::vector<std::array<double, 2>>& outline, double z_lo,
               double z_hi);

// A regular polygon of `segments` corners around (cx, cy), the first corner on
// the +X side; with a multiple of four corners it looks the same after any
// quarter turn.
std::vector<std::array<double, 2>> circle_outline(double cx, double cy, double radius, int segments);

// A UV sphere: poles on the Z axis through the centre, `rings` bands between
// them and `segments` corners around each ring.
void add_sphere(SynthMesh& mesh, const Vec3d& centre, double radius, int segments, int rings);

// Appends `other` to `mesh`, re-indexing its triangles.
void append_mesh(SynthMesh& mesh, const SynthMesh& other);

}  // namespace vexil
