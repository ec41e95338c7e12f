// A coloured triangle model as the converters hand it over: one triangle list
// per material, positions in metres in the model's own frame (Z up). The STEP
// and VRML readers produce it, the KiCad placement moves it, and the GLB
// encoder writes it out. Plain data only; no library types.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "util/error.h"

namespace vexil {

struct MeshMaterial {
    std::string name;
    std::array<float, 4> rgba{0.8f, 0.8f, 0.8f, 1.0f};  // linear base colour
};

// Triangles of one material: positions as x,y,z triples, indices as triples
// into them, counter-clockwise seen from outside.
struct ColouredMesh {
    MeshMaterial material;
    std::vector<float> positions;
    std::vector<uint32_t> indices;
};

struct MeshModel {
    std::vector<ColouredMesh> meshes;  // one per distinct material, first-seen order
};

// Row-major 3x4 affine map: p' = M * (p, 1).
using Affine = std::array<double, 12>;

inline constexpr Affine kIdentityAffine{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// a∘b: apply b first, then a.
Affine compose(const Affine& a, const Affine& b);

// Moves every position by `m`; a map with a negative determinant (a mirror)
// also flips the winding so faces keep pointing outwards.
void transform_model(MeshModel& model, const Affine& m);

// The mesh for `material`, appended when no mesh has the same name and colour.
ColouredMesh& mesh_for(MeshModel& model, const MeshMaterial& material);

uint64_t triangle_count(const MeshModel& model);

// The binary glTF file: one node, one mesh, one primitive per non-empty
// coloured mesh (POSITION with bounds, 32-bit indices), one material each
// with its name and base colour. Errors: "the model has no triangles",
// "the model is too large for a GLB", "the model has a position that is not
// a finite number".
Result<std::string> encode_model_glb(const MeshModel& model, const std::string& name);

}  // namespace vexil
