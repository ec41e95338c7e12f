// Document checks and the walk-size bound.
//
// Every check below guards an array index or a byte read the walk performs
// without looking again; the messages name the object and what is wrong so a
// user can find it in the file. Arithmetic on sizes from the file is done with
// overflow checks: offsets and counts are 64-bit values under the file's
// control.
#include "glb/validate.h"

#include <vector>

#include <fmt/format.h>

#include "glb/gltf_constants.h"

namespace vexil {
namespace {

using namespace gltf;


// Any negative index fails, including the -1 that tinygltf uses for an absent reference. The cast
// happens only after the sign test, so the unsigned comparison is sound: -1 against size 3 is
// false, 2 against size 3 is true.
bool in_range(int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

// a + b and a * b that report overflow instead of wrapping.
bool add_ok(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
// Used for stride × (count - 1) in check_accessor, where both factors come from the file.
bool mul_ok(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// Clamps to UINT64_MAX instead of wrapping, so a sum that overflows still exceeds kMaxTriangles
// and kMaxWalkSteps. A wrapped sum could come out small and pass.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t out;
    return add_ok(a, b, out) ? out : UINT64_MAX;
}

// Must run before check_accessor, which measures an accessor only against its view's byteLength
// and trusts the view to lie inside its buffer. Example: byteOffset 10 and byteLength 20 on a
// 25-byte buffer give end 30 > 25, so the view fails.
Status check_buffer_views(const tinygltf::Model& m) {
    for (size_t v = 0; v < m.bufferViews.size(); ++v) {
        const tinygltf::BufferView& view = m.bufferViews[v];
        if (!in_range(view.buffer, m.buffers.size()))
            return fail(fmt::format("buffer view {} names buffer {}, but there are {} buffers", v,
                                    view.buffer, m.buffers.size()));
        uint64_t end;
        if (!add_ok(view.byteOffset, view.byteLength, end) ||
            end > m.buffers[view.buffer].data.size())
            return fail(fmt::format("buffer view {} runs past the end of buffer {}", v, view.buffer));
    }
    return {};
}

// Precondition: a < m.accessors.size(). The last element needs only its own bytes, not a full
// stride. Float VEC3 gives element 4×3 = 12; with stride 0 → 12, count 10 and byteOffset 8, end =
// 12×9 + 12 + 8 = 128, which must not exceed the view's byteLength.
Status check_accessor(const tinygltf::Model& m, size_t a) {
    const tinygltf::Accessor& acc = m.accessors[a];
    if (acc.bufferView == -1) return {};  // no data of its own (zeros or sparse only)
    if (!in_range(acc.bufferView, m.bufferViews.size()))
        return fail(fmt::format("accessor {} names buffer view {}, but there are {} buffer views",
                                a, acc.bufferView, m.bufferViews.size()));
    int component = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(acc.componentType));
    int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(acc.type));
    // tinygltf's size helpers give a non-positive value for codes they do not know, which would
    // make element zero or wrap the cast.
    if (component <= 0 || components <= 0)
        return fail(fmt::format("accessor {} has an unknown component type {} or type {}", a,
                                acc.componentType, acc.type));
    const tinygltf::BufferView& view = m.bufferViews[acc.bufferView];
    uint64_t element = static_cast<uint64_t>(component) * static_cast<uint64_t>(components);
    // A byteStride of 0 means tightly packed elements, so the element size is the stride.
    uint64_t stride = view.byteStride != 0 ? view.byteStride : element;
    if (stride < element)
        return fail(fmt::format(
            "accessor {} has {}-byte elements, wider than the {}-byte stride of buffer view {}", a,
            element, stride, acc.bufferView));
    // Returning here keeps count - 1 from wrapping below zero; an empty accessor reads no bytes.
    if (acc.count == 0) return {};
    uint64_t span, end;
    if (!mul_ok(stride, acc.count - 1, span) || !add_ok(span, element, end) ||
        !add_ok(end, acc.byteOffset, end) || end > view.byteLength)
        return fail(fmt::format("accessor {} runs past the end of buffer view {}", a,
                                acc.bufferView));
    return {};
}

// Only the kind of the index and POSITION accessors is checked here; their byte ranges were
// checked by check_accessor. A primitive without POSITION passes, and primitive_size then counts
// it as empty. An index accessor without a buffer view fails, whereas a POSITION one passes and is
// also counted as empty.
Status check_primitive(const tinygltf::Model& m, size_t mesh, size_t p) {
    const tinygltf::Primitive& prim = m.meshes[mesh].primitives[p];
    std::string where = fmt::format("primitive {} of mesh {}", p, mesh);
    if (prim.material != -1 && !in_range(prim.material, m.materials.size()))
        return fail(fmt::format("{} names material {}, but there are {} materials", where,
                                prim.material, m.materials.size()));
    if (prim.indices != -1) {
        if (!in_range(prim.indices, m.accessors.size()))
            return fail(fmt::format("{} names index accessor {}, but there are {} accessors",
                                    where, prim.indices, m.accessors.size()));
        const tinygltf::Accessor& acc = m.accessors[prim.indices];
        int ct = acc.componentType;
        if (acc.type != TINYGLTF_TYPE_SCALAR ||
            (ct != kUnsignedByte && ct != kUnsignedShort && ct != kUnsignedInt))
            return fail(fmt::format(
                "accessor {} holds the indices of {} but is not unsigned byte, short or int "
                "scalars",
                prim.indices, where));
        if (acc.sparse.isSparse)
            return fail(fmt::format("accessor {} holds the indices of {} and is sparse, which is "
                                    "not supported",
                                    prim.indices, where));
        if (acc.bufferView == -1)
            return fail(fmt::format("accessor {} holds the indices of {} but has no buffer view",
                                    prim.indices, where));
    }
    auto pos = prim.attributes.find("POSITION");
    if (pos != prim.attributes.end()) {
        if (!in_range(pos->second, m.accessors.size()))
            return fail(fmt::format("{} names POSITION accessor {}, but there are {} accessors",
                                    where, pos->second, m.accessors.size()));
        const tinygltf::Accessor& acc = m.accessors[pos->second];
        if (acc.type != TINYGLTF_TYPE_VEC3 || acc.componentType != kFloat)
            return fail(fmt::format("accessor {} holds the positions of {} but is not float VEC3",
                                    pos->second, where));
        if (acc.sparse.isSparse)
            return fail(fmt::format("accessor {} holds the positions of {} and is sparse, which "
                                    "is not supported",
                                    pos->second, where));
    }
    return {};
}

// An empty array means the field is absent; any other length must match. A translation of 2
// numbers fails as "2 numbers instead of 3".
Status check_transform_lengths(const tinygltf::Node& node, size_t n) {
    struct Field {
        const char* name;
        size_t size;
        size_t expected;
    };
    const Field fields[] = {{"matrix", node.matrix.size(), 16},
                            {"translation", node.translation.size(), 3},
                            {"rotation", node.rotation.size(), 4},
                            {"scale", node.scale.size(), 3}};
    for (const Field& f : fields)
        if (f.size != 0 && f.size != f.expected)
            return fail(fmt::format("node {} has a {} of {} numbers instead of {}", n, f.name,
                                    f.size, f.expected));
    return {};
}

// The children lists must form a forest: every child index valid, no node
// listed under two parents (or twice under one), and no cycle. With at most
// one parent each, a cycle shows up as a parent chain that returns to itself.
Status check_node_graph(const tinygltf::Model& m) {
    // parent[c] records the one node listing c, or -1 for a root.
    size_t count = m.nodes.size();
    std::vector<int> parent(count, -1);
    for (size_t n = 0; n < count; ++n) {
        for (int c : m.nodes[n].children) {
            if (!in_range(c, count))
                return fail(fmt::format("node {} lists child {}, but there are {} nodes", n, c,
                                        count));
            if (static_cast<size_t>(c) == n)
                return fail(fmt::format("node {} lists itself as a child", n));
            // Tested before the general "-1" test so that a child repeated under the same parent
            // gets its own message.
            if (parent[c] == static_cast<int>(n))
                return fail(fmt::format("node {} lists child {} more than once", n, c));
            if (parent[c] != -1)
                return fail(fmt::format("node {} is a child of more than one node", c));
            parent[c] = static_cast<int>(n);
        }
    }
    // 0 = unvisited, 1 = on the chain being followed, 2 = known to reach a root.
    std::vector<uint8_t> state(count, 0);
    // The nodes visited by the current upward walk; state entries for these are 1 until the walk
    // ends.
    std::vector<int> chain;
    for (size_t start = 0; start < count; ++start) {
        chain.clear();
        int n = static_cast<int>(start);
        // Climbs parent links until reaching a root (-1) or a node already seen in this or an
        // earlier walk.
        while (n != -1 && state[n] == 0) {
            state[n] = 1;
            chain.push_back(n);
            n = parent[n];
        }
        // Meeting a node still marked 1 means the chain came back to itself. Example: node 0 lists
        // 1 and node 1 lists 0; from start 0 the chain is 0, 1, then 0 again, so node 0 is
        // reported.
        if (n != -1 && state[n] == 1)
            return fail(fmt::format("node {} is its own ancestor: the children lists form a cycle",
                                    n));
        // Without a cycle every node on the chain reaches a root. Each node is climbed through at
        // most once overall, so the check is linear in the node count.
        for (int c : chain) state[c] = 2;
    }
    return {};
}

// Upper bound of the triangles a primitive, mesh or subtree adds, and the work
// of adding them.
struct WalkSize {
    uint64_t triangles = 0;
    uint64_t steps = 0;  // positions read (and, for subtrees, node visits)
};

// Precondition: validate_gltf passed, so the POSITION and indices accessors are read without range
// checks. Steps count positions read; triangles use index count / 3, else position count / 3.
// Example: 24 positions with 36 indices gives {12, 24}.
WalkSize primitive_size(const tinygltf::Model& m, const tinygltf::Primitive& prim) {
    auto pos = prim.attributes.find("POSITION");
    if (pos == prim.attributes.end()) return {};
    const tinygltf::Accessor& acc = m.accessors[pos->second];
    if (acc.bufferView == -1) return {};
    uint64_t positions = acc.count;
    uint64_t tris = prim.indices != -1 ? m.accessors[prim.indices].count / 3 : positions / 3;
    return {tris, positions};
}

}  // namespace

// Each stage returns the first failure. The order matters: views before accessors, and accessors
// before primitives, because each later check relies on the earlier ranges. walk_triangle_bound
// may only run after this returns success.
Status validate_gltf(const tinygltf::Model& m) {
    if (auto st = check_buffer_views(m); !st) return st;
    for (size_t a = 0; a < m.accessors.size(); ++a)
        if (auto st = check_accessor(m, a); !st) return st;
    for (size_t mesh = 0; mesh < m.meshes.size(); ++mesh)
        for (size_t p = 0; p < m.meshes[mesh].primitives.size(); ++p)
            if (auto st = check_primitive(m, mesh, p); !st) return st;
    for (size_t n = 0; n < m.nodes.size(); ++n) {
        const tinygltf::Node& node = m.nodes[n];
        // -1 means the node carries no mesh.
        if (node.mesh != -1 && !in_range(node.mesh, m.meshes.size()))
            return fail(fmt::format("node {} names mesh {}, but there are {} meshes", n, node.mesh,
                                    m.meshes.size()));
        if (auto st = check_transform_lengths(node, n); !st) return st;
    }
    // The post-order in walk_triangle_bound relies on this: with a cycle its stack would never
    // empty, and with two parents a subtree would be summed twice.
    if (auto st = check_node_graph(m); !st) return st;
    for (size_t s = 0; s < m.scenes.size(); ++s)
        for (int root : m.scenes[s].nodes)
            if (!in_range(root, m.nodes.size()))
                return fail(fmt::format("scene {} names node {}, but there are {} nodes", s, root,
                                        m.nodes.size()));
    return {};
}

// Sizes are summed bottom-up once per node (the graph is a forest), so a
// scene that lists a large subtree many times costs one multiplication-free
// pass, not one walk per listing.
Result<uint64_t> walk_triangle_bound(const tinygltf::Model& m) {
    // Each mesh is summed once here; every node that names the mesh reuses the total.
    std::vector<WalkSize> mesh_size(m.meshes.size());
    for (size_t i = 0; i < m.meshes.size(); ++i)
        for (const tinygltf::Primitive& prim : m.meshes[i].primitives) {
            WalkSize p = primitive_size(m, prim);
            mesh_size[i].triangles = saturating_add(mesh_size[i].triangles, p.triangles);
            mesh_size[i].steps = saturating_add(mesh_size[i].steps, p.steps);
        }

    // Post-order over the forest with an explicit stack (chains can be deep).
    size_t count = m.nodes.size();
    std::vector<WalkSize> subtree(count);
    std::vector<uint8_t> done(count, 0);
    // Each entry is a node and whether its children are already pushed. The first pop pushes the
    // node back as expanded above its children, so the second pop finds all of their subtree sums
    // done.
    std::vector<std::pair<int, bool>> stack;
    for (size_t start = 0; start < count; ++start) {
        // A node finished as part of an earlier start is skipped. A start whose child was itself
        // an earlier start reuses that child's sum through done.
        if (done[start]) continue;
        stack.push_back({static_cast<int>(start), false});
        while (!stack.empty()) {
            auto [n, expanded] = stack.back();
            stack.pop_back();
            const tinygltf::Node& node = m.nodes[n];
            if (!expanded) {
                stack.push_back({n, true});
                for (int c : node.children)
                    if (!done[c]) stack.push_back({c, false});
                continue;
            }
            // One step for visiting this node itself, before its mesh and children are added.
            WalkSize s{0, 1};
            if (node.mesh != -1) {
                s.triangles = mesh_size[node.mesh].triangles;
                s.steps = saturating_add(s.steps, mesh_size[node.mesh].steps);
            }
            for (int c : node.children) {
                s.triangles = saturating_add(s.triangles, subtree[c].triangles);
                s.steps = saturating_add(s.steps, subtree[c].steps);
            }
            subtree[n] = s;
            done[n] = 1;
        }
    }

    // A root listed several times, in one scene or across scenes, counts once per listing, because
    // the walk expands each listing. A 1000-triangle subtree listed 3 times gives 3000.
    WalkSize total;
    for (const tinygltf::Scene& scene : m.scenes)
        for (int root : scene.nodes) {
            total.triangles = saturating_add(total.triangles, subtree[root].triangles);
            total.steps = saturating_add(total.steps, subtree[root].steps);
        }
    // kMaxTriangles is 2^24 = 16,777,216 and kMaxWalkSteps is 2^26 = 67,108,864. A saturated sum
    // always trips one of these limits.
    if (total.triangles > kMaxTriangles)
        return fail(fmt::format("the scene expands to more than {} triangles", kMaxTriangles));
    if (total.steps > kMaxWalkSteps)
        return fail(fmt::format(
            "the scene expands to more than {} node visits and vertex transforms", kMaxWalkSteps));
    // Only the triangle total is returned; steps serve solely for the limit check above.
    return total.triangles;
}

}  // namespace vexil
