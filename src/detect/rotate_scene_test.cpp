#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "detect/detect.h"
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
    std::vector<Tri> tris = {tri({0, 0, 0}, {2, 0, 0}, {0, 3, 1}, 2), tri({-1, 0.5f, 4}, {1, 1, 4}, {0, 2, 5}, 0)};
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
    std::vector<Tri> tris = {tri({0, 0, 0}, {1, 0, 0}, {kNaN, 1, 0}, 0), tri({0, 0, 0}, {kInf, 0, 0}, {0, 1, 0}, 1),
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
        std::vector<Tri> tris;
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
        std::vector<Tri> tris;
        add_rect(tris, 0, 0, 5, 10, 0, 0);
        add_rect(tris, 5, 0, 10, 10, c.z1, 1);
        if (c.top > 0) tris.push_back(tri({0, 0, c.top}, {1, 0, c.top}, {0, 1, c.top}, 0));
        EXPECT_EQ(rotate_scene(tris, plain_materials(2), R3{}).body_material_ids, c.want);
    }
}

TEST(RotateScene, DebugBodyPrintsOneBlockPerCall) {
    std::vector<Tri> tris;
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
