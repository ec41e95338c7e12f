// Turns a glTF document into a flat triangle soup in millimetres.
//
// Import (tinygltf) and validation come first; after them every index and byte
// range is known to be good, so the walk itself is total. The walk visits all
// scenes in order and every root of each, depth-first in pre-order, placing
// each primitive's positions by the node's world matrix (parent × local). Every
// primitive is read as a triangle list whatever its mode; index triples that
// name a missing position are dropped. Bounds grow with every position read,
// used or not, and the metre-to-millimetre factor is applied once at the end.
#include "glb/scene.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "glb/gltf_constants.h"
#include "glb/import.h"
#include "glb/mat4.h"
#include "glb/validate.h"
#include "util/file.h"

namespace vexil {
namespace {

using namespace gltf;


std::vector<Material> material_list(const tinygltf::Model& model) {
    std::vector<Material> out;
    out.reserve(model.materials.size());
    for (const tinygltf::Material& m : model.materials) {
        const std::vector<double>& c = m.pbrMetallicRoughness.baseColorFactor;
        Material mat{m.name, {1, 1, 1, 1}};
        if (c.size() == 4)
            for (int k = 0; k < 4; ++k) mat.base_color_factor[k] = static_cast<float>(c[k]);
        out.push_back(std::move(mat));
    }
    if (out.empty()) out.push_back({"default", {0.5f, 0.5f, 0.5f, 1.0f}});
    return out;
}

template <size_t N>
std::array<float, N> floats_or(const std::vector<double>& v, std::array<float, N> fallback) {
    if (v.size() != N) return fallback;
    std::array<float, N> out;
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<float>(v[i]);
    return out;
}

Mat4f local_matrix(const tinygltf::Node& node) {
    if (node.matrix.size() == 16) return floats_or<16>(node.matrix, mat4_identity());
    return mat4_from_trs(floats_or<3>(node.translation, {0, 0, 0}),
                         floats_or<4>(node.rotation, {0, 0, 0, 1}),
                         floats_or<3>(node.scale, {1, 1, 1}));
}

using Points = std::vector<Vec3f, BulkAllocator<Vec3f>>;
using Indices = std::vector<uint32_t, BulkAllocator<uint32_t>>;

// Start of an accessor's first element and the distance between elements.
// Only called on validated accessors that have a buffer view.
struct ElementRange {
    const unsigned char* first;
    size_t stride;
};

ElementRange element_range(const tinygltf::Model& model, const tinygltf::Accessor& acc,
                           size_t element_size) {
    const tinygltf::BufferView& view = model.bufferViews[acc.bufferView];
    const unsigned char* base = model.buffers[view.buffer].data.data();
    return {base + view.byteOffset + acc.byteOffset,
            view.byteStride != 0 ? view.byteStride : element_size};
}

void read_positions(const tinygltf::Model& model, const tinygltf::Accessor& acc,
                    Points& out) {
    out.resize(acc.count);
    ElementRange r = element_range(model, acc, sizeof(Vec3f));
    for (size_t i = 0; i < acc.count; ++i) std::memcpy(out[i].data(), r.first + i * r.stride, 12);
}

void read_indices(const tinygltf::Model& model, const tinygltf::Accessor& acc,
                  Indices& out) {
    out.resize(acc.count);
    size_t width = acc.componentType == kUnsignedByte ? 1 : acc.componentType == kUnsignedShort ? 2 : 4;
    ElementRange r = element_range(model, acc, width);
    for (size_t i = 0; i < acc.count; ++i) {
        const unsigned char* p = r.first + i * r.stride;
        if (width == 1) {
            out[i] = *p;
        } else if (width == 2) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            out[i] = v;
        } else {
            std::memcpy(&out[i], p, 4);
        }
    }
}

// Transforms points in place as (x, y, z, 1). The homogeneous divide only
// happens when w is neither ~0 nor ~1; with a bottom row of (0, 0, 0, 1) w is
// exactly 1 (or NaN for infinite input, which also means no divide), so it is
// not computed at all.
void transform_points(const Mat4f& m, Points& pts) {
    bool affine = m[3] == 0 && m[7] == 0 && m[11] == 0 && m[15] == 1;
    for (Vec3f& p : pts) {
        float x = p[0], y = p[1], z = p[2];
        float tx = m[0] * x + m[4] * y + m[8] * z + m[12];
        float ty = m[1] * x + m[5] * y + m[9] * z + m[13];
        float tz = m[2] * x + m[6] * y + m[10] * z + m[14];
        if (!affine) {
            float w = m[3] * x + m[7] * y + m[11] * z + m[15];
            if (std::fabs(w) > 1e-6f && std::fabs(w - 1.0f) > 1e-6f) {
                tx = tx / w;
                ty = ty / w;
                tz = tz / w;
            }
        }
        p = {tx, ty, tz};
    }
}

struct WalkOutput {
    TriList tris;
    Vec3f lo;
    Vec3f hi;
    // Scratch reused across primitives; bulk arrays, since each read writes
    // over every element it grows by, so nothing is zeroed first.
    Points positions;
    Indices indices;
};

void grow_bounds(const Points& pts, Vec3f& lo, Vec3f& hi) {
    for (const Vec3f& p : pts)
        for (int k = 0; k < 3; ++k) {
            if (p[k] < lo[k]) lo[k] = p[k];
            if (p[k] > hi[k]) hi[k] = p[k];
        }
}

void add_primitive(const tinygltf::Model& model, const tinygltf::Primitive& prim,
                   const Mat4f& world, WalkOutput& out) {
    auto attr = prim.attributes.find("POSITION");
    if (attr == prim.attributes.end()) return;
    const tinygltf::Accessor& pos = model.accessors[attr->second];
    if (pos.bufferView == -1) return;  // no data to read

    uint32_t material = prim.material >= 0 ? static_cast<uint32_t>(prim.material) : 0;
    Points& pts = out.positions;
    read_positions(model, pos, pts);
    transform_points(world, pts);
    grow_bounds(pts, out.lo, out.hi);

    if (prim.indices >= 0) {
        read_indices(model, model.accessors[prim.indices], out.indices);
        const Indices& idx = out.indices;
        size_t n = pts.size();
        for (size_t i = 2; i < idx.size(); i += 3) {
            uint32_t a = idx[i - 2], b = idx[i - 1], c = idx[i];
            if (a < n && b < n && c < n) out.tris.push_back({{pts[a], pts[b], pts[c]}, material});
        }
    } else {
        for (size_t i = 2; i < pts.size(); i += 3)
            out.tris.push_back({{pts[i - 2], pts[i - 1], pts[i]}, material});
    }
}

// Depth-first pre-order from one root with an explicit stack, so a long chain
// of nodes cannot exhaust the call stack. Children are pushed in reverse so
// they pop in the order the node lists them.
void walk(const tinygltf::Model& model, int root, WalkOutput& out) {
    struct Pending {
        int node;
        Mat4f parent;
    };
    std::vector<Pending> stack{{root, mat4_identity()}};
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        const tinygltf::Node& node = model.nodes[p.node];
        Mat4f world = mat4_mul(p.parent, local_matrix(node));
        if (node.mesh >= 0)
            for (const tinygltf::Primitive& prim : model.meshes[node.mesh].primitives)
                add_primitive(model, prim, world, out);
        for (auto c = node.children.rbegin(); c != node.children.rend(); ++c)
            stack.push_back({*c, world});
    }
}

void scale_to_mm(GlbScene& scene) {
    for (Tri& t : scene.tris)
        for (Vec3f& v : t.verts)
            for (float& x : v) x = x * 1000.0f;
    for (int k = 0; k < 3; ++k) {
        scene.aabb_min[k] = scene.aabb_min[k] * 1000.0f;
        scene.aabb_max[k] = scene.aabb_max[k] * 1000.0f;
    }
}

Result<GlbScene> scene_from_model(const tinygltf::Model& model) {
    if (auto st = validate_gltf(model); !st) return tl::unexpected(st.error());
    Result<uint64_t> bound = walk_triangle_bound(model);
    if (!bound) return tl::unexpected(bound.error());

    constexpr float inf = std::numeric_limits<float>::infinity();
    WalkOutput out{{}, {inf, inf, inf}, {-inf, -inf, -inf}, {}, {}};
    out.tris.reserve(static_cast<size_t>(*bound));
    for (const tinygltf::Scene& scene : model.scenes)
        for (int root : scene.nodes) walk(model, root, out);

    GlbScene result{std::move(out.tris), material_list(model), out.lo, out.hi};
    scale_to_mm(result);
    return result;
}

bool ends_with_gltf(const std::string& name) {
    if (name.size() < 5) return false;
    std::string ext = name.substr(name.size() - 5);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".gltf";
}

Result<GlbScene> load_from(std::string_view bytes, const std::string& name,
                           std::optional<std::filesystem::path> base_dir) {
    ImportOptions options;
    options.ascii = bytes.substr(0, 4) != "glTF" && ends_with_gltf(name);
    options.base_dir = std::move(base_dir);
    Result<GlbScene> scene = [&]() -> Result<GlbScene> {
        try {
            return import_gltf(bytes, options).and_then(scene_from_model);
        } catch (const std::bad_alloc&) {
            return fail("out of memory");
        }
    }();
    if (!scene) return fail_with(std::move(scene.error()), "loading GLB " + name);
    return scene;
}

}  // namespace

Result<GlbScene> load(const std::filesystem::path& path) {
    Result<Bytes> bytes = read_file_bytes(path, kMaxGlbBytes);
    if (!bytes) return fail_with(std::move(bytes.error()), "loading GLB " + path.string());
    return load_from(std::string_view(bytes->data(), bytes->size()), path.string(), path.parent_path());
}

Result<GlbScene> load_glb_bytes(std::string_view bytes, const std::string& name) {
    return load_from(bytes, name, std::nullopt);
}

}  // namespace vexil
