// Writes a MeshModel as binary glTF. Positions are stored as they are (metres,
// Z up: the model's own frame, as the chip loader expects it), so the single
// node carries no transform. Each material's triangles become one primitive
// whose vertices and indices sit in their own buffer views.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "glb/glb_container.h"
#include "glb/gltf_constants.h"
#include "mesh/mesh.h"

namespace vexil {
namespace {

using namespace gltf;

// Caps the binary chunk at 2 GiB.
constexpr uint64_t kMaxPayloadBytes = uint64_t{1} << 31;

void append_bytes(std::string& payload, const void* data, size_t n) {
    payload.append(static_cast<const char*>(data), n);
}

// Every view points into the single buffer 0, the binary chunk.
GlbJson buffer_view(size_t offset, size_t length, int target) {
    return GlbJson{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}, {"target", target}};
}

// Bounds of the positions, required by glTF on POSITION accessors.
std::pair<GlbJson, GlbJson> bounds(const std::vector<float>& p) {
    // Starting at ±float max keeps any real coordinate as the new bound. Empty positions would
    // leave max and -max, but encode_model_glb skips meshes without a whole vertex.
    std::array<float, 3> lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::max()};
    std::array<float, 3> hi{-lo[0], -lo[1], -lo[2]};
    for (size_t i = 0; i + 2 < p.size(); i += 3) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[i + k]);
            hi[k] = std::max(hi[k], p[i + k]);
        }
    }
    return {GlbJson{json_number(lo[0]), json_number(lo[1]), json_number(lo[2])},
            GlbJson{json_number(hi[0]), json_number(hi[1]), json_number(hi[2])}};
}

}  // namespace

Result<std::string> encode_model_glb(const MeshModel& model, const std::string& name) {
    uint64_t bytes = 0;
    // Four bytes per float and per 32-bit index, counted for all meshes, including those skipped
    // below. The estimate can only be at or above the written payload, so it is safe to use for
    // reserve().
    for (const ColouredMesh& m : model.meshes) bytes += 4 * (uint64_t(m.positions.size()) + m.indices.size());
    // An empty model fails here before the size and finiteness checks.
    if (triangle_count(model) == 0) return fail("the model has no triangles");
    if (bytes > kMaxPayloadBytes) return fail("the model is too large for a GLB");
    // glTF requires finite bounds on every position accessor; an infinite
    // or NaN coordinate would make a file no reader accepts.
    for (const ColouredMesh& m : model.meshes) {
        if (!std::all_of(m.positions.begin(), m.positions.end(), [](float v) { return std::isfinite(v); }))
            return fail("the model has a position that is not a finite number");
    }

    std::string payload;
    payload.reserve(static_cast<size_t>(bytes));
    GlbJson materials = GlbJson::array(), primitives = GlbJson::array();
    GlbJson accessors = GlbJson::array(), views = GlbJson::array();
    for (const ColouredMesh& m : model.meshes) {
        // A mesh without a whole vertex or a whole triangle gets no primitive and no material.
        // Material numbers therefore count only the emitted meshes, taken from materials.size()
        // before the push.
        if (m.indices.size() < 3 || m.positions.size() < 3) continue;
        const size_t vertex_count = m.positions.size() / 3;
        const int material = static_cast<int>(materials.size());
        materials.push_back(GlbJson{
            {"name", m.material.name},
            {"doubleSided", true},
            {"pbrMetallicRoughness",
             {{"baseColorFactor", GlbJson{json_number(m.material.rgba[0]), json_number(m.material.rgba[1]),
                                          json_number(m.material.rgba[2]), json_number(m.material.rgba[3])}}}}});

        const size_t pos_at = payload.size();
        // Only whole vertices are written. Every chunk is a multiple of four bytes, so each view's
        // offset stays 4-byte aligned as glTF accessors require.
        append_bytes(payload, m.positions.data(), vertex_count * 3 * sizeof(float));
        views.push_back(buffer_view(pos_at, payload.size() - pos_at, kArrayBuffer));
        auto [lo, hi] = bounds(m.positions);
        accessors.push_back(GlbJson{{"bufferView", views.size() - 1},
                                    {"componentType", kFloat},
                                    {"count", vertex_count},
                                    {"type", "VEC3"},
                                    {"min", lo},
                                    {"max", hi}});

        // Rounds down to whole triangles, e.g. 7 indices become 6.
        const size_t idx_count = m.indices.size() / 3 * 3;
        const size_t idx_at = payload.size();
        append_bytes(payload, m.indices.data(), idx_count * sizeof(uint32_t));
        views.push_back(buffer_view(idx_at, payload.size() - idx_at, kElementArrayBuffer));
        accessors.push_back(GlbJson{{"bufferView", views.size() - 1},
                                    {"componentType", kUnsignedInt},
                                    {"count", idx_count},
                                    {"type", "SCALAR"}});

        // The two accessors just pushed are this primitive's: POSITION is second to last and
        // indices last. Mode 4 is glTF's triangle list.
        primitives.push_back(GlbJson{{"attributes", {{"POSITION", accessors.size() - 2}}},
                                     {"indices", accessors.size() - 1},
                                     {"material", material},
                                     {"mode", 4}});
    }
    // One scene, one node and one mesh hold every primitive. The buffer's length is the payload's
    // exact size.
    GlbJson doc{{"asset", {{"version", "2.0"}, {"generator", "vexil convert"}}},
                {"scene", 0},
                {"scenes", GlbJson::array({GlbJson{{"nodes", {0}}}})},
                {"nodes", GlbJson::array({GlbJson{{"mesh", 0}, {"name", name}}})},
                {"meshes", GlbJson::array({GlbJson{{"name", name}, {"primitives", primitives}}})},
                {"materials", materials},
                {"accessors", accessors},
                {"bufferViews", views},
                {"buffers", GlbJson::array({GlbJson{{"byteLength", payload.size()}}})}};
    return encode_glb(doc, payload);
}

}  // namespace vexil
