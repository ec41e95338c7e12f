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

}  // namespace
}  // namespace vexil
