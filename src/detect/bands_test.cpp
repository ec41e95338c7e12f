#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "detect/detect.h"
#include "testkit/fixtures.h"

namespace vexil {
namespace {

using testing::add_rect;
using testing::oriented;
using testing::tri;

constexpr float kInf = std::numeric_limits<float>::infinity();

// A model `height` tall: a contact pad at the bottom and a thin wall that
// sets the height (its lowest vertex is in bin 0).
TriList column(float height) {
    TriList tris;
    add_rect(tris, 0, 0, 1, 1, 0);
    tris.push_back(tri({0, 0, 0}, {1, 0, height}, {0, 0, height}));
    return tris;
}

// n small triangles whose lowest vertex is at z.
void add_cluster(TriList& tris, int n, float z) {
    for (int i = 0; i < n; ++i) tris.push_back(tri({float(i), 2, z}, {float(i) + 0.5f, 2, z}, {float(i), 2.5f, z}));
}

TEST(DetectBands, LowerBandThickness) {
    struct Case {
        float height;
        float thickness;
    };
    // max(2 % of the height, 0.05): 1 mm -> 0.05, 10 mm -> 0.2; flat -> 0.05.
    for (const Case c : {Case{1, 0.05f}, Case{10, 0.2f}, Case{0, 0.05f}}) {
        SCOPED_TRACE(c.height);
        const auto bands = detect_bands(oriented(column(c.height)), {});
        ASSERT_EQ(bands.size(), 1u);
        EXPECT_EQ(bands[0].source, BandSource::Single);
        EXPECT_EQ(bands[0].z_lo, 0.0f);
        EXPECT_FLOAT_EQ(bands[0].z_hi, c.thickness);
    }
}

TEST(DetectBands, UpperBandNeedsAGapAndSixTriangles) {
    // 10 mm model: bins of 0.1 mm, a gap of 10 empty bins, lower band 0.2 mm.
    struct Case {
        const char* what;
        std::vector<std::pair<int, float>> clusters;  // (triangles, lowest z)
        float want_upper;                              // NaN: single band
    };
    const Case cases[] = {
        {"six triangles above the gap", {{6, 5.05f}}, 5.0f},
        {"five triangles are not enough", {{5, 5.05f}}, NAN},
        {"fewer than ten empty bins since the bottom band", {{6, 0.95f}}, NAN},
        {"a sparse bin resets the run but keeps an earlier gap", {{2, 3.05f}, {6, 3.35f}}, 3.3f},
        {"no gap before the sparse bin, then too short a run", {{2, 0.55f}, {6, 1.25f}}, NAN},
        {"only the first qualifying bin counts", {{7, 4.05f}, {9, 7.05f}}, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tris = column(10);
        for (auto [n, z] : c.clusters) add_cluster(tris, n, z);
        const auto bands = detect_bands(oriented(tris), {});
        if (std::isnan(c.want_upper)) {
            ASSERT_EQ(bands.size(), 1u);
            EXPECT_EQ(bands[0].source, BandSource::Single);
            continue;
        }
        ASSERT_EQ(bands.size(), 2u);
        EXPECT_EQ(bands[0].source, BandSource::Lower);
        EXPECT_EQ(bands[0].z_lo, 0.0f);
        EXPECT_FLOAT_EQ(bands[0].z_hi, 0.2f);
        EXPECT_EQ(bands[1].source, BandSource::Upper);
        EXPECT_FLOAT_EQ(bands[1].z_lo, c.want_upper);
        EXPECT_NEAR(bands[1].z_hi - bands[1].z_lo, 0.3f, 1e-5);  // max(3 bins, lower thickness)
    }
}

TEST(DetectBands, HugeAndDegenerateExtents) {
    // Empty scene: one band at +inf.
    auto empty = detect_bands(oriented({}), {});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].z_lo, kInf);
    EXPECT_EQ(empty[0].source, BandSource::Single);

    // A kilometre tall model has ten million bins; the far cluster is still
    // found (the histogram goes sparse instead of allocating them).
    auto tall = column(1e6f);
    add_cluster(tall, 6, 5e5f + 0.05f);
    auto bands = detect_bands(oriented(tall), {});
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_FLOAT_EQ(bands[1].z_lo, 5e5f);
    EXPECT_FLOAT_EQ(bands[0].z_hi, 2e4f);  // 2 % of the height

    // An infinite or far-off vertex saturates the bin count without hanging.
    for (float top : {kInf, 3e38f}) {
        auto tris = column(1);
        add_cluster(tris, 6, top);
        bands = detect_bands(oriented(tris), {});
        ASSERT_FALSE(bands.empty());
        EXPECT_EQ(bands[0].z_lo, 0.0f);
    }

    // A NaN band gap disables the gap length (every empty bin is a gap).
    auto tris = column(10);
    add_cluster(tris, 6, 0.45f);
    DetectionParams p;
    p.band_gap_mm = std::nan("");
    EXPECT_EQ(detect_bands(oriented(tris), p).size(), 2u);
    EXPECT_EQ(detect_bands(oriented(tris), {}).size(), 1u);
}

TEST(BandSourceName, VariantNames) {
    EXPECT_STREQ(band_source_name(BandSource::Single), "Single");
    EXPECT_STREQ(band_source_name(BandSource::Lower), "Lower");
    EXPECT_STREQ(band_source_name(BandSource::Upper), "Upper");
}

// The board plane (the product rules, upright poses): the model stands on
// z = 0 as KiCad places it.
TEST(DetectBands, BoardPlane) {
    auto board = [](bool holes, bool smd = false) {
        DetectionParams p;
        p.plane = ContactPlane::Board;
        p.hole_pads = holes;
        p.smd_pads = smd;
        return p;
    };
    // A 2 mm part with feet at z = 0, plus what lies below the board.
    auto part = [](float below) {
        TriList tris = column(2);
        if (below < 0) add_rect(tris, 3, 0, 4, 1, below);
        return tris;
    };
    struct Case {
        const char* what;
        TriList tris;
        bool holes;
        std::vector<Band> want;
        bool smd = false;
    };
    const float slack = float(kBoardSlackMm);
    const Case cases[] = {
        {"standing on the board", part(0), false, {{-slack, 0.05f, BandSource::Single}}},
        {"a lip 0.24 below is no contact", part(-0.24f), false, {{-slack, 0.05f, BandSource::Single}}},
        {"pins below without holes are ignored", part(-3), false, {{-slack, 0.05f, BandSource::Single}}},
        {"a through-hole part's pins below: no plane, which holds only its housing",
         part(-3),
         true,
         {{-3, -slack, BandSource::Lower}}},
        {"an SMD part's shell legs: the lowest slab",
         part(-3),
         true,
         {{-3, -3 + 0.1f, BandSource::Lower}, {-slack, 0.05f, BandSource::Upper}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bands = detect_bands(oriented(c.tris), board(c.holes, c.smd));
        ASSERT_EQ(bands.size(), c.want.size());
        for (size_t i = 0; i < bands.size(); ++i) {
            EXPECT_FLOAT_EQ(bands[i].z_lo, c.want[i].z_lo) << i;
            EXPECT_FLOAT_EQ(bands[i].z_hi, c.want[i].z_hi) << i;
            EXPECT_EQ(bands[i].source, c.want[i].source) << i;
        }
    }
    // Floating above the board: its lowest point stands in for the plane.
    TriList floating = column(2);
    for (Tri& t : floating)
        for (Vec3f& v : t.verts) v[2] += 0.5f;
    const auto f = detect_bands(oriented(floating), board(false));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_FLOAT_EQ(f[0].z_lo, 0.5f - slack);
    // Hanging under the board (flipped about it): the plane is no board it
    // stands on, and the lowest slab rule applies.
    TriList hanging = column(2);
    for (Tri& t : hanging)
        for (Vec3f& v : t.verts) v[2] = -v[2];
    EXPECT_EQ(detect_bands(oriented(hanging), board(false))[0].z_lo, -2.0f);
}

}  // namespace
}  // namespace vexil
