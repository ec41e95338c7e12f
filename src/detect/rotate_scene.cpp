// Rotating the scene into one orientation, plus a geometric guess at which
// materials form the chip's body.
//
// The guess looks at the bottom slab of the rotated model (5 % of its height,
// at least 0.05 mm): a material whose triangles there project onto more than
// 35 % of the slab's XY box is taken for body (a moulded package or slug
// resting on the board), since contacts alone never cover that much. The
// detector does not rely on it; it is reported through VEXIL_DEBUG_BODY.
//
// A run rotates the whole model 24 times, so the rotation is one pass that
// the compiler can keep in registers and vectorise: the matrix entries are
// loaded once, source and destination cannot overlap, and the bounding box
// takes each coordinate through a branch-free comparison (the same `<` and
// `>` as a plain loop, so the same box bit for bit). The destination buffer
// is the caller's and is reused from one orientation to the next, which
// spares a fresh allocation and its page faults each time.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "detect/detect.h"
#include "detect/detect_scratch.h"
#include "detect/full_turn_bounds.h"
#include "detect/tri_range.h"
#include "detect/turn.h"

namespace vexil {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Is `s` well-formed UTF-8? The diagnostic switch only counts when it is text.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const uint32_t min_cp[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_cp[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

bool debug_body_enabled() {
    const char* v = std::getenv("VEXIL_DEBUG_BODY");
    return v != nullptr && valid_utf8(v);
}

// Fixed decimals like the rest of the console output; NaN spelled as there.
std::string fixed(double v, int decimals) {
    if (std::isnan(v)) return "NaN";
    return fmt::format("{:.{}f}", v, decimals);
}

std::vector<uint32_t> classify_slab(const TriList& tris, size_t n_materials, float z_lo,
                                    float z_hi) {
    std::vector<double> band_area(n_materials, 0.0);
    float bx0 = kInf, by0 = kInf, bx1 = -kInf, by1 = -kInf;
    bool any = false;
    for (const Tri& t : tris) {
        if (!tri_within_z(t, z_lo, z_hi)) continue;
        any = true;
        for (const Vec3f& v : t.verts) {
            bx0 = min_ignoring_nan(bx0, v[0]);
            by0 = min_ignoring_nan(by0, v[1]);
            bx1 = max_ignoring_nan(bx1, v[0]);
            by1 = max_ignoring_nan(by1, v[1]);
        }
        if (t.material < n_materials) {
            const Vec3f& a = t.verts[0];
            const Vec3f& b = t.verts[1];
            const Vec3f& c = t.verts[2];
            const float ux = b[0] - a[0], uy = b[1] - a[1];
            const float vx = c[0] - a[0], vy = c[1] - a[1];
            const float cz = ux * vy - uy * vx;
            band_area[t.material] += 0.5 * std::fabs(static_cast<double>(cz));
        }
    }
    if (!any) return {};
    const double chip_area = static_cast<double>((bx1 - bx0) * (by1 - by0));
    if (chip_area <= 1e-6) return {};

    if (debug_body_enabled()) {
        // The one diagnostic printed below the command layer: it has to show
        // every orientation's figures as the run tries them.
        fmt::print(stderr, "body classifier: chip_area={} z_lo={} z_hi={}\n", fixed(chip_area, 4),
                   fixed(z_lo, 4), fixed(z_hi, 4));
        for (size_t i = 0; i < n_materials; ++i) {
            fmt::print(stderr, "  mat[{}] band_area={} ratio={}\n", i, fixed(band_area[i], 4),
                       fixed(band_area[i] / chip_area, 3));
        }
    }

    std::vector<uint32_t> body;
    for (size_t i = 0; i < n_materials; ++i) {
        if (band_area[i] / chip_area > 0.35) body.push_back(static_cast<uint32_t>(i));
    }
    return body;
}

// dst = rotation applied to src, vertex by vertex as Turn does it; returns
// the box of the results, where a NaN coordinate fails both comparisons and
// leaves the box alone. With `dst` null only the box is made.
template <bool kStore>
void rotate_tris(const Tri* __restrict src, Tri* __restrict dst, size_t n, const R3& rotation, Vec3f& lo,
                 Vec3f& hi) {
    const Turn turn(rotation);
    float lx = kInf, ly = kInf, lz = kInf, hx = -kInf, hy = -kInf, hz = -kInf;
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            const float x = src[i].verts[k][0], y = src[i].verts[k][1], z = src[i].verts[k][2];
            const float rx = turn.x(x, y, z);
            const float ry = turn.y(x, y, z);
            const float rz = turn.z(x, y, z);
            if constexpr (kStore) dst[i].verts[k] = {rx, ry, rz};
            lx = rx < lx ? rx : lx;
            ly = ry < ly ? ry : ly;
            lz = rz < lz ? rz : lz;
            hx = rx > hx ? rx : hx;
            hy = ry > hy ? ry : hy;
            hz = rz > hz ? rz : hz;
        }
        if constexpr (kStore) dst[i].material = src[i].material;
    }
    lo = {lx, ly, lz};
    hi = {hx, hy, hz};
}

}  // namespace

OrientedScene rotate_scene(const TriList& tris, const std::vector<Material>& materials, const R3& rotation,
                           BodyGuess guess, OrientedScene reuse) {
    OrientedScene& out = reuse;
    out.tris.resize(tris.size());
    rotate_tris<true>(tris.data(), out.tris.data(), tris.size(), rotation, out.aabb_min, out.aabb_max);

    const float z_lo = out.aabb_min[2];
    const float slab = std::fmax(0.05f * std::fmax(out.aabb_max[2] - z_lo, 1e-6f), 0.05f);
    const float z_hi = z_lo + slab;
    out.body_material_ids.clear();
    const bool wanted = guess == BodyGuess::Always || debug_body_enabled();
    if (wanted && materials.size() >= 2)
        out.body_material_ids = classify_slab(out.tris, materials.size(), z_lo, z_hi);

    out.materials = materials;
    return reuse;
}

void turned_bounds(const TriList& tris, const R3& rotation, Vec3f& lo, Vec3f& hi) {
    rotate_tris<false>(tris.data(), nullptr, tris.size(), rotation, lo, hi);
}

SceneTurn rotate_scene_for_detection(const TriList& tris, const std::vector<Material>& materials,
                                     const R3& rotation, const DetectionParams& params,
                                     const DetectScratch& scratch, OrientedScene& out) {
    if (!keeps_bands(scratch, params, tris.size()) || out.tris.size() != tris.size() || debug_body_enabled()) {
        out = rotate_scene(tris, materials, rotation, BodyGuess::WhenReported, std::move(out));
        return SceneTurn::Whole;
    }
    const Turn turn(rotation);
    for (const DetectScratch::KeptBand& band : scratch.kept)
        for (const auto& [material, indices] : band.tris)
            for (uint32_t i : indices) out.tris[i] = turn(tris[i]);
    out.body_material_ids.clear();
    return SceneTurn::BandsOnly;
}

}  // namespace vexil
