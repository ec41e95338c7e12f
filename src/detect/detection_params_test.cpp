/*
 * Checks that detection_params_for takes the closest pair of distinct, finite pad centres as the
 * pitch while leaving the other defaults alone, and that the sweep in
 * smallest_positive_squared_distance returns exactly what the all-pairs reference returns. Layouts
 * that stress the sweep are built from a fixed-seed generator, so every run sees the same pads.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "detect/detect.h"
#include "testkit/fixtures.h"
#include "testkit/pitch_reference.h"

namespace vexil {
namespace {

using testing::all_pairs_smallest_squared_distance;
using testing::pad_at;

TEST(DetectionParamsFor, PitchIsTheClosestDistinctPair) {
    struct Case {
        const char* what;
        std::vector<FpPad> pads;
        double pitch;
    };
    // With the infinite pad dropped, one centre is left, the result stays infinite, and its square
    // root fails the finite check, so the pitch keeps its 0.5 default.
    const Case cases[] = {
        {"no pads", {}, 0.5},
        {"one pad", {pad_at(1, 1)}, 0.5},
        {"pads on one spot", {pad_at(1, 1), pad_at(1, 1)}, 0.5},
        {"closest pair over all pairs", {pad_at(0, 0), pad_at(3, 4), pad_at(0, 1.27), pad_at(10, 10)}, 1.27},
        {"diagonal", {pad_at(0, 0), pad_at(0.3, 0.4)}, 0.5},
        {"coincident pads are skipped, not zero", {pad_at(0, 0), pad_at(0, 0), pad_at(0.8, 0)}, 0.8},
        {"NaN coordinates are ignored", {pad_at(NAN, 0), pad_at(0, 0), pad_at(0, 2)}, 2.0},
        {"only infinite distances keep the default", {pad_at(INFINITY, 0), pad_at(0, 0)}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DetectionParams p = detection_params_for(c.pads);
        EXPECT_DOUBLE_EQ(p.pad_pitch_mm, c.pitch);
        EXPECT_EQ(p.raster_step, 0.025);
        EXPECT_EQ(p.min_band_mm, 0.05);
        EXPECT_EQ(p.band_gap_mm, 1.0);
    }
}

// Layouts where a sweep goes wrong most easily: one column (every dx is 0),
// one row, many duplicates, a grid with ties everywhere, clusters far apart,
// coordinates whose squares round, huge and tiny magnitudes.
TEST(DetectionParamsFor, SweepEqualsAllPairsBitForBit) {
    // A fixed seed keeps every random layout the same from run to run.
    std::mt19937_64 rng(7);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    struct Layout {
        const char* what;
        std::vector<FpPad> pads;
    };
    std::vector<Layout> layouts;
    auto add = [&](const char* what, auto&& make, int n) {
        Layout l{what, {}};
        for (int k = 0; k < n; ++k) l.pads.push_back(make(k));
        layouts.push_back(std::move(l));
    };
    add("column", [&](int k) { return pad_at(1.5, k * 0.65 + uniform(0, 1e-3)); }, 400);
    add("row", [&](int k) { return pad_at(k * 1.27, -2.0); }, 400);
    // k % 7 and k % 3 give only 21 distinct spots, so most of the 400 pads are duplicates that are
    // dropped before the sweep.
    add("duplicates", [&](int k) { return pad_at(k % 7 * 0.1, k % 3 * 0.1); }, 400);
    add("grid with ties", [&](int k) { return pad_at(k % 20 * 0.8, k / 20 * 0.8); }, 400);
    add("random", [&](int) { return pad_at(uniform(-10, 10), uniform(-10, 10)); }, 500);
    add("far clusters", [&](int k) { return pad_at(k % 2 * 1e6 + uniform(0, 1), uniform(0, 1)); }, 300);
    add("rounding", [&](int k) { return pad_at(0.1 * k + 1e-13 * (k % 3), 0.3 - 0.1 * (k % 4)); }, 300);
    // Squares near 1e306 sit close to overflow, and pairs far apart square to infinity, which the
    // sweep treats as never counting.
    add("huge magnitudes", [&](int k) { return pad_at(k * 1e153, uniform(0, 1e154)); }, 200);
    // A 1e-160 gap squares to a subnormal near 1e-320, and smaller gaps may round to 0, which is
    // not counted.
    add("tiny magnitudes", [&](int k) { return pad_at(k * 1e-160, uniform(0, 1e-159)); }, 200);
    add("non-finite mixed in", [&](int k) {
        return k % 5 == 0 ? pad_at(k % 2 ? NAN : INFINITY, k) : pad_at(uniform(0, 3), uniform(0, 3));
    }, 300);
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        const double expected = all_pairs_smallest_squared_distance(l.pads);
        const double got = smallest_positive_squared_distance(l.pads);
        EXPECT_TRUE(got == expected || (std::isinf(got) && std::isinf(expected))) << got << " vs " << expected;
    }
}

}  // namespace
}  // namespace vexil
