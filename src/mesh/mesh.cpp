// Transforms and material bookkeeping for MeshModel.
#include "mesh/mesh.h"

#include <utility>

namespace vexil {

// Treats both maps as 4x4 with an implicit last row (0, 0, 0, 1). The product's translation column
// is therefore a's translation plus a's linear part times b's translation.
Affine compose(const Affine& a, const Affine& b) {
    Affine r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            double v = j == 3 ? a[i * 4 + 3] : 0.0;
            for (int k = 0; k < 3; ++k) v += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = v;
        }
    }
    return r;
}

void transform_model(MeshModel& model, const Affine& m) {
    // Determinant of the 3x3 linear part only; the translation cannot change handedness.
    const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                       m[2] * (m[4] * m[9] - m[5] * m[8]);
    for (ColouredMesh& mesh : model.meshes) {
        std::vector<float>& p = mesh.positions;
        // A trailing incomplete triple of coordinates is left untouched.
        for (size_t i = 0; i + 2 < p.size(); i += 3) {
            const double x = p[i], y = p[i + 1], z = p[i + 2];
            p[i] = static_cast<float>(m[0] * x + m[1] * y + m[2] * z + m[3]);
            p[i + 1] = static_cast<float>(m[4] * x + m[5] * y + m[6] * z + m[7]);
            p[i + 2] = static_cast<float>(m[8] * x + m[9] * y + m[10] * z + m[11]);
        }
        if (det < 0) {
            // Swapping the second and third index of each triangle reverses its winding, undoing
            // the flip a mirror makes.
            for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);
        }
    }
}

ColouredMesh& mesh_for(MeshModel& model, const MeshMaterial& material) {
    for (ColouredMesh& m : model.meshes) {
        // Name and colour must both match exactly. The returned reference can be invalidated by a
        // later call that appends, since the vector may reallocate.
        if (m.material.name == material.name && m.material.rgba == material.rgba) return m;
    }
    model.meshes.push_back(ColouredMesh{material, {}, {}});
    return model.meshes.back();
}

uint64_t triangle_count(const MeshModel& model) {
    uint64_t n = 0;
    // Integer division ignores an incomplete trailing index triple.
    for (const ColouredMesh& m : model.meshes) n += m.indices.size() / 3;
    return n;
}

}  // namespace vexil
