#include "assign/assign.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <optional>

#include "testkit/fixtures.h"

namespace vexil {
namespace {

using testing::fp_pad;
using testing::smd_pad;

DetectedBbox box(double cx, double cy, double w, double h) {
    DetectedBbox b;
    b.bbox_min = {cx - w / 2, cy - h / 2};
    b.bbox_max = {cx + w / 2, cy + h / 2};
    b.centroid = {cx, cy};
    b.area_mm2 = w * h;
    return b;
}

// Weights that make pair_cost return the fit term alone.
constexpr AssignWeights kFitOnly{0.0, 1.0, 4.0};

TEST(PairCost, FitTermPerKind) {
    struct Case {
        const char* what;
        DetectedBbox b;
        FpPad p;
        double fit;
    };
    const Case cases[] = {
        {"smd exact size", box(0, 0, 1.0, 0.5), smd_pad("1", 0, 0, 1.0, 0.5), 0.0},
        {"smd 0.2 oversize in x", box(0, 0, 1.2, 0.5), smd_pad("1", 0, 0, 1.0, 0.5), (4 * 0.2 / 1.0 + 0) / 2},
        {"smd 0.2 undersize in x", box(0, 0, 0.8, 0.5), smd_pad("1", 0, 0, 1.0, 0.5), (0.2 / 1.0 + 0) / 2},
        {"smd both axes", box(0, 0, 1.5, 0.25), smd_pad("1", 0, 0, 1.0, 0.5), (4 * 0.5 + 0.25) / 2},
        {"smd tiny pad uses 0.05 scale", box(0, 0, 0.05, 0.0), smd_pad("1", 0, 0, 0.0, 0.0),
         (4 * 0.05 / 0.05 + 0) / 2},
        {"hole 1.3 box over drill 1.0", box(0, 0, 1.3, 0.2), fp_pad(PadKind::ThruHole, "1", 0, 0, 2, 2, 1.0), 4.0},
        {"hole 1.2 box at the limit", box(0, 0, 1.2, 1.2), fp_pad(PadKind::ThruHole, "1", 0, 0, 2, 2, 1.0), 0.0},
        {"hole taller than wide", box(0, 0, 0.1, 1.3), fp_pad(PadKind::NpThruHole, "1", 0, 0, 2, 2, 1.0), 4.0},
        {"hole without drill 2x1.6: limit 0.96", box(0, 0, 0.96, 0.5), fp_pad(PadKind::ThruHole, "1", 0, 0, 2, 1.6),
         0.0},
        {"hole without drill 2x1.6: over", box(0, 0, 0.97, 0.5), fp_pad(PadKind::ThruHole, "1", 0, 0, 2, 1.6), 4.0},
        {"hole floor 0.1 gives 0.12", box(0, 0, 0.12, 0.12), fp_pad(PadKind::ThruHole, "1", 0, 0, 1, 1, 0.01), 0.0},
        {"hole floor exceeded", box(0, 0, 0.13, 0.12), fp_pad(PadKind::ThruHole, "1", 0, 0, 1, 1, 0.01), 4.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(pair_cost(c.b, c.p, kFitOnly), c.fit, 1e-12) << c.what;
}

TEST(PairCost, WeightsCombineFitAndDistance) {
    // Fit 0.4 (0.2 oversize in x), distance 5 (3-4-5 triangle).
    const double c = pair_cost(box(3, 4, 1.2, 0.5), smd_pad("1", 0, 0, 1.0, 0.5), AssignWeights{});
    EXPECT_NEAR(c, 0.4 * 0.5 + 5.0, 1e-12);
}

TEST(Assign, PairsBoxesWithPads) {
    const std::vector<FpPad> three = {smd_pad("1", -1, 0, 0.5, 0.5), smd_pad("1", 0, 0, 0.5, 0.5),
                                      smd_pad("1", 1, 0, 0.5, 0.5)};
    const AssignWeights w;
    struct Case {
        const char* what;
        std::vector<DetectedBbox> boxes;
        std::vector<FpPad> pads;
        Assignment expected;
    };
    const Case cases[] = {
        {"exact boxes, pads in another order",
         {box(1, 0, 0.5, 0.5), box(-1, 0, 0.5, 0.5), box(0, 0, 0.5, 0.5)},
         three,
         {2, 0, 1}},
        {"five boxes, three pads: the two far ones stay empty",
         {box(-1, 0, 0.5, 0.5), box(5, 5, 0.5, 0.5), box(0, 0, 0.5, 0.5), box(-5, 5, 0.5, 0.5),
          box(1, 0, 0.5, 0.5)},
         three,
         {0, std::nullopt, 1, std::nullopt, 2}},
        {"three boxes, five pads: all matched",
         {box(0.1, 0, 0.5, 0.5), box(2.1, 0, 0.5, 0.5), box(-1.9, 0, 0.5, 0.5)},
         {smd_pad("1", -2, 0, 0.5, 0.5), smd_pad("1", -1, 0, 0.5, 0.5), smd_pad("1", 0, 0, 0.5, 0.5),
          smd_pad("1", 1, 0, 0.5, 0.5), smd_pad("1", 2, 0, 0.5, 0.5)},
         {2, 4, 0}},
        {"size decides between two equidistant pads",
         // The small box sits halfway between a small and a large pad; the
         // large box likewise. Distance alone ties; fit separates them.
         {box(0, 0, 0.3, 0.3), box(0, 0.001, 2.0, 2.0)},
         {smd_pad("1", -1, 0, 2.0, 2.0), smd_pad("1", 1, 0, 0.3, 0.3)},
         {1, 0}},
        {"a pair costing 500 or more is dropped", {box(600, 0, 0.5, 0.5)}, {smd_pad("1", 0, 0, 0.5, 0.5)},
         {std::nullopt}},
        {"a pair just under 500 is kept", {box(499.9, 0, 0.5, 0.5)}, {smd_pad("1", 0, 0, 0.5, 0.5)}, {0}},
        {"no pads: every box empty", {box(0, 0, 1, 1), box(1, 1, 1, 1)}, {}, {std::nullopt, std::nullopt}},
        {"no boxes: empty result", {}, three, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(assign(c.boxes, c.pads, w).value(), c.expected) << c.what;
}

TEST(Assign, NonFiniteBoxDoesNotMatch) {
    // A box with a NaN centre costs NaN: it scales to 0 for the solver but the
    // unscaled check rejects it, so it never claims a pad.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    DetectedBbox bad = box(nan, 0, 0.5, 0.5);
    const Assignment a =
        assign({bad, box(0, 0, 0.5, 0.5)}, {smd_pad("1", 0, 0, 0.5, 0.5), smd_pad("1", 1, 0, 0.5, 0.5)}, AssignWeights{})
            .value();
    EXPECT_EQ(a[0], std::nullopt);
    EXPECT_EQ(a[1], 0u);
}

TEST(Assign, LargeGridMatchesEveryBox) {
    // A 34 x 34 ball grid at 1 mm pitch, boxes slightly shifted: each box to
    // the pad under it.
    std::vector<FpPad> pads;
    std::vector<DetectedBbox> boxes;
    for (int r = 0; r < 34; ++r)
        for (int c = 0; c < 34; ++c) {
            pads.push_back(smd_pad("1", c, r, 0.5, 0.5));
            boxes.push_back(box(c + 0.05, r - 0.05, 0.45, 0.45));
        }
    const Assignment a = assign(boxes, pads, AssignWeights{}).value();
    ASSERT_EQ(a.size(), boxes.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], i);
}

// A problem whose matrix would exceed the budget fails with the counts named,
// before anything of that size is allocated (the test would otherwise need
// gigabytes); a long thin problem needs only its own cells and is solved.
TEST(Assign, RefusesMatricesOverTheMemoryBudget) {
    EXPECT_EQ(assignment_bytes(0, 0), 0u);
    EXPECT_EQ(assignment_bytes(3, 10), 3u * 10u * 24u);
    EXPECT_EQ(assignment_bytes(10, 3), 3u * 10u * 32u);  // plus the transposed copy
    EXPECT_EQ(assignment_bytes(SIZE_MAX, 2), UINT64_MAX);  // saturates, never wraps

    const std::vector<DetectedBbox> boxes(20'000, box(0, 0, 0.5, 0.5));
    const std::vector<FpPad> pads(20'000, smd_pad("1", 0, 0, 0.5, 0.5));
    const Result<Assignment> a = assign(boxes, pads, AssignWeights{});
    ASSERT_FALSE(a);
    const std::string& msg = a.error().chain[0];
    EXPECT_NE(msg.find("20000 contact boxes to 20000 footprint pads"), std::string::npos) << msg;
    EXPECT_NE(msg.find(std::to_string(kAssignMemoryBudget)), std::string::npos) << msg;

    EXPECT_LE(assignment_bytes(1, 100'000), kAssignMemoryBudget);
    const Result<Assignment> thin = assign({box(0, 0, 0.5, 0.5)}, std::vector<FpPad>(100'000, pads[0]), AssignWeights{});
    ASSERT_TRUE(thin);
    EXPECT_TRUE((*thin)[0].has_value());
}

}  // namespace
}  // namespace vexil
