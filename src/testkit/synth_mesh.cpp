/*
 * Builds triangle meshes by appending to a SynthMesh's vertex and index lists. Each builder pushes
 * its own vertices first and notes the index where they begin. It then adds triangles that refer
 * to those indices, so earlier contents stay untouched and builders can be mixed freely on one
 * mesh. Quads become two triangles, and append_mesh merges a separately built mesh by offsetting
 * its indices.
 */
#include "testkit/synth_mesh.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vexil {

namespace {

// Returns the new vertex's position in verts, which is the index triangles use to refer to it.
uint32_t push(SynthMesh& mesh, const Vec3d& v) {
    mesh.verts.push_back(v);
    return static_cast<uint32_t>(mesh.verts.size() - 1);
}

// A planar quad a-b-c-d (counter-clockwise from outside) as two triangles.
void quad(SynthMesh& mesh, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // Both triangles share the diagonal a-c and keep the a-b-c-d order, so they face the same way
    // as the quad.
    mesh.tris.push_back({a, b, c});
    mesh.tris.push_back({a, c, d});
}

}  // namespace

void add_box(SynthMesh& mesh, const Vec3d& a, const Vec3d& b) {
    // Per-axis min and max accept corners in any order: a=(1,-2,0) and b=(-1,2,0.5) give
    // lo=(-1,-2,0) and hi=(1,2,0.5).
    const Vec3d lo{std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])};
    const Vec3d hi{std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2])};
    // Corner k has x from bit 0, y from bit 1, z from bit 2 (0 = low, 1 = high).
    uint32_t v[8];
    // Example: k=5 (binary 101) is (hi x, lo y, hi z). Each box adds 8 vertices of its own and 12
    // triangles.
    for (int k = 0; k < 8; ++k) {
        v[k] = push(mesh, {(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]});
    }
    // Corners 0,2,3,1 run clockwise seen from +Z, so this face winds counter-clockwise from below,
    // its outside.
    quad(mesh, v[0], v[2], v[3], v[1]);  // -Z
    quad(mesh, v[4], v[5], v[7], v[6]);  // +Z
    quad(mesh, v[0], v[1], v[5], v[4]);  // -Y
    quad(mesh, v[2], v[6], v[7], v[3]);  // +Y
    quad(mesh, v[0], v[4], v[6], v[2]);  // -X
    quad(mesh, v[1], v[3], v[7], v[5]);  // +X
}

void add_prism(SynthMesh& mesh, const std::vector<std::array<double, 2>>& outline, double z_lo,
               double z_hi) {
    const auto n = static_cast<uint32_t>(outline.size());
    // An outline of fewer than three corners adds neither vertices nor triangles.
    if (n < 3) return;
    // The bottom ring occupies base..base+n-1 and the top ring base+n..base+2n-1.
    const uint32_t base = static_cast<uint32_t>(mesh.verts.size());
    for (const auto& p : outline) push(mesh, {p[0], p[1], z_lo});
    for (const auto& p : outline) push(mesh, {p[0], p[1], z_hi});
    // Each cap is a fan from corner 0, which covers the outline only when it is convex. The bottom
    // reverses the order so it faces -Z. A square adds 2 triangles per cap.
    for (uint32_t k = 1; k + 1 < n; ++k) {
        mesh.tris.push_back({base, base + k + 1, base + k});              // bottom, seen from below
        mesh.tris.push_back({base + n, base + n + k, base + n + k + 1});  // top
    }
    for (uint32_t k = 0; k < n; ++k) {
        // The modulo closes the wall from the last corner back to corner 0.
        const uint32_t k1 = (k + 1) % n;
        quad(mesh, base + k, base + k1, base + n + k1, base + n + k);
    }
}

std::vector<std::array<double, 2>> circle_outline(double cx, double cy, double radius, int segments) {
    std::vector<std::array<double, 2>> out;
    // A segment count of zero or less yields an empty outline.
    for (int k = 0; k < segments; ++k) {
        const double a = 2.0 * std::numbers::pi * k / segments;
        out.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
    return out;
}

void add_sphere(SynthMesh& mesh, const Vec3d& centre, double radius, int segments, int rings) {
    if (segments < 3 || rings < 2) return;
    const uint32_t bottom = push(mesh, {centre[0], centre[1], centre[2] - radius});
    // Ring j (1 .. rings-1) sits at polar angle pi * j / rings from the bottom pole.
    std::vector<uint32_t> first(rings);
    for (int j = 1; j < rings; ++j) {
        const double phi = std::numbers::pi * j / rings;
        // With rings=8 and j=4, phi is pi/2, so r equals the radius and z equals the centre's z:
        // the equator.
        const double r = radius * std::sin(phi), z = centre[2] - radius * std::cos(phi);
        first[j] = static_cast<uint32_t>(mesh.verts.size());
        for (int k = 0; k < segments; ++k) {
            const double a = 2.0 * std::numbers::pi * k / segments;
            push(mesh, {centre[0] + r * std::cos(a), centre[1] + r * std::sin(a), z});
        }
    }
    const uint32_t top = push(mesh, {centre[0], centre[1], centre[2] + radius});
    const auto s = static_cast<uint32_t>(segments);
    // With 12 segments and 8 rings this adds 86 vertices and 168 triangles.
    for (uint32_t k = 0; k < s; ++k) {
        const uint32_t k1 = (k + 1) % s;
        mesh.tris.push_back({bottom, first[1] + k1, first[1] + k});
        for (int j = 1; j + 1 < rings; ++j) {
            quad(mesh, first[j] + k, first[j] + k1, first[j + 1] + k1, first[j + 1] + k);
        }
        mesh.tris.push_back({top, first[rings - 1] + k, first[rings - 1] + k1});
    }
}

void append_mesh(SynthMesh& mesh, const SynthMesh& other) {
    const auto base = static_cast<uint32_t>(mesh.verts.size());
    mesh.verts.insert(mesh.verts.end(), other.verts.begin(), other.verts.end());
    // Adding base makes other's indices point at its copied vertices.
    for (const auto& t : other.tris) mesh.tris.push_back({t[0] + base, t[1] + base, t[2] + base});
}

}  // namespace vexil
