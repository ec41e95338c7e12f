#include "run/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "load/chip_dir.h"
#include "load/model_frame.h"
#include "testkit/fixtures.h"
#include "testkit/helpers.h"

namespace vexil {
namespace {

using testing::add_rect;
using testing::hole_pad;
using testing::smd_pad;

// --- Small scenes built in code -------------------------------------------

// An axis-aligned cuboid as 12 triangles.
void add_cuboid(TriList& out, float x0, float y0, float z0, float x1, float y1, float z1, uint32_t mat) {
    add_rect(out, x0, y0, x1, y1, z0, mat);
    add_rect(out, x0, y0, x1, y1, z1, mat);
    const Vec3f c[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                        {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    for (int k = 0; k < 4; ++k) {
        const int a = k, b = (k + 1) % 4;
        out.push_back({{{c[a], c[b], c[b + 4]}}, mat});
        out.push_back({{{c[a], c[b + 4], c[a + 4]}}, mat});
    }
}

GlbScene scene_of(TriList tris, size_t materials = 2) {
    GlbScene s;
    s.tris = std::move(tris);
    s.materials.resize(materials);
    return s;
}

// A package in its natural pose: one flat contact (material 0) over each
// pad, shifted by (ox, oy), and a body (material 1) floating above them. As
// in KiCad's libraries, a pad at footprint (x, y) has its contact at model
// (x, -y): the footprint's Y axis points down, the model's up.
GlbScene package(const std::vector<FpPad>& pads, float ox = 0, float oy = 0) {
    TriList tris;
    float lo_x = 1e9f, lo_y = 1e9f, hi_x = -1e9f, hi_y = -1e9f;
    for (const FpPad& p : pads) {
        const float x0 = float(p.x_mm - p.w_mm / 2) + ox, x1 = float(p.x_mm + p.w_mm / 2) + ox;
        const float y0 = float(-p.y_mm - p.h_mm / 2) + oy, y1 = float(-p.y_mm + p.h_mm / 2) + oy;
        add_rect(tris, x0, y0, x1, y1, 0.0f, 0);
        lo_x = std::min(lo_x, x0), lo_y = std::min(lo_y, y0), hi_x = std::max(hi_x, x1), hi_y = std::max(hi_y, y1);
    }
    add_cuboid(tris, lo_x - 0.5f, lo_y - 0.5f, 0.5f, hi_x + 0.5f, hi_y + 0.5f, 1.5f, 1);
    return scene_of(std::move(tris));
}

GlbScene transformed(GlbScene s, const std::function<Vec3f(const Vec3f&)>& f) {
    for (Tri& t : s.tris)
        for (Vec3f& v : t.verts) v = f(v);
    return s;
}

const DetectionParams kParams;
const AssignWeights kWeights;
const VerdictTolerances kTol;

// What must hold for any run, whatever the verdict.
void expect_consistent(const RunOutput& r, const std::vector<FpPad>& pads) {
    ASSERT_EQ(r.attempt.pad_results.size(), pads.size());
    size_t matched = 0, inside = 0;
    for (size_t i = 0; i < pads.size(); ++i) {
        const PadResult& p = r.attempt.pad_results[i];
        EXPECT_EQ(p.fp_pad_idx, i);
        EXPECT_EQ(p.fp_pad_id, pads[i].id);
        if (p.detected_idx) {
            ++matched;
            EXPECT_LT(*p.detected_idx, r.detected.size());
            EXPECT_TRUE(p.residual_mm);
        }
        inside += p.inside_pass;
    }
    EXPECT_EQ(r.attempt.matched_count, matched);
    EXPECT_EQ(r.attempt.inside_pass_count, inside);
    EXPECT_EQ(r.attempt.unmatched_fp.size() + matched, pads.size());
    EXPECT_EQ(r.attempt.unmatched_detected.size() + matched, r.detected.size());
    ASSERT_FALSE(r.all_attempts.empty());
    ASSERT_LE(r.all_attempts.size(), 24u);
    for (size_t i = 0; i < r.all_attempts.size(); ++i) EXPECT_EQ(r.all_attempts[i].orientation_idx, i);
    const AttemptScore& chosen = r.all_attempts[r.attempt.orientation_idx];
    EXPECT_EQ(chosen.inside_pass_count, r.attempt.inside_pass_count);
    EXPECT_EQ(chosen.verdict, r.attempt.verdict);
    EXPECT_EQ(chosen.detected_count, r.detected.size());
    EXPECT_EQ(r.rotation.m, all_24()[r.attempt.orientation_idx].m);
}

std::array<double, 2> mean_centroid(const std::vector<DetectedBbox>& boxes) {
    double x = 0, y = 0;
    for (const auto& b : boxes) x += b.centroid[0], y += b.centroid[1];
    return {x / boxes.size(), y / boxes.size()};
}

// --- Tests ----------------------------------------------------------------

TEST(RunChip, IdentityPassStopsAtOnce) {
    const std::vector<FpPad> pads = {smd_pad("1", 0, 0), smd_pad("2", 3, 0), smd_pad("3", 0, 2), smd_pad("4", 3, 2)};
    const RunOutput r = run_chip(package(pads, 10, -20), pads, kParams, kWeights, kTol).value();
    expect_consistent(r, pads);
    EXPECT_EQ(r.attempt.verdict, Verdict::Pass);
    EXPECT_EQ(r.attempt.orientation_idx, 0u);
    ASSERT_EQ(r.all_attempts.size(), 1u);
    EXPECT_EQ(r.all_attempts[0].detected_count, 4u);
    EXPECT_EQ(r.attempt.inside_pass_count, 4u);
    // Boxes are reported on the footprint in the model's frame: their mean
    // is the mean pad centre with Y negated, and the offset undid the model's
    // shift.
    const auto mean = mean_centroid(r.detected);
    EXPECT_NEAR(mean[0], 1.5, 1e-9);
    EXPECT_NEAR(mean[1], -1.0, 1e-9);
    EXPECT_NEAR(r.centroid_offset_mm[0], -10, 0.07);
    EXPECT_NEAR(r.centroid_offset_mm[1], 20, 0.07);
    for (const PadResult& p : r.attempt.pad_results) EXPECT_LT(*p.residual_mm, 0.07);
}

TEST(RunChip, FirstPassAtOrientationFive) {
    // An L of three pads (no symmetry) on a model stored so that only
    // orientation 5, (x, y, z) -> (y, x, -z), brings it back to its natural
    // pose. Orientations 0-3 see the body's face; 4 sees the L turned.
    const std::vector<FpPad> pads = {smd_pad("1", 0, 0), smd_pad("2", 3, 0), smd_pad("3", 0, 2)};
    const GlbScene s = transformed(package(pads), [](const Vec3f& v) { return Vec3f{v[1], v[0], -v[2]}; });
    const RunOutput r = run_chip(s, pads, kParams, kWeights, kTol).value();
    expect_consistent(r, pads);
    EXPECT_EQ(r.attempt.verdict, Verdict::Pass);
    EXPECT_EQ(r.attempt.orientation_idx, 5u);
    ASSERT_EQ(r.all_attempts.size(), 6u);
    for (size_t i = 0; i < 5; ++i) EXPECT_NE(r.all_attempts[i].verdict, Verdict::Pass) << i;
}

TEST(RunChip, NoBoxesAnywhere) {
    const std::vector<FpPad> pads = {smd_pad("1", 0, 0), hole_pad("2", 2, 0, 0.8, 1.5)};
    const RunOutput r = run_chip(scene_of({}, 1), pads, kParams, kWeights, kTol).value();
    EXPECT_EQ(r.attempt.verdict, Verdict::Unmatched);
    ASSERT_EQ(r.all_attempts.size(), 24u);
    for (size_t i = 0; i < 24; ++i) {
        const AttemptScore& a = r.all_attempts[i];
        EXPECT_EQ(a.orientation_idx, i);
        EXPECT_EQ(a.inside_pass_count, 0u);
        EXPECT_EQ(a.detected_count, 0u);
        EXPECT_EQ(a.verdict, Verdict::Unmatched);
    }
    EXPECT_EQ(r.attempt.orientation_idx, 0u);
    EXPECT_EQ(r.rotation.m, R3{}.m);
    EXPECT_EQ(r.attempt.unmatched_fp, (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(r.attempt.unmatched_detected.empty());
    EXPECT_TRUE(r.detected.empty());
    EXPECT_EQ(r.centroid_offset_mm, (std::array<double, 2>{0, 0}));
    ASSERT_EQ(r.attempt.pad_results.size(), 2u);
    EXPECT_EQ(r.attempt.pad_results[1].fp_pad_id, "2");
    EXPECT_EQ(r.attempt.pad_results[1].fp_pad_kind, PadKind::ThruHole);
    EXPECT_FALSE(r.attempt.pad_results[1].detected_idx);
}

TEST(RunChip, TiesKeepTheLowestOrientation) {
    // Four corner pads the model has, plus a centre hole it lacks: no
    // orientation can pass, and the quarter turns 0-3 score the same.
    const std::vector<FpPad> corners = {smd_pad("1", -2, -2), smd_pad("2", 2, -2), smd_pad("3", 2, 2),
                                        smd_pad("4", -2, 2)};
    std::vector<FpPad> pads = corners;
    pads.push_back(hole_pad("5", 0, 0, 0.5, 1.0));
    const RunOutput r = run_chip(package(corners), pads, kParams, kWeights, kTol).value();
    expect_consistent(r, pads);
    EXPECT_EQ(r.attempt.verdict, Verdict::Warn);
    ASSERT_EQ(r.all_attempts.size(), 24u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r.all_attempts[i].inside_pass_count, 4u) << i;
    EXPECT_EQ(r.attempt.orientation_idx, 0u);
    EXPECT_EQ(r.attempt.unmatched_fp, (std::vector<size_t>{4}));
}

TEST(RunChip, FootprintWithoutPadsPassesOnFirstBoxes) {
    // With no pads, detection prefers the fewest boxes; three contacts of
    // three materials leave one box even after a two-material exclusion.
    TriList tris;
    add_rect(tris, 3.5f, 3.5f, 4.5f, 4.5f, 0.0f, 0);
    add_rect(tris, 5.5f, 3.5f, 6.5f, 4.5f, 0.0f, 1);
    add_rect(tris, 7.5f, 3.5f, 8.5f, 4.5f, 0.0f, 2);
    add_cuboid(tris, 3, 3, 0.5f, 9, 5, 1.5f, 3);
    const RunOutput r = run_chip(scene_of(tris, 4), {}, kParams, kWeights, kTol).value();
    EXPECT_EQ(r.attempt.verdict, Verdict::Pass);
    EXPECT_EQ(r.attempt.orientation_idx, 0u);
    EXPECT_EQ(r.all_attempts.size(), 1u);
    ASSERT_EQ(r.detected.size(), 1u);
    EXPECT_EQ(r.attempt.unmatched_detected, (std::vector<size_t>{0}));
    // The footprint centroid is the origin, so the box is moved there.
    EXPECT_NEAR(r.centroid_offset_mm[0], -8, 0.07);
    EXPECT_NEAR(r.centroid_offset_mm[1], -4, 0.07);
    EXPECT_NEAR(r.detected[0].centroid[0], 0, 1e-9);
    EXPECT_NEAR(r.detected[0].centroid[1], 0, 1e-9);
}

TEST(RunChip, TwoBandSplitWinsOverCombinedAssignment) {
    // Two mirrored halves. In each: a hole pad H and an SMD pad S 1 mm apart;
    // a pin (lower band) sits on S's centre, 1.0 mm from H (within H's 1.1 mm
    // reach); a small upper-band tab sits inside S's tolerance but 1.22 mm from
    // H. Matching everything at once pairs pin->S and tab->H (cheaper), and
    // the tab fails H. Matching pins to holes and tabs to SMD pads passes all.
    const std::vector<FpPad> pads = {hole_pad("1", 5, 0, 1.6, 2.4), smd_pad("2", 6, 0, 0.6, 0.6),
                                     hole_pad("3", -5, 0, 1.6, 2.4), smd_pad("4", -6, 0, 0.6, 0.6)};
    TriList tris;
    add_rect(tris, 5.7f, -0.3f, 6.3f, 0.3f, 0.0f, 0);    // pin under S
    add_rect(tris, -6.3f, -0.3f, -5.7f, 0.3f, 0.0f, 0);  // mirrored pin
    add_cuboid(tris, 6.0f, 0.25f, 2.05f, 6.3f, 0.55f, 2.1f, 0);      // tab
    add_cuboid(tris, -6.3f, -0.55f, 2.05f, -6.0f, -0.25f, 2.1f, 0);  // mirrored tab
    add_cuboid(tris, -7, -2, 3, 7, 2, 5, 1);                         // body
    const DetectionParams fine{0.1, 0.01, 0.05, 1.0};

    const RunOutput r = run_chip(scene_of(tris), pads, fine, kWeights, kTol).value();
    expect_consistent(r, pads);
    EXPECT_EQ(r.attempt.verdict, Verdict::Pass);
    EXPECT_EQ(r.attempt.orientation_idx, 0u);
    ASSERT_EQ(r.detected.size(), 4u);
    EXPECT_EQ(r.detected[0].band, BandSource::Lower);
    EXPECT_EQ(r.detected[1].band, BandSource::Lower);
    EXPECT_EQ(r.detected[2].band, BandSource::Upper);
    EXPECT_EQ(r.detected[3].band, BandSource::Upper);
    EXPECT_EQ(r.attempt.pad_results[0].detected_idx, 1u);  // right pin (lower, second by label order)
    EXPECT_EQ(r.attempt.pad_results[1].detected_idx, 3u);

    // The combined assignment over the same boxes does worse: that is what
    // the split fixed.
    const AttemptResult combined = build_attempt(0, r.detected, pads, kTol, assign(r.detected, pads, kWeights).value());
    EXPECT_EQ(combined.inside_pass_count, 2u);
}

TEST(RunChip, ThroughHoleHousingOnTheBoardIsNoContact) {
    // A horizontal pin header under the product rules: each pin goes down
    // through its hole and bends off along +X, held by a spacer whose
    // underside rests on the board beside the holes. The spacers (the same
    // colour as the pins, as in a natural nylon housing) number as many as
    // the holes; only the pins below the board are contacts, so the part
    // passes upright with every box on a hole.
    constexpr int kPins = 20;
    constexpr float kPitch = 2.54f;
    std::vector<FpPad> pads;
    TriList tris;
    for (int i = 0; i < kPins; ++i) {
        const float y = -kPitch * float(i);  // the model's Y points up, KiCad's down
        pads.push_back(hole_pad(std::to_string(i + 1), 0, kPitch * i, 1.0, 1.7));
        add_cuboid(tris, -0.32f, y - 0.32f, -3.0f, 0.32f, y + 0.32f, 1.59f, 0);  // pin
        add_cuboid(tris, 0.32f, y - 0.32f, 0.95f, 10.0f, y + 0.32f, 1.59f, 0);   // its bent leg
        add_cuboid(tris, 1.5f, y - 1.0f, 0.0f, 4.04f, y + 1.0f, 2.54f, 1);      // spacer
    }
    const LintInput in = lint_input(pads, Rules::Product);
    const RunOutput r = run_chip(scene_of(tris), in.pads, in.params, kWeights, kTol, Rules::Product).value();
    expect_consistent(r, pads);
    EXPECT_EQ(r.attempt.verdict, Verdict::Pass);
    EXPECT_EQ(r.attempt.orientation_idx, 0u);
    ASSERT_EQ(r.detected.size(), size_t(kPins));
    for (const DetectedBbox& b : r.detected) EXPECT_NEAR(b.centroid[0], 0.0, 0.1);
    for (const PadResult& p : r.attempt.pad_results) EXPECT_LT(p.residual_mm.value_or(1e9), 0.1) << p.fp_pad_id;
}

TEST(RunChip, DegenerateAndLargeFootprints) {
    struct Case {
        const char* what;
        std::vector<FpPad> pads;
        GlbScene scene;
        Verdict verdict;
    };
    std::vector<FpPad> same_point = {smd_pad("1", 1, 1), smd_pad("2", 1, 1), smd_pad("3", 1, 1)};
    std::vector<FpPad> single = {smd_pad("1", 0, 0, 2.0, 1.0)};
    std::vector<FpPad> bga;
    for (int r = 0; r < 34; ++r)
        for (int c = 0; c < 34; ++c) bga.push_back(smd_pad(std::to_string(r * 34 + c + 1), c, r, 0.5, 0.5));
    const Case cases[] = {
        {"all pads at one point", same_point, package({smd_pad("1", 1, 1)}), Verdict::Warn},
        {"single pad", single, package(single, 3, 3), Verdict::Pass},
        {"34 x 34 ball grid", bga, package(bga), Verdict::Pass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunOutput r = run_chip(c.scene, c.pads, detection_params_for(c.pads), kWeights, kTol).value();
        expect_consistent(r, c.pads);
        EXPECT_EQ(r.attempt.verdict, c.verdict);
    }
}

// The run as first written, for scenes with one band of contacts (so no
// split to try): every orientation that shows boxes is paired in full.
RunOutput run_pairing_every_orientation(const GlbScene& scene, const std::vector<FpPad>& kicad_pads,
                                        const DetectionParams& params) {
    const std::vector<FpPad> pads = to_model_frame(kicad_pads);
    const auto [fx, fy] = fp_centroid(pads);
    RunOutput out;
    std::optional<AttemptResult> best;
    for (size_t i = 0; i < 24; ++i) {
        const OrientedScene oriented = rotate_scene(scene.tris, scene.materials, all_24()[i]);
        std::vector<DetectedBbox> boxes = detect_pads_iterative(oriented, params, pads.size());
        if (boxes.empty()) {
            out.all_attempts.push_back({i, 0, 0, Verdict::Unmatched});
            continue;
        }
        const auto [mx, my] = mean_centroid(boxes);
        for (DetectedBbox& b : boxes) {
            b.bbox_min[0] += fx - mx, b.bbox_max[0] += fx - mx, b.centroid[0] += fx - mx;
            b.bbox_min[1] += fy - my, b.bbox_max[1] += fy - my, b.centroid[1] += fy - my;
        }
        AttemptResult a = build_attempt(i, boxes, pads, kTol, assign(boxes, pads, kWeights).value());
        out.all_attempts.push_back({i, a.inside_pass_count, boxes.size(), a.verdict});
        const bool passed = a.verdict == Verdict::Pass;
        if (!best || a.inside_pass_count > best->inside_pass_count ||
            (a.inside_pass_count == best->inside_pass_count && a.matched_count > best->matched_count)) {
            best = std::move(a);
            out.detected = std::move(boxes);
        }
        if (passed) break;
    }
    if (best) {
        out.attempt.orientation_idx = best->orientation_idx;
        out.attempt.verdict = best->verdict;
        out.attempt.inside_pass_count = best->inside_pass_count;
        out.attempt.matched_count = best->matched_count;
        out.attempt.pad_results = best->pad_results;
    }
    return out;
}

// Orientations that place the same boxes as the last one paired, and those
// whose boxes fall inside no pad, are scored without solving an assignment;
// the outcome must be what pairing every orientation gives.
// Keeping every pose tried pairs each one in full, without the shortcuts;
// under either rules the decision stays the same, every pose is kept in
// the order tried with the score the run recorded for it, and the chosen
// pose's record is the chosen attempt.
void expect_keeping_every_pose_changes_nothing(const GlbScene& scene, const std::vector<FpPad>& pads) {
    for (Rules rules : {Rules::Spec, Rules::Product}) {
        SCOPED_TRACE(rules_name(rules));
        const LintInput in = lint_input(pads, rules);
        const RunOutput plain = run_chip(scene, in.pads, in.params, kWeights, kTol, rules).value();
        const RunOutput kept = run_chip(scene, in.pads, in.params, kWeights, kTol, rules, KeepTried::Yes).value();
        EXPECT_TRUE(plain.tried.empty());
        EXPECT_EQ(kept.attempt.orientation_idx, plain.attempt.orientation_idx);
        EXPECT_EQ(kept.attempt.verdict, plain.attempt.verdict);
        EXPECT_EQ(kept.attempt.inside_pass_count, plain.attempt.inside_pass_count);
        ASSERT_EQ(kept.tried.size(), plain.all_attempts.size());
        const TriedPose* chosen = nullptr;
        for (size_t k = 0; k < kept.tried.size(); ++k) {
            const TriedPose& t = kept.tried[k];
            EXPECT_EQ(t.attempt.orientation_idx, plain.all_attempts[k].orientation_idx) << k;
            EXPECT_EQ(t.attempt.verdict, plain.all_attempts[k].verdict) << k;
            EXPECT_EQ(t.boxes.size(), plain.all_attempts[k].detected_count) << k;
            EXPECT_EQ(t.attempt.pad_results.size(), in.pads.size()) << k;
            if (t.attempt.orientation_idx == plain.attempt.orientation_idx && !plain.detected.empty()) chosen = &t;
        }
        if (plain.detected.empty()) continue;
        ASSERT_NE(chosen, nullptr);
        ASSERT_EQ(chosen->attempt.pad_results.size(), plain.attempt.pad_results.size());
        for (size_t k = 0; k < plain.attempt.pad_results.size(); ++k) {
            EXPECT_EQ(chosen->attempt.pad_results[k].detected_idx, plain.attempt.pad_results[k].detected_idx) << k;
            EXPECT_EQ(chosen->attempt.pad_results[k].inside_pass, plain.attempt.pad_results[k].inside_pass) << k;
        }
        ASSERT_EQ(chosen->boxes.size(), plain.detected.size());
        for (size_t k = 0; k < plain.detected.size(); ++k) EXPECT_EQ(chosen->boxes[k].centroid, plain.detected[k].centroid);
    }
}

TEST(RunChip, ShortcutsChangeNothing) {
    auto grid = [](int side, double spread, int skip_every, int rows = 0) {
        std::vector<FpPad> pads;
        for (int r = 0; r < (rows ? rows : side); ++r)
            for (int c = 0; c < side; ++c) {
                if (skip_every && (r * side + c) % skip_every == 0) continue;
                pads.push_back(smd_pad(std::to_string(pads.size() + 1), spread * c, spread * r, 0.5, 0.5));
            }
        return pads;
    };
    auto spread_by = [](std::vector<FpPad> pads, double k) {
        for (FpPad& p : pads) p.x_mm *= k, p.y_mm *= k;
        return pads;
    };
    const std::vector<FpPad> balls = grid(8, 1.0, 0);
    const std::vector<FpPad> oblong_grid = grid(8, 1.0, 0, 5);
    const std::vector<FpPad> oblong = {smd_pad("1", 0, 0, 0.5, 0.5), smd_pad("2", 3, 0, 0.5, 0.5),
                                       smd_pad("3", 6, 0, 0.5, 0.5), smd_pad("4", 6, 1, 0.5, 0.5)};
    struct Case {
        const char* what;
        std::vector<FpPad> pads;
        GlbScene scene;
    };
    const Case cases[] = {
        // Every quarter turn shows the same boxes, none on a pad.
        {"ball grid against a footprint twice as wide", spread_by(balls, 2.0), package(balls)},
        {"ball grid against a slightly wider footprint", spread_by(balls, 1.3), package(balls)},
        // Quarter turns show other boxes, half turns the same; none on a pad.
        {"8 x 5 grid against a footprint twice as wide", spread_by(oblong_grid, 2.0), package(oblong_grid)},
        // The centre ball sits on the centre pad in every turn.
        {"odd grid against a footprint twice as wide", spread_by(grid(7, 1.0, 0), 2.0), package(grid(7, 1.0, 0))},
        // Some turns put a few boxes on pads, others none.
        {"pads missing from a ball grid", grid(8, 1.0, 5), package(balls)},
        {"an L of four contacts, mirrored", oblong, package(spread_by(oblong, -1.0))},
        {"a passing grid", balls, package(balls)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DetectionParams params = detection_params_for(c.pads);
        const RunOutput got = run_chip(c.scene, c.pads, params, kWeights, kTol).value();
        const RunOutput want = run_pairing_every_orientation(c.scene, c.pads, params);
        ASSERT_EQ(got.all_attempts.size(), want.all_attempts.size());
        for (size_t i = 0; i < want.all_attempts.size(); ++i) {
            EXPECT_EQ(got.all_attempts[i].inside_pass_count, want.all_attempts[i].inside_pass_count) << i;
            EXPECT_EQ(got.all_attempts[i].detected_count, want.all_attempts[i].detected_count) << i;
            EXPECT_EQ(got.all_attempts[i].verdict, want.all_attempts[i].verdict) << i;
        }
        EXPECT_EQ(got.attempt.orientation_idx, want.attempt.orientation_idx);
        EXPECT_EQ(got.attempt.verdict, want.attempt.verdict);
        EXPECT_EQ(got.attempt.inside_pass_count, want.attempt.inside_pass_count);
        EXPECT_EQ(got.attempt.matched_count, want.attempt.matched_count);
        ASSERT_EQ(got.attempt.pad_results.size(), want.attempt.pad_results.size());
        for (size_t k = 0; k < want.attempt.pad_results.size(); ++k) {
            EXPECT_EQ(got.attempt.pad_results[k].detected_idx, want.attempt.pad_results[k].detected_idx) << k;
            EXPECT_EQ(got.attempt.pad_results[k].residual_mm, want.attempt.pad_results[k].residual_mm) << k;
        }
        ASSERT_EQ(got.detected.size(), want.detected.size());
        for (size_t k = 0; k < want.detected.size(); ++k) EXPECT_EQ(got.detected[k].centroid, want.detected[k].centroid);
        expect_keeping_every_pose_changes_nothing(c.scene, c.pads);
    }
}

TEST(RunChip, CorpusChipsGiveConsistentResults) {
    const auto corpus = testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "no corpus";
    size_t ran = 0, passed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(*corpus)) {
        const ArtifactPaths paths = artifact_paths(entry.path());
        auto scene = load(paths.glb);
        auto pads = load_kicad_mod(paths.kicad_mod);
        if (!scene || !pads) continue;
        SCOPED_TRACE(paths.mpn);
        const RunOutput r = run_chip(*scene, *pads, detection_params_for(*pads), kWeights, kTol).value();
        expect_consistent(r, *pads);
        if (r.attempt.verdict == Verdict::Pass) {
            ++passed;
            EXPECT_EQ(r.attempt.orientation_idx + 1, r.all_attempts.size());
        } else {
            EXPECT_EQ(r.all_attempts.size(), 24u);
        }
        ++ran;
    }
    EXPECT_GT(ran, 0u);
    // Most real chips line up in some orientation.
    EXPECT_GT(passed * 2, ran);
}

TEST(RunChip, CorpusPartsWithoutMirrorSymmetryLineUpInTheirNaturalPose) {
    // KiCad library parts whose pad layout differs from its mirror image,
    // with their models in the library's own pose: compared in the model's
    // frame they line up in orientation 0. (Compared against the mirrored
    // footprint, most passed only turned by 180 degrees or were refused.)
    const auto corpus = testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "no corpus";
    struct Case {
        const char* chip;
        Verdict verdict;
        size_t inside;
    };
    const Case cases[] = {
        {"JST_GH_BM03B-GHS-TBT_1x03-1MP_P1.25mm_Vertical", Verdict::Pass, 5},
        {"Molex_PicoBlade_53261-0371_1x03-1MP_P1.25mm_Horizontal", Verdict::Pass, 5},
        {"MSOP-12-16_3x4mm_P0.5mm", Verdict::Pass, 12},
        {"PinHeader_1x04_P1.27mm_Vertical_SMD_Pin1Left", Verdict::Pass, 4},
        {"PinHeader_1x04_P2.54mm_Vertical_SMD_Pin1Right", Verdict::Pass, 4},
        {"PinHeader_1x06_P2.54mm_Vertical_SMD_Pin1Left", Verdict::Pass, 6},
        {"TO-18-3", Verdict::Pass, 3},
        // Its exposed pad is drawn as three footprint pads "17" that no
        // detected box matches; the 14 signal pads line up unturned.
        {"Infineon_MLPQ-16-14-1EP_4x4mm_P0.5mm", Verdict::Refuse, 14},
    };
    size_t ran = 0;
    for (const Case& c : cases) {
        const ArtifactPaths paths = artifact_paths(*corpus / c.chip);
        auto scene = load(paths.glb);
        auto pads = load_kicad_mod(paths.kicad_mod);
        if (!scene || !pads) continue;
        SCOPED_TRACE(c.chip);
        const RunOutput r = run_chip(*scene, *pads, detection_params_for(*pads), kWeights, kTol).value();
        EXPECT_EQ(r.attempt.verdict, c.verdict);
        EXPECT_EQ(r.attempt.inside_pass_count, c.inside);
        EXPECT_EQ(r.attempt.orientation_idx, 0u);
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "none of the parts is in the corpus";
}

}  // namespace
}  // namespace vexil
