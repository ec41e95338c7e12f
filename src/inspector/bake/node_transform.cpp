/*
 * Builds 4×4 column-major transforms from a glTF document's node JSON: a node's local transform
 * comes from its `matrix` or its translation, rotation and scale, and its world transform is found
 * by walking parents, recovered from every node's `children` list, and multiplying their local
 * transforms on the left. The multiply, affine-inverse and quaternion helpers serve both and are
 * exported for callers that combine transforms themselves. Malformed members and singular matrices
 * fall back to the identity rather than failing.
 */
#include "inspector/bake/node_transform.h"

#include <cmath>
#include <vector>

namespace vexil {

namespace {

// Up to `n` numbers of a JSON array member into `out`; false when the member
// is missing, not an array of `n` numbers.
template <size_t N>
bool numbers(const GlbJson& node, const char* key, std::array<double, N>& out) {
    // Exactly N numbers are required; `out` may already be partly overwritten when a later element
    // is not a number, which is why callers reset their defaults after a false return.
    auto it = node.find(key);
    if (it == node.end() || !it->is_array() || it->size() != N) return false;
    for (size_t k = 0; k < N; ++k) {
        if (!(*it)[k].is_number()) return false;
        out[k] = (*it)[k].get<double>();
    }
    return true;
}

}  // namespace

Mat4d mat4d_identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Element (r, c) of the product is the sum over k of a(r, k) · b(k, c), with a(r, k) stored at k *
// 4 + r.
Mat4d mat4d_mul(const Mat4d& a, const Mat4d& b) {
    Mat4d out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
    return out;
}

Mat4d mat4d_inverse_affine(const Mat4d& m) {
    // The linear part by its adjugate, then the translation taken back.
    auto a = [&](int r, int c) { return m[c * 4 + r]; };
    // Determinant of the upper-left 3×3 only; the bottom row m[3], m[7], m[11] is assumed to be 0
    // 0 0 and is never read.
    const double det = a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
                       a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
                       a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
    // Only an exact zero or a non-finite determinant is rejected, so a nearly singular matrix is
    // still inverted; the caller cannot tell the identity fallback from a real identity.
    if (!std::isfinite(det) || det == 0) return mat4d_identity();
    Mat4d inv = mat4d_identity();
    auto set = [&](int r, int c, double v) { inv[c * 4 + r] = v / det; };
    set(0, 0, a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1));
    set(0, 1, a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2));
    set(0, 2, a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1));
    set(1, 0, a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2));
    set(1, 1, a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0));
    set(1, 2, a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2));
    set(2, 0, a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
    set(2, 1, a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1));
    set(2, 2, a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0));
    // The inverse translation is −A⁻¹t, where inv[r], inv[4 + r] and inv[8 + r] form row r of A⁻¹;
    // a pure translation by (1, 2, 3) inverts to (−1, −2, −3).
    for (int r = 0; r < 3; ++r)
        inv[12 + r] = -(inv[r] * m[12] + inv[4 + r] * m[13] + inv[8 + r] * m[14]);
    return inv;
}

// Assumes a unit quaternion. Each group of four values is one column: for a 90° turn about Z, q =
// (0, 0, √½, √½), the first column is (0, 1, 0), so X maps to Y.
Mat4d mat4d_rotation(const std::array<double, 4>& q) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    return {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),     0,
            2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),     0,
            2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y), 0,
            0,                       0,                       0,                       1};
}

Mat4d node_local_transform(const GlbJson& node) {
    if (!node.is_object()) return mat4d_identity();
    Mat4d m{};
    // A `matrix` wins even when translation, rotation or scale are also present.
    if (numbers(node, "matrix", m)) return m;
    std::array<double, 3> t{0, 0, 0}, s{1, 1, 1};
    std::array<double, 4> q{0, 0, 0, 1};
    if (!numbers(node, "translation", t)) t = {0, 0, 0};
    if (!numbers(node, "rotation", q)) q = {0, 0, 0, 1};
    if (!numbers(node, "scale", s)) s = {1, 1, 1};
    Mat4d out = mat4d_rotation(q);
    // R × S scales column c of the rotation by s[c]; the translation then fills column 3 (indices
    // 12–14), giving T × R × S.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) out[c * 4 + r] *= s[c];
    for (int r = 0; r < 3; ++r) out[12 + r] = t[r];
    return out;
}

Mat4d node_world_transform(const GlbJson& nodes, size_t n) {
    if (!nodes.is_array() || n >= nodes.size()) return mat4d_identity();
    // The sentinel nodes.size() marks a node with no parent. A child listed by several nodes keeps
    // the last parent found, and child entries that are not in-range unsigned integers are
    // ignored.
    std::vector<size_t> parent(nodes.size(), nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].is_object()) continue;
        auto kids = nodes[i].find("children");
        if (kids == nodes[i].end() || !kids->is_array()) continue;
        for (const GlbJson& k : *kids)
            if (k.is_number_unsigned() && k.get<uint64_t>() < nodes.size()) parent[k.get<size_t>()] = i;
    }
    Mat4d world = node_local_transform(nodes[n]);
    // Marking `n` first stops a cycle that leads back to the starting node.
    std::vector<char> seen(nodes.size(), 0);
    seen[n] = 1;
    for (size_t p = parent[n]; p < nodes.size() && !seen[p]; p = parent[p]) {
        seen[p] = 1;
        // Each parent is multiplied on the left, so for a chain 0 → 1 → 2 the result is L0 × L1 ×
        // L2.
        world = mat4d_mul(node_local_transform(nodes[p]), world);
    }
    return world;
}

}  // namespace vexil
