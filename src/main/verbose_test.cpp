/*
 * Tests the text of the verbose report: how floats and doubles are written, which triangles count
 * towards a material inside a height band, and the header and tail lines for a model, its pads and
 * a chip report. Each test builds plain scene, pad or report values by hand and compares whole
 * lines or exact substrings of the produced text.
 */
#include "main/verbose.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "detect/detect.h"

namespace vexil {
namespace {

// Infinite corners stand for the bounds of a model with no triangles (min at +inf, max at -inf).
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Floats keep their shortest form, so -0.8f prints as "-0.8" and not as its widened double digits.
// Whole numbers keep a ".0". Doubles switch to exponent form below 0.0001 (1.5e-5) and at 1e16 or
// above, while 0.0001 and 1234567.0 stay positional. The sign of -0.0 is kept.
TEST(Verbose, NumberForms) {
    const float floats[] = {-1.25f, -0.8f, 0.0f, kInf, -kInf, 0.1f, 3.0f};
    EXPECT_EQ(float_list(floats), "[-1.25, -0.8, 0.0, inf, -inf, 0.1, 3.0]");
    EXPECT_EQ(float_list({}), "[]");

    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        {0.0125, "0.0125"}, {1.0, "1.0"},        {0.0, "0.0"},        {-0.0, "-0.0"},
        {1e-7, "1e-7"},     {1.5e-5, "1.5e-5"},  {0.0001, "0.0001"},  {-2.5e-9, "-2.5e-9"},
        {1e16, "1e16"},     {1.5e16, "1.5e16"},  {1234567.0, "1234567.0"}, {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "inf"}, {std::nan(""), "NaN"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_double(c.v), c.text) << c.text;
}

TEST(Verbose, MaterialsInBandTakeOnlyWhollyInsideTriangles) {
    // Each triangle covers x..x+1 and y..y+2 at its offset, which gives the bounds below. Material
    // 0's two triangles span x -3..1 and y 0..2 plus 4..6, that is 0..6.
    auto tri = [](uint32_t mat, float z0, float z1, float z2, float x = 0, float y = 0) {
        Tri t;
        t.verts = {Vec3f{x, y, z0}, Vec3f{x + 1, y, z1}, Vec3f{x, y + 2, z2}};
        t.material = mat;
        return t;
    };
    OrientedScene scene;
    scene.tris = {
        tri(0, 0.0f, 0.1f, 0.05f),          // inside, touching the bottom edge
        tri(0, 0.1f, 0.1f, 0.1f, -3, 4),    // inside, on the top edge
        tri(1, 0.05f, 0.15f, 0.05f),        // straddles the top edge
        tri(2, -0.01f, 0.05f, 0.05f),       // straddles the bottom edge
        tri(3, 0.05f, kNaN, 0.05f, 7, 7),   // a NaN corner does not decide
        tri(4, 0.5f, 0.6f, 0.7f),           // above the band
    };
    // Both edges count as inside: the corners at z 0.0 and 0.1 keep materials 0 in. Materials 1, 2
    // and 4 drop out, and material 3 stays in because its NaN corner is ignored.
    Band band{0.0f, 0.1f, BandSource::Lower};
    auto got = materials_in_band(scene, band);
    ASSERT_EQ(got.size(), 2u);
    const BandMaterial& m0 = got.at(0);
    EXPECT_EQ(m0.count, 2u);
    EXPECT_EQ(m0.x_min, -3.0);
    EXPECT_EQ(m0.x_max, 1.0);
    EXPECT_EQ(m0.y_min, 0.0);
    EXPECT_EQ(m0.y_max, 6.0);
    EXPECT_EQ(got.at(3).count, 1u);
    EXPECT_EQ(got.at(3).x_min, 7.0);

    // An infinite band (the empty model's) holds every finite triangle.
    Band all{-kInf, kInf, BandSource::Single};
    // Five distinct materials (0 to 4) appear, including the one with the NaN corner.
    EXPECT_EQ(materials_in_band(scene, all).size(), 5u);
}

TEST(Verbose, HeaderOfAnEmptyModel) {
    GlbScene scene;
    scene.materials = {Material{"default", {1, 1, 1, 1}}, Material{"dark", {0.1f, 0.2f, 0.3f, 1}}};
    scene.aabb_min = {kInf, kInf, kInf};
    scene.aabb_max = {-kInf, -kInf, -kInf};
    FpPad pad;
    pad.id = "1";
    pad.kind = PadKind::ThruHole;
    pad.x_mm = -1.005;
    pad.y_mm = 2.5;
    std::string out = verbose_header(scene, {pad}, detection_params_for({pad}), 1);
    // rfind(..., 0) only matches at position 0, so this checks that the output begins with these
    // lines. Luma is printed with three decimals.
    EXPECT_EQ(out.rfind("  GLB: triangles=0 materials=2 aabb_min=[inf, inf, inf] aabb_max=[-inf, -inf, -inf]\n"
                        "    mat[0] default bcf=[1.0, 1.0, 1.0, 1.0] luma=1.000\n"
                        // 0.1*0.2126 + 0.2*0.7152, then + 0.3*0.0722, in floats
                        "    mat[1] dark bcf=[0.1, 0.2, 0.3, 1.0] luma=0.186\n"
                        "  body_material_ids=[",
                        0),
              0u)
        << out;
    // Pad coordinates use two decimals: -1.005 as a double lies just above -1.005, so it prints as
    // -1.00.
    EXPECT_NE(out.find("  pads: 1 (1@(-1.00,2.50)/thru)\n"
                       "  detection params: pad_pitch_mm=0.500 raster_step=0.062\n"
                       "  bands: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  detected pads: 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
}

// Pads left at their defaults are smd at (0, 0). An empty id prints nothing before "@". The pitch
// 0.800 comes from A to B. The third pad sits at distance zero from B and is not taken as a
// smaller pitch.
TEST(Verbose, PadListAndPitch) {
    GlbScene scene;
    scene.materials = {Material{}};
    scene.aabb_min = {kInf, kInf, kInf};
    scene.aabb_max = {-kInf, -kInf, -kInf};
    std::vector<FpPad> pads(3);
    pads[0].id = "A";
    pads[1].id = "B";
    pads[1].kind = PadKind::NpThruHole;
    pads[1].x_mm = 0.8;
    pads[2].id = "";
    pads[2].x_mm = 0.8;  // same spot as B: not a pitch
    std::string out = verbose_header(scene, pads, detection_params_for(pads), pads.size());
    EXPECT_NE(out.find("  pads: 3 (A@(0.00,0.00)/smd, B@(0.80,0.00)/np_thru, @(0.80,0.00)/smd)\n"
                       "  detection params: pad_pitch_mm=0.800 raster_step=0.100\n"),
              std::string::npos)
        << out;
}

// Without info no structural_type line appears. With info the line appears even when the type is
// empty. Each pad line shows OK or FAIL, and optional values as Some(x) or None, with residuals
// written like debug_double (2e-6).
TEST(Verbose, Tail) {
    ChipReport report;
    report.pad_results = {
        PadResultJson{"1", PadKind::Smd, 3, 0.0125, true},
        PadResultJson{"EP", PadKind::ThruHole, std::nullopt, std::nullopt, false},
        PadResultJson{"", PadKind::NpThruHole, 0, 2e-6, false},
    };
    const std::string pads =
        "  pad 0 (1, smd): OK det_idx=Some(3) residual=Some(0.0125)\n"
        "  pad 1 (EP, thru_hole): FAIL det_idx=None residual=None\n"
        "  pad 2 (, np_thru_hole): FAIL det_idx=Some(0) residual=Some(2e-6)\n";
    EXPECT_EQ(verbose_tail(std::nullopt, report), pads);

    InfoJson info;
    EXPECT_EQ(verbose_tail(info, report), "  structural_type=\n" + pads);
    info.structural_type = "smd_inset_pads";
    EXPECT_EQ(verbose_tail(info, ChipReport{}), "  structural_type=smd_inset_pads\n");
}

}  // namespace
}  // namespace vexil
