// The chip run: the 24 orientations in index order, best attempt kept.
//
// The footprint is compared in the model's frame (Y up; KiCad's Y points
// down), so its pads are mirrored once at the start. Each orientation rotates
// the scene once, detects contact boxes, slides them so their mean centre
// lands on the footprint's mean pad centre (the model's origin need not match
// the footprint's), assigns boxes to pads and scores the attempt. When the contacts sit in two bands, the lower band's boxes
// (pins reaching through the board) are also matched to the hole pads alone
// and the upper band's to the SMD pads alone, and that split is kept if it
// passes more pads. Attempts rank by pads passing the inside test, then by
// pads matched; the earliest orientation wins ties, and the first Pass ends
// the search. Two shortcuts give the same scores without solving an
// assignment: an orientation that places bit for bit the boxes of the last
// one paired scores as that one did, and one whose boxes lie inside no pad
// at all scores none inside whatever the pairing, so once an earlier attempt
// is at least as good it is recorded as such. The run fails only when an
// assignment would exceed the solver's memory budget (a footprint or a model
// with tens of thousands of pads or contacts).
#include "run/run.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "load/model_frame.h"

namespace vexil {

namespace {

struct Attempt {
    AttemptResult result;
    std::vector<DetectedBbox> boxes;
};

std::array<double, 2> mean_box_centre(const std::vector<DetectedBbox>& boxes) {
    double sx = 0, sy = 0;
    for (const DetectedBbox& b : boxes) {
        sx += b.centroid[0];
        sy += b.centroid[1];
    }
    return {sx / static_cast<double>(boxes.size()), sy / static_cast<double>(boxes.size())};
}

void shift(std::vector<DetectedBbox>& boxes, double dx, double dy) {
    for (DetectedBbox& b : boxes) {
        b.bbox_min[0] += dx;
        b.bbox_min[1] += dy;
        b.bbox_max[0] += dx;
        b.bbox_max[1] += dy;
        b.centroid[0] += dx;
        b.centroid[1] += dy;
    }
}

bool is_hole(const FpPad& p) { return p.kind == PadKind::ThruHole || p.kind == PadKind::NpThruHole; }

// Assigns `boxes` to the pads at `pad_indices` only, and names the pads by
// their index in the full list.
Result<Assignment> assign_to_group(const std::vector<DetectedBbox>& boxes, const std::vector<FpPad>& pads,
                                   const std::vector<size_t>& pad_indices, const AssignWeights& weights) {
    std::vector<FpPad> group;
    group.reserve(pad_indices.size());
    for (size_t i : pad_indices) group.push_back(pads[i]);
    Result<Assignment> a = assign(boxes, group, weights);
    if (!a) return a;
    for (auto& entry : *a)
        if (entry) entry = pad_indices[*entry];
    return a;
}

// The lower band's boxes matched to the hole pads, the upper band's to the SMD
// pads; nothing when either band or either pad group is empty.
Result<std::optional<Attempt>> split_attempt(size_t orientation, const std::vector<DetectedBbox>& boxes,
                                             const std::vector<FpPad>& pads, const AssignWeights& weights,
                                             const VerdictTolerances& tol) {
    std::vector<DetectedBbox> lower, upper;
    for (const DetectedBbox& b : boxes) {
        if (b.band == BandSource::Lower) lower.push_back(b);
        if (b.band == BandSource::Upper) upper.push_back(b);
    }
    if (lower.empty() || upper.empty()) return std::optional<Attempt>();

    std::vector<size_t> holes, smds;
    for (size_t i = 0; i < pads.size(); ++i) (is_hole(pads[i]) ? holes : smds).push_back(i);
    if (holes.empty() || smds.empty()) return std::optional<Attempt>();

    Result<Assignment> merged = assign_to_group(lower, pads, holes, weights);
    if (!merged) return tl::unexpected(merged.error());
    const Result<Assignment> upper_assignment = assign_to_group(upper, pads, smds, weights);
    if (!upper_assignment) return tl::unexpected(upper_assignment.error());
    merged->insert(merged->end(), upper_assignment->begin(), upper_assignment->end());

    Attempt a;
    a.boxes = std::move(lower);
    a.boxes.insert(a.boxes.end(), upper.begin(), upper.end());
    a.result = build_attempt(orientation, a.boxes, pads, tol, *merged);
    return std::optional<Attempt>(std::move(a));
}

// The boxes placed on the footprint, paired with its pads: the plain
// assignment, or the two-band split when that passes more pads.
Result<Attempt> pair_boxes(size_t orientation, std::vector<DetectedBbox> boxes, const std::vector<FpPad>& pads,
                           const AssignWeights& weights, const VerdictTolerances& tol) {
    Result<Assignment> assignment = assign(boxes, pads, weights);
    if (!assignment) return tl::unexpected(assignment.error());
    Attempt attempt;
    attempt.result = build_attempt(orientation, boxes, pads, tol, *assignment);
    attempt.boxes = std::move(boxes);
    Result<std::optional<Attempt>> split = split_attempt(orientation, attempt.boxes, pads, weights, tol);
    if (!split) return tl::unexpected(split.error());
    if (*split && (*split)->result.inside_pass_count > attempt.result.inside_pass_count) attempt = std::move(**split);
    return attempt;
}

// The last attempt paired in full: its boxes as they were placed, and its
// score. The quarter turns of a symmetric part place the very same boxes, bit
// for bit; pairing is a function of the boxes and pads alone, so such an
// orientation scores what the remembered one scored. Only the score is
// needed: the same attempt again neither passes (the search would have
// stopped) nor beats the best (which is at least as good), so it is never
// kept.
struct Paired {
    std::vector<DetectedBbox> placed;
    AttemptScore score;
};

// Whether two rotations give every vertex the same Z, bit for bit: the same
// Z column of the matrix.
bool same_z_column(const R3& a, const R3& b) {
    for (int k : {2, 5, 8})
        if (std::memcmp(&a.m[k], &b.m[k], sizeof(float)) != 0) return false;
    return true;
}

bool same_bits(const std::array<double, 2>& a, const std::array<double, 2>& b) {
    return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

bool same_bits(const std::vector<DetectedBbox>& a, const std::vector<DetectedBbox>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        const DetectedBbox &x = a[k], &y = b[k];
        if (!same_bits(x.bbox_min, y.bbox_min) || !same_bits(x.bbox_max, y.bbox_max) ||
            !same_bits(x.centroid, y.centroid) || std::memcmp(&x.area_mm2, &y.area_mm2, sizeof x.area_mm2) != 0 ||
            x.band != y.band)
            return false;
    }
    return true;
}

bool better(const AttemptResult& a, const AttemptResult& best) {
    if (a.inside_pass_count != best.inside_pass_count) return a.inside_pass_count > best.inside_pass_count;
    return a.matched_count > best.matched_count;
}

// Whether an attempt on these (already placed) boxes is known without
// pairing them: no box is inside any pad, so every pairing, split or not,
// scores none inside and Refuse, and it cannot outrank `best` on pads matched
// either (it matches at most min(boxes, pads), and ties keep the earlier
// orientation). A ball grid whose footprint never fits then pays for one
// assignment instead of one per quarter turn. The sizes must also be within
// the solver's budget, so that skipping never hides the error the assignment
// would have given.
bool certainly_no_better(const std::vector<DetectedBbox>& boxes, const std::vector<FpPad>& pads,
                         const AttemptResult& best, const VerdictTolerances& tol) {
    if (verdict_with_none_inside(pads.size(), boxes.size()) != Verdict::Refuse) return false;
    if (std::min(boxes.size(), pads.size()) > best.matched_count) return false;
    if (assignment_bytes(boxes.size(), pads.size()) > kAssignMemoryBudget) return false;
    return !any_pair_inside(boxes, pads, tol);
}

RunOutput no_boxes_output(const std::vector<FpPad>& pads, std::vector<AttemptScore> attempts) {
    RunOutput out;
    out.pad_results.resize(pads.size());
    for (size_t i = 0; i < pads.size(); ++i) {
        out.pad_results[i].fp_pad_id = pads[i].id;
        out.pad_results[i].fp_pad_idx = i;
        out.pad_results[i].fp_pad_kind = pads[i].kind;
        out.unmatched_fp.push_back(i);
    }
    out.verdict = Verdict::Unmatched;
    out.all_attempts = std::move(attempts);
    return out;
}

}  // namespace

Result<RunOutput> run_chip(const GlbScene& scene, const std::vector<FpPad>& kicad_pads, const DetectionParams& params,
                   const AssignWeights& weights, const VerdictTolerances& tol) {
    const std::vector<FpPad> pads = to_model_frame(kicad_pads);
    const std::vector<R3> rotations = all_24();
    const auto [fx, fy] = fp_centroid(pads);

    std::vector<AttemptScore> scores;
    std::optional<Attempt> best;
    size_t best_rotation = 0;
    std::array<double, 2> best_offset{0, 0};

    std::optional<Paired> last;
    OrientedScene oriented;  // one buffer for every orientation
    DetectScratch scratch;   // likewise the detection's raster grid
    for (size_t i = 0; i < rotations.size(); ++i) {
        // The quarter turns about Z share the rotation's Z column, so every
        // turned Z, and with it the bands, is the same bit for bit; then only
        // the band triangles need turning.
        scratch.same_z = i > 0 && same_z_column(rotations[i], rotations[i - 1]);
        if (!turn_band_triangles(scene.tris, rotations[i], params, scratch, oriented))
            rotate_scene_into(scene.tris, scene.materials, rotations[i], oriented, BodyGuess::WhenReported);
        std::vector<DetectedBbox> boxes = detect_pads_iterative(oriented, params, pads.size(), scratch);
        if (boxes.empty()) {
            scores.push_back({i, 0, 0, Verdict::Unmatched});
            continue;
        }

        const auto [mx, my] = mean_box_centre(boxes);
        const double dx = fx - mx, dy = fy - my;
        shift(boxes, dx, dy);

        if (last && same_bits(boxes, last->placed)) {
            scores.push_back({i, last->score.inside_pass_count, last->score.detected_count, last->score.verdict});
            continue;
        }
        if (best && certainly_no_better(boxes, pads, best->result, tol)) {
            scores.push_back({i, 0, boxes.size(), Verdict::Refuse});
            continue;
        }
        Result<Attempt> paired = pair_boxes(i, boxes, pads, weights, tol);
        if (!paired) return tl::unexpected(paired.error());
        Attempt attempt = std::move(*paired);

        scores.push_back({i, attempt.result.inside_pass_count, attempt.boxes.size(), attempt.result.verdict});
        last = Paired{std::move(boxes), scores.back()};
        const bool passed = attempt.result.verdict == Verdict::Pass;
        if (!best || better(attempt.result, best->result)) {
            best = std::move(attempt);
            best_rotation = i;
            best_offset = {dx, dy};
        }
        if (passed) break;
    }

    if (!best) return no_boxes_output(pads, std::move(scores));

    RunOutput out;
    AttemptResult& r = best->result;
    out.unmatched_detected = std::move(r.unmatched_detected);
    out.unmatched_fp = std::move(r.unmatched_fp);
    out.pad_results = std::move(r.pad_results);
    out.orientation_idx = r.orientation_idx;
    out.matched_count = r.matched_count;
    out.inside_pass_count = r.inside_pass_count;
    out.verdict = r.verdict;
    out.detected = std::move(best->boxes);
    out.all_attempts = std::move(scores);
    out.centroid_offset_mm = best_offset;
    out.rotation = rotations[best_rotation];
    return out;
}

}  // namespace vexil
