/*
 * Tests build_attempt from one box and pad up to whole rows: the inside test per pad kind under
 * default and product tolerances, the verdict from counts of inside, failing and box-less pads,
 * the unmatched lists, the per-pad records and the verdict names. An Assignment is indexed by box
 * and holds the index of the pad that box is paired with, or nothing for an unpaired box.
 */
#include "verdict/verdict.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/fixtures.h"

namespace vexil {
namespace {

using testing::fp_pad;

// Centroid and area follow from the corners: span(0, -0.1, 0.8, 0.1) has centroid (0.4, 0) and
// area 0.16, and a box with equal corners has area 0.
DetectedBbox span(double x0, double y0, double x1, double y1) {
    DetectedBbox b;
    b.bbox_min = {x0, y0};
    b.bbox_max = {x1, y1};
    b.centroid = {(x0 + x1) / 2, (y0 + y1) / 2};
    b.area_mm2 = (x1 - x0) * (y1 - y0);
    return b;
}

// A square of side 2 * half centred on (cx, cy), 0.2 mm across by default.
DetectedBbox at(double cx, double cy, double half = 0.1) { return span(cx - half, cy - half, cx + half, cy + half); }

const VerdictTolerances kTol;

// Pairs the single box with the single pad (assignment {0}) and reads that pad's inside flag.
bool passes(const DetectedBbox& b, const FpPad& p) {
    return build_attempt(0, {b}, {p}, kTol, {0}).pad_results[0].inside_pass;
}

// One box against one pad, and whether it passes.
struct InsideCase {
    const char* what;
    DetectedBbox b;
    FpPad p;
    bool pass;
};

TEST(BuildAttempt, InsideTestPerKind) {
    const FpPad smd_1x06 = fp_pad(PadKind::Smd, "1", 0, 0, 1.0, 0.6);           // t = 0.3
    const FpPad smd_3x3 = fp_pad(PadKind::Smd, "1", 0, 0, 3.0, 3.0);            // t = 0.6
    const FpPad drilled = fp_pad(PadKind::ThruHole, "1", 0, 0, 2.0, 2.0, 1.0);  // limit 0.8
    const FpPad undrilled = fp_pad(PadKind::ThruHole, "1", 0, 0, 2.0, 1.6);     // limit 0.7
    const FpPad npth = fp_pad(PadKind::NpThruHole, "1", 5, 5, 3.0, 3.0, 3.0);   // limit 1.8
    // Each limit is tried at its edge and 0.01 mm past it: the 1 x 0.6 pad grown by 0.3 reaches x
    // = ±0.8 and y = ±0.6, so an edge at 0.8 passes and one at 0.81 fails. Hole pads compare the
    // centroid's distance from the pad centre with the limit.
    const InsideCase cases[] = {
        {"smd: right edge 0.8 from centre", span(0, -0.1, 0.8, 0.1), smd_1x06, true},
        {"smd: right edge 0.81", span(0, -0.1, 0.81, 0.1), smd_1x06, false},
        {"smd: left edge -0.81", span(-0.81, -0.1, 0, 0.1), smd_1x06, false},
        {"smd: y reaches 0.3 + 0.3", span(-0.1, -0.6, 0.1, 0.6), smd_1x06, true},
        {"smd: y reaches 0.61", span(-0.1, -0.1, 0.1, 0.61), smd_1x06, false},
        {"smd: whole grown rectangle", span(-0.8, -0.6, 0.8, 0.6), smd_1x06, true},
        {"smd: centred but too big", span(-0.9, -0.1, 0.9, 0.1), smd_1x06, false},
        {"smd 3x3: t = 0.6, edge 2.1", span(-2.1, -2.1, 2.1, 2.1), smd_3x3, true},
        {"smd 3x3: edge 2.11", span(-2.11, 0, 0, 0.1), smd_3x3, false},
        {"hole: centre 0.8 away", at(0.8, 0), drilled, true},
        {"hole: centre 0.81 away", at(0, 0.81), drilled, false},
        {"hole: box size is ignored", at(0, 0, 5.0), drilled, true},
        {"hole without drill: 0.7 away", at(0.7, 0), undrilled, true},
        {"hole without drill: 0.71 away", at(0.71, 0), undrilled, false},
        {"np hole off origin", at(5 + 1.8, 5), npth, true},
    };
    for (const auto& c : cases) EXPECT_EQ(passes(c.b, c.p), c.pass) << c.what;
}

TEST(BuildAttempt, ProductInsideTestTakesTheShareOnThePad) {
    // The product rules' SMD test: the box's centre on the grown pad and at
    // least half its area on the pad (1 x 0.6: x in [-0.5, 0.5], grown by
    // 0.3: x in [-0.8, 0.8]).
    VerdictTolerances share = kTol;
    share.smd_inside_share = kSmdInsideShare;
    const FpPad pad = fp_pad(PadKind::Smd, "1", 0, 0, 1.0, 0.6);
    const FpPad drilled = fp_pad(PadKind::ThruHole, "1", 0, 0, 2.0, 2.0, 1.0);
    // Only x decides the SMD cases, since each box's y range lies on the pad. The leg spanning
    // -0.1..0.9 has 0.6 of its length over [-0.5, 0.5]; the box 0.1..1.2 has 0.4 of 1.1 there,
    // under half, though its centre 0.65 is on the grown pad; 0.3..0.7 has exactly half on and
    // passes; 0.7..0.95 has its centre at 0.825, past 0.8.
    const InsideCase cases[] = {
        {"wholly on the pad", span(-0.5, -0.1, 0.5, 0.1), pad, true},
        {"a leg running on past the pad: 0.6 of 1.0 on it", span(-0.1, -0.1, 0.9, 0.1), pad, true},
        {"centre on, less than half on the pad", span(0.1, -0.1, 1.2, 0.1), pad, false},
        {"centre on the grown pad only, half on", span(0.3, -0.1, 0.7, 0.1), pad, true},
        {"centre off the grown pad", span(0.7, -0.1, 0.95, 0.1), pad, false},
        {"a point on the pad", span(0.1, 0.1, 0.1, 0.1), pad, true},
        {"holes are tested as before", at(0.8, 0), drilled, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_attempt(0, {c.b}, {c.p}, share, {0}).pad_results[0].inside_pass, c.pass) << c.what;
}

// n pads in a row at x = 0, 2, 4, ...; `inside` of them get a box on the pad,
// `outside` get a box far enough off to fail, the rest get nothing.
AttemptResult row_attempt(size_t n, size_t inside, size_t outside) {
    std::vector<FpPad> pads;
    for (size_t i = 0; i < n; ++i) pads.push_back(fp_pad(PadKind::Smd, std::to_string(i + 1), 2.0 * i, 0, 1, 1));
    std::vector<DetectedBbox> boxes;
    Assignment a;
    for (size_t i = 0; i < inside + outside; ++i) {
        // The boxes after the first `inside` are shifted 0.9 mm in x, so their 0.2 mm square
        // reaches 1.0 from the pad centre. Box i is assigned to pad i, and pads from index inside
        // + outside on get no box.
        const double off = i < inside ? 0.0 : 0.9;
        boxes.push_back(at(2.0 * i + off, 0));
        a.push_back(i);
    }
    // Orientation index 3 is only carried into the result.
    return build_attempt(3, boxes, pads, kTol, a);
}

TEST(BuildAttempt, VerdictRules) {
    struct Case {
        size_t pads, inside, outside;
        Verdict verdict;
    };
    // With 10 pads the floor is 8 inside, so 8 inside and 2 failing warns while 7 inside refuses.
    // With 2 pads, one failing box leaves one pad without a box and a floor of 0, so it warns.
    // With 3 pads the floor is 1, so 0 inside refuses.
    const Case cases[] = {
        {10, 10, 0, Verdict::Pass},
        {10, 9, 0, Verdict::Warn},    // one pad left without a box
        {10, 8, 2, Verdict::Warn},    // two pads failing the inside test
        {10, 8, 0, Verdict::Warn},    // two unmatched pads
        {10, 7, 3, Verdict::Refuse},  // below the p - 2 floor
        {10, 7, 0, Verdict::Refuse},
        {1, 0, 1, Verdict::Warn},  // single pad whose box fails: floor 0, no unmatched pad
        {2, 0, 1, Verdict::Warn},
        {3, 0, 1, Verdict::Refuse},
    };
    for (const auto& c : cases) {
        const AttemptResult r = row_attempt(c.pads, c.inside, c.outside);
        EXPECT_EQ(r.verdict, c.verdict) << c.pads << " pads, " << c.inside << " inside, " << c.outside << " outside";
        EXPECT_EQ(r.inside_pass_count, c.inside);
        // Every box is assigned, so matched_count is inside + outside, and the remaining pads fill
        // unmatched_fp.
        EXPECT_EQ(r.matched_count, c.inside + c.outside);
        EXPECT_EQ(r.unmatched_fp.size(), c.pads - c.inside - c.outside);
    }
}

TEST(BuildAttempt, NoBoxesIsUnmatched) {
    const std::vector<FpPad> pads = {fp_pad(PadKind::Smd, "1", 0, 0, 1, 1),
                                     fp_pad(PadKind::ThruHole, "1", 2, 0, 1, 1, 0.5)};
    // With no boxes, every pad index lands in unmatched_fp in order, and orientation index 7 is
    // copied through.
    const AttemptResult r = build_attempt(7, {}, pads, kTol, {});
    EXPECT_EQ(r.verdict, Verdict::Unmatched);
    EXPECT_EQ(r.unmatched_fp, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(r.inside_pass_count, 0u);
    EXPECT_EQ(r.matched_count, 0u);
    EXPECT_EQ(r.orientation_idx, 7u);
}

TEST(BuildAttempt, NoPadsPassesAsSoonAsABoxExists) {
    // The only box is assigned nothing, so it is listed unmatched; with zero pads none fails,
    // giving Pass.
    const AttemptResult r = build_attempt(0, {at(0, 0)}, {}, kTol, {std::nullopt});
    EXPECT_EQ(r.verdict, Verdict::Pass);
    EXPECT_EQ(r.unmatched_detected, (std::vector<size_t>{0}));
}

TEST(BuildAttempt, RecordsPerPadResultsAndUnmatchedLists) {
    const std::vector<FpPad> pads = {fp_pad(PadKind::Smd, "A1", 0, 0, 1, 1),
                                     fp_pad(PadKind::NpThruHole, "MP", 3, 4, 1, 1, 1.0),
                                     fp_pad(PadKind::ThruHole, "B2", 10, 0, 1, 1, 1.0)};
    // Box 0 unmatched, box 1 on pad 1 but 5 mm off (fails), box 2 on pad 0.
    const std::vector<DetectedBbox> boxes = {at(50, 50), at(0, 0), at(0.3, 0.4)};
    // Box 1 sits at (0, 0) against pad 1 at (3, 4), 5 mm apart by the 3-4-5 triangle.
    const AttemptResult r = build_attempt(2, boxes, pads, kTol, {std::nullopt, 1, 0});

    EXPECT_EQ(r.unmatched_detected, (std::vector<size_t>{0}));
    EXPECT_EQ(r.unmatched_fp, (std::vector<size_t>{2}));
    EXPECT_EQ(r.matched_count, 2u);
    EXPECT_EQ(r.inside_pass_count, 1u);
    EXPECT_EQ(r.verdict, Verdict::Warn);  // p = 3: floor 1 met, one pad without a box
    ASSERT_EQ(r.pad_results.size(), 3u);

    const PadResult& a1 = r.pad_results[0];
    EXPECT_EQ(a1.fp_pad_id, "A1");
    EXPECT_EQ(a1.fp_pad_idx, 0u);
    EXPECT_EQ(a1.fp_pad_kind, PadKind::Smd);
    EXPECT_EQ(a1.detected_idx, 2u);
    // The residual is the distance from the centroid (0.3, 0.4) to the pad centre: sqrt(0.09 +
    // 0.16) = 0.5. The box spans 0.2..0.4 by 0.3..0.5, within the pad's ±0.5.
    EXPECT_DOUBLE_EQ(*a1.residual_mm, 0.5);
    EXPECT_TRUE(a1.inside_pass);

    const PadResult& mp = r.pad_results[1];
    EXPECT_EQ(mp.fp_pad_kind, PadKind::NpThruHole);
    EXPECT_EQ(mp.detected_idx, 1u);
    EXPECT_DOUBLE_EQ(*mp.residual_mm, 5.0);  // kept although the test failed
    EXPECT_FALSE(mp.inside_pass);

    const PadResult& b2 = r.pad_results[2];
    EXPECT_EQ(b2.fp_pad_idx, 2u);
    // A pad without a box has neither a box index nor a residual.
    EXPECT_FALSE(b2.detected_idx);
    EXPECT_FALSE(b2.residual_mm);
    EXPECT_FALSE(b2.inside_pass);
}

TEST(Verdict, Names) {
    const struct {
        Verdict v;
        const char* name;
        const char* json;
    } cases[] = {{Verdict::Pass, "Pass", "pass"},
                 {Verdict::Warn, "Warn", "warn"},
                 {Verdict::Refuse, "Refuse", "refuse"},
                 {Verdict::Unmatched, "Unmatched", "unmatched"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(verdict_name(c.v), c.name);
        EXPECT_STREQ(verdict_json(c.v), c.json);
    }
}

}  // namespace
}  // namespace vexil
