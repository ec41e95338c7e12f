#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "detect/detect.h"
#include "detect/full_turn_bounds.h"
#include "detect/tri_range.h"
#include "testkit/fixtures.h"

namespace vexil {
namespace {

using testing::add_rect;
using testing::plain_materials;
using testing::tri;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sets VEXIL_DEBUG_BODY for one scope.
struct DebugBodyEnv {
    explicit DebugBodyEnv(const char* value) { ::setenv("VEXIL_DEBUG_BODY", value, 1); }
    ~DebugBodyEnv() { ::unsetenv("VEXIL_DEBUG_BODY"); }
};

TEST(RotateScene, KeepsOrderAndMaterialsAndBoundsTheRotatedVertices) {
    TriList tris = {tri({0, 0, 0}, {2, 0, 0}, {0, 3, 1}, 2), tri({-1, 0.5f, 4}, {1, 1, 4}, {0, 2, 5}, 0)};
    auto mats = plain_materials(3);
    mats[1].base_color_factor = {0.1f, 0.2f, 0.3f, 0.5f};

    const OrientedScene id = rotate_scene(tris, mats, all_24()[0]);
    EXPECT_EQ(id.aabb_min, (Vec3f{-1, 0, 0}));
    EXPECT_EQ(id.aabb_max, (Vec3f{2, 3, 5}));
    ASSERT_EQ(id.materials.size(), 3u);
    EXPECT_EQ(id.materials[1].base_color_factor, mats[1].base_color_factor);
    EXPECT_EQ(id.materials[2].name, "m2");

    const OrientedScene flipped = rotate_scene(tris, mats, all_24()[4]);  // (x, y, z) -> (x, -y, -z)
    ASSERT_EQ(flipped.tris.size(), 2u);
    EXPECT_EQ(flipped.tris[0].material, 2u);
    EXPECT_EQ(flipped.tris[1].material, 0u);
    EXPECT_EQ(flipped.tris[0].verts[2], (Vec3f{0, -3, -1}));
    EXPECT_EQ(flipped.tris[1].verts[0], (Vec3f{-1, -0.5f, -4}));
    EXPECT_EQ(flipped.aabb_min, (Vec3f{-1, -3, -5}));
    EXPECT_EQ(flipped.aabb_max, (Vec3f{2, 0, 0}));
}

TEST(RotateScene, EmptyAndNonFiniteInput) {
    const OrientedScene empty = rotate_scene({}, plain_materials(2), R3{});
    EXPECT_EQ(empty.aabb_min, (Vec3f{kInf, kInf, kInf}));
    EXPECT_EQ(empty.aabb_max, (Vec3f{-kInf, -kInf, -kInf}));
    EXPECT_TRUE(empty.body_material_ids.empty());

    // A NaN coordinate never moves the box; an infinite one does, and the
    // classifier copes with an infinite slab box.
    TriList tris = {tri({0, 0, 0}, {1, 0, 0}, {kNaN, 1, 0}, 0), tri({0, 0, 0}, {kInf, 0, 0}, {0, 1, 0}, 1),
                             tri({kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}, 1)};
    const OrientedScene s = rotate_scene(tris, plain_materials(2), R3{});
    EXPECT_EQ(s.aabb_min, (Vec3f{0, 0, 0}));
    EXPECT_EQ(s.aabb_max, (Vec3f{kInf, 1, 0}));
    EXPECT_EQ(s.tris.size(), 3u);
}

// The bottom slab's projected area per material against the slab's XY box.
TEST(RotateScene, BodyMaterialsFromTheBottomSlab) {
    struct Case {
        const char* what;
        float split;  // x where material 0 ends and material 1 begins, in a 10 x 10 slab
        size_t n_materials;
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {"60 % and 40 %: both body", 6.0f, 2, {0, 1}},
        {"exactly 35 % is not body", 3.5f, 2, {1}},
        {"a single material is never classified", 6.0f, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriList tris;
        add_rect(tris, 0, 0, c.split, 10, 0, 0);
        add_rect(tris, c.split, 0, 10, 10, 0, c.n_materials - 1);
        add_rect(tris, 0, 0, 10, 10, 5, 0);  // the top face, outside the slab
        const OrientedScene s = rotate_scene(tris, plain_materials(c.n_materials), R3{});
        EXPECT_EQ(s.body_material_ids, c.want);
    }
}

TEST(RotateScene, SlabIsFivePercentOfTheHeightButAtLeastFiftyMicrons) {
    // Material 1 sits z1 above the bottom and counts only when the slab
    // reaches it; a small triangle at `top` sets the model's height.
    struct Case {
        float z1;
        float top;
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {0.0f, 0.0f, {0, 1}},   // flat: slab 0.05, still classified
        {0.04f, 0.5f, {0, 1}},  // 0.5 mm tall: slab 0.05
        {0.06f, 0.5f, {0}},
        {0.6f, 20.0f, {0, 1}},  // 20 mm tall: slab 1.0
        {0.6f, 10.0f, {0}},     // 10 mm tall: slab 0.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.z1 << " / " << c.top);
        TriList tris;
        add_rect(tris, 0, 0, 5, 10, 0, 0);
        add_rect(tris, 5, 0, 10, 10, c.z1, 1);
        if (c.top > 0) tris.push_back(tri({0, 0, c.top}, {1, 0, c.top}, {0, 1, c.top}, 0));
        EXPECT_EQ(rotate_scene(tris, plain_materials(2), R3{}).body_material_ids, c.want);
    }
}

TEST(RotateScene, DebugBodyPrintsOneBlockPerCall) {
    TriList tris;
    add_rect(tris, 0, 0, 6, 10, 0, 0);
    add_rect(tris, 6, 0, 10, 10, 0, 1);
    add_rect(tris, 0, 0, 10, 10, 0.5f, 0);
    {
        DebugBodyEnv env("1");
        ::testing::internal::CaptureStderr();
        rotate_scene(tris, plain_materials(3), R3{});
        rotate_scene(tris, plain_materials(1), R3{});  // one material: silent
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "body classifier: chip_area=100.0000 z_lo=0.0000 z_hi=0.0500\n"
                  "  mat[0] band_area=60.0000 ratio=0.600\n"
                  "  mat[1] band_area=40.0000 ratio=0.400\n"
                  "  mat[2] band_area=0.0000 ratio=0.000\n");
    }
    ::testing::internal::CaptureStderr();
    rotate_scene(tris, plain_materials(2), R3{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// --- Equivalence with the plain definitions ---------------------------------

// The rotation and box as first written: apply() per vertex, a comparison per
// coordinate, and the slab classifier over the C library's fmin/fmax.
struct PlainScene {
    TriList tris;
    Vec3f lo{kInf, kInf, kInf};
    Vec3f hi{-kInf, -kInf, -kInf};
    std::vector<uint32_t> body;
};

std::vector<uint32_t> plain_body(const TriList& tris, size_t n_materials, float z_lo, float z_hi) {
    std::vector<double> area(n_materials, 0.0);
    float bx0 = kInf, by0 = kInf, bx1 = -kInf, by1 = -kInf;
    bool any = false;
    for (const Tri& t : tris) {
        const float tmin = std::fmin(std::fmin(t.verts[0][2], t.verts[1][2]), t.verts[2][2]);
        const float tmax = std::fmax(std::fmax(t.verts[0][2], t.verts[1][2]), t.verts[2][2]);
        if (!(tmin >= z_lo && tmax <= z_hi)) continue;
        any = true;
        for (const Vec3f& v : t.verts) {
            bx0 = std::fmin(bx0, v[0]);
            by0 = std::fmin(by0, v[1]);
            bx1 = std::fmax(bx1, v[0]);
            by1 = std::fmax(by1, v[1]);
        }
        if (t.material < n_materials) {
            const Vec3f &a = t.verts[0], &b = t.verts[1], &c = t.verts[2];
            const float cz = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            area[t.material] += 0.5 * std::fabs(static_cast<double>(cz));
        }
    }
    const double chip = static_cast<double>((bx1 - bx0) * (by1 - by0));
    std::vector<uint32_t> body;
    if (!any || chip <= 1e-6) return body;
    for (size_t i = 0; i < n_materials; ++i)
        if (area[i] / chip > 0.35) body.push_back(static_cast<uint32_t>(i));
    return body;
}

PlainScene plain_rotate(const TriList& tris, size_t n_materials, const R3& r) {
    PlainScene out;
    for (const Tri& t : tris) {
        Tri rt;
        rt.material = t.material;
        for (int k = 0; k < 3; ++k) {
            rt.verts[k] = apply(r, t.verts[k]);
            for (int axis = 0; axis < 3; ++axis) {
                const float v = rt.verts[k][axis];
                if (v < out.lo[axis]) out.lo[axis] = v;
                if (v > out.hi[axis]) out.hi[axis] = v;
            }
        }
        out.tris.push_back(rt);
    }
    const float z_lo = out.lo[2];
    const float slab = std::fmax(0.05f * std::fmax(out.hi[2] - z_lo, 1e-6f), 0.05f);
    if (n_materials >= 2) out.body = plain_body(out.tris, n_materials, z_lo, z_lo + slab);
    return out;
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

void expect_same_bits(const Vec3f& got, const Vec3f& want, const char* what) {
    for (int a = 0; a < 3; ++a) EXPECT_EQ(bits(got[a]), bits(want[a])) << what << " axis " << a;
}

// Equal bits, signed zeros included, except that any NaN matches any NaN:
// which operand's NaN an addition passes on (its sign and payload) follows
// the operand order the compiler picks for a commutative operation, not the
// source, and no comparison or output can tell NaNs apart.
void expect_same_vertex(const Vec3f& got, const Vec3f& want) {
    for (int a = 0; a < 3; ++a) {
        if (std::isnan(want[a]))
            EXPECT_TRUE(std::isnan(got[a])) << "axis " << a;
        else
            EXPECT_EQ(bits(got[a]), bits(want[a])) << "axis " << a;
    }
}

void expect_equivalent(const OrientedScene& got, const PlainScene& want) {
    ASSERT_EQ(got.tris.size(), want.tris.size());
    for (size_t i = 0; i < want.tris.size(); ++i) {
        ASSERT_EQ(got.tris[i].material, want.tris[i].material) << "triangle " << i;
        for (int k = 0; k < 3; ++k) expect_same_vertex(got.tris[i].verts[k], want.tris[i].verts[k]);
    }
    expect_same_bits(got.aabb_min, want.lo, "aabb_min");
    expect_same_bits(got.aabb_max, want.hi, "aabb_max");
    EXPECT_EQ(got.body_material_ids, want.body);
}

constexpr float kSpecial[] = {0.0f, -0.0f, kInf, -kInf, kNaN, -kNaN, 1e-40f, -1e-40f, 3e38f, -3e38f, 1.0f, -1.0f};

// Random scenes: a flat slab of several materials at the bottom (so the body
// guess has something to find), random triangles above, and in `noisy`
// scenes, special values (signed zeros, infinities, NaNs of both signs,
// subnormals, near-overflow) dealt into random coordinates.
TriList random_scene(std::mt19937& rng, size_t n, bool noisy) {
    std::uniform_real_distribution<float> coord(-20.0f, 20.0f);
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<size_t> special(0, std::size(kSpecial) - 1);
    TriList tris;
    for (uint32_t m = 0; m < 3; ++m) add_rect(tris, m * 2.0f, 0, m * 2.0f + 2, 5, 0, m);
    while (tris.size() < n) {
        Tri t;
        t.material = static_cast<uint32_t>(pick(rng) % 4);
        for (auto& v : t.verts)
            for (float& c : v) c = noisy && pick(rng) < 15 ? kSpecial[special(rng)] : coord(rng);
        tris.push_back(t);
    }
    return tris;
}

// Against the C library's own functions, called through pointers: the
// compiler treats fmin and fmax as built-ins, folds them on constants and may
// swap their operands, by rules that differ from the library's on signed
// zeros and NaN payloads.
TEST(RotateSceneEquivalence, MinAndMaxIgnoringNanAreTheLibrarysBitForBit) {
    float (*volatile lib_fminf)(float, float) = ::fminf;
    float (*volatile lib_fmaxf)(float, float) = ::fmaxf;
    double (*volatile lib_fmin)(double, double) = ::fmin;
    double (*volatile lib_fmax)(double, double) = ::fmax;
    for (float a : kSpecial)
        for (float b : kSpecial) {
            SCOPED_TRACE(::testing::Message() << a << " " << b);
            EXPECT_EQ(bits(min_ignoring_nan(a, b)), bits(lib_fminf(a, b)));
            EXPECT_EQ(bits(max_ignoring_nan(a, b)), bits(lib_fmaxf(a, b)));
            // The double ones, which rasters and extents use.
            const double da = a, db = b;
            EXPECT_EQ(std::bit_cast<uint64_t>(min_ignoring_nan(da, db)), std::bit_cast<uint64_t>(lib_fmin(da, db)));
            EXPECT_EQ(std::bit_cast<uint64_t>(max_ignoring_nan(da, db)), std::bit_cast<uint64_t>(lib_fmax(da, db)));
        }
}

TEST(RotateSceneEquivalence, EveryOrientationMatchesThePlainLoopBitForBit) {
    std::mt19937 rng(15);
    // Besides the 24 orientations, matrices with general entries: the single
    // precision residuals of quarter turns, and arbitrary values.
    std::vector<R3> rotations = all_24();
    std::uniform_real_distribution<float> entry(-1.0f, 1.0f);
    for (int i = 0; i < 4; ++i) {
        R3 r;
        for (float& e : r.m) e = entry(rng);
        rotations.push_back(r);
    }
    rotations.push_back(R3{{-4.371139e-08f, 1.0f, 0.0f, -1.0f, -4.371139e-08f, 0.0f, 0.0f, -0.0f, 1.0f}});

    // One output reused across scenes of different sizes and orientations, as
    // a run reuses it, next to a fresh rotate_scene each time.
    OrientedScene reused;
    const size_t sizes[] = {300, 7, 0, 1000, 12};
    for (bool noisy : {false, true})
        for (size_t n : sizes) {
            const TriList tris = random_scene(rng, n, noisy);
            const std::vector<Material> mats = plain_materials(4);
            for (size_t o = 0; o < rotations.size(); ++o) {
                SCOPED_TRACE(::testing::Message() << "noisy " << noisy << ", " << n << " triangles, rotation " << o);
                const PlainScene want = plain_rotate(tris, mats.size(), rotations[o]);
                expect_equivalent(rotate_scene(tris, mats, rotations[o]), want);
                reused = rotate_scene(tris, mats, rotations[o], BodyGuess::Always, std::move(reused));
                expect_equivalent(reused, want);
                EXPECT_EQ(reused.materials.size(), mats.size());
            }
        }
}

TEST(RotateSceneEquivalence, SignedZerosAndNansDecideTheBoxAsThePlainLoopDoes) {
    // The first of equal values stays in the box: -0 then 0 keeps -0, 0 then
    // -0 keeps 0; a NaN never enters, an all-NaN axis keeps the infinities.
    const std::vector<TriList> scenes = {
        {tri({-0.0f, 0.0f, kNaN}, {0.0f, -0.0f, kNaN}, {1, 1, kNaN})},
        {tri({0.0f, -0.0f, 0.0f}, {-0.0f, 0.0f, -0.0f}, {-0.0f, 0.0f, 0.0f})},
        {tri({kNaN, -kNaN, kInf}, {-kInf, kNaN, kNaN}, {kNaN, kNaN, -0.0f}, 1)},
    };
    for (size_t i = 0; i < scenes.size(); ++i)
        for (const R3& r : all_24()) {
            SCOPED_TRACE(i);
            expect_equivalent(rotate_scene(scenes[i], plain_materials(2), r), plain_rotate(scenes[i], 2, r));
        }
}

// The bounds of every orientation without the turned copy: the same box bit
// for bit, also where many vertices tie on a bound with zeros of both signs,
// where a far vertex widens the window of candidates, with special values
// (the full pass) and with matrices far from any quarter turn.
TEST(TurnedBounds, EveryOrientationGivesTheTurnedCopysBoxBitForBit) {
    std::mt19937 rng(16);
    std::vector<R3> rotations = all_24();
    std::uniform_real_distribution<float> entry(-1.0f, 1.0f);
    for (int i = 0; i < 3; ++i) {
        R3 r;
        for (float& e : r.m) e = entry(rng);
        rotations.push_back(r);
    }
    std::vector<TriList> scenes;
    for (bool noisy : {false, true})
        for (size_t n : {0, 1, 12, 400}) scenes.push_back(random_scene(rng, n, noisy));
    TriList ties;  // a floor at z = +-0, corners at x, y = +-0 and +-3
    for (int i = 0; i < 40; ++i) {
        const float z = i % 2 ? -0.0f : 0.0f, x = i % 3 ? 3.0f : -0.0f, y = i % 5 ? -3.0f : 0.0f;
        ties.push_back(tri({x, y, z}, {-x, 0.0f, z}, {0.0f, -y, 1.0f}));
    }
    scenes.push_back(ties);
    // Near ties: a slab 2 mm thick in X and 20 mm wide, with corners on its
    // X faces or a few ulps inside, spread over the faces: the turns'
    // residual terms (several ulps of a face here) decide which corner turns
    // lowest.
    TriList near_ties;
    std::uniform_real_distribution<float> spread(-10.0f, 10.0f);
    std::uniform_int_distribution<int> ulps(0, 8);
    for (int i = 0; i < 300; ++i) {
        const float face = i % 2 ? 1.0f : -1.0f;
        Tri t;
        for (Vec3f& v : t.verts) {
            v = {face, spread(rng), spread(rng)};
            for (int u = ulps(rng); u > 0; --u) v[0] = std::nextafter(v[0], 0.0f);
        }
        near_ties.push_back(t);
    }
    scenes.push_back(near_ties);
    TriList far = ties;  // one vertex far out: every floor vertex is a candidate
    far.push_back(tri({1e6f, 0, 0}, {0, 1e6f, 0}, {0, 0, 1e6f}));
    scenes.push_back(far);
    for (size_t i = 0; i < scenes.size(); ++i) {
        const std::vector<TurnedBounds> all = turned_bounds_all(scenes[i], rotations);
        ASSERT_EQ(all.size(), rotations.size());
        for (size_t o = 0; o < rotations.size(); ++o) {
            SCOPED_TRACE(::testing::Message() << "scene " << i << ", rotation " << o);
            const OrientedScene want = rotate_scene(scenes[i], plain_materials(4), rotations[o]);
            expect_same_bits(all[o].lo, want.aabb_min, "lo");
            expect_same_bits(all[o].hi, want.aabb_max, "hi");
            Vec3f lo, hi;
            turned_bounds(scenes[i], rotations[o], lo, hi);
            expect_same_bits(lo, want.aabb_min, "single lo");
            expect_same_bits(hi, want.aabb_max, "single hi");
        }
    }
}

TEST(RotateScene, GuessWhenReportedSkipsTheClassifierUnlessItsFiguresAreAskedFor) {
    TriList tris;
    add_rect(tris, 0, 0, 6, 10, 0, 0);
    add_rect(tris, 6, 0, 10, 10, 0, 1);
    const std::vector<Material> mats = plain_materials(2);
    OrientedScene out;
    out.body_material_ids = {7};  // left over from an earlier orientation
    ::testing::internal::CaptureStderr();
    out = rotate_scene(tris, mats, R3{}, BodyGuess::WhenReported, std::move(out));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(out.body_material_ids.empty());

    DebugBodyEnv env("1");
    ::testing::internal::CaptureStderr();
    const OrientedScene always = rotate_scene(tris, mats, R3{});
    const std::string always_report = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    out = rotate_scene(tris, mats, R3{}, BodyGuess::WhenReported, std::move(out));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), always_report);
    EXPECT_EQ(out.body_material_ids, always.body_material_ids);
    EXPECT_EQ(out.body_material_ids, (std::vector<uint32_t>{0, 1}));
}

TEST(ClassifyBodyMaterials, DarkestWithinATenthOfTheDarkest) {
    auto grey = [](float l) { return Material{"", {l, l, l, 1}}; };  // luminance l
    struct Case {
        const char* what;
        std::vector<Material> mats;
        std::vector<uint32_t> want;
    };
    const Case cases[] = {
        {"0.40 is more than 0.1 above the darkest", {grey(0.40f), grey(0.12f), grey(0.05f)}, {2, 1}},
        {"nothing dark enough", {grey(0.50f), grey(0.55f)}, {}},
        {"a single material", {grey(0.0f)}, {}},
        {"equal luminance keeps input order", {grey(0.35f), grey(0.2f), grey(0.2f)}, {1, 2}},
        {"alpha is ignored; NaN never qualifies",
         {Material{"", {0.1f, 0.1f, 0.1f, 0.0f}}, Material{"", {NAN, 0, 0, 1}}},
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(classify_body_materials(c.mats), c.want);
    }
}

}  // namespace
}  // namespace vexil
