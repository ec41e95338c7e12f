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
//
// The product rules change four things in this loop and nothing else: the
// boxes are matched to contact sites and the verdict counts connections;
// the boxes stay where KiCad puts the model (no slide); the upright poses
// look for contacts at the board plane; and the upright pose is kept unless
// a turned one passes clearly better (see run.h and the README's "How vexil
// decides").
#include "run/run.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "detect/detect.h"
#include "detect/detect_scratch.h"
#include "load/contact_sites.h"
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

// An attempt without a single box: every pad unmatched.
AttemptResult no_boxes_attempt(const std::vector<FpPad>& pads, size_t orientation) {
    AttemptResult a;
    a.orientation_idx = orientation;
    a.pad_results.resize(pads.size());
    for (size_t i = 0; i < pads.size(); ++i) {
        a.pad_results[i].fp_pad_id = pads[i].id;
        a.pad_results[i].fp_pad_idx = i;
        a.pad_results[i].fp_pad_kind = pads[i].kind;
        a.unmatched_fp.push_back(i);
    }
    a.verdict = Verdict::Unmatched;
    return a;
}

RunOutput no_boxes_output(const std::vector<FpPad>& pads, std::vector<AttemptScore> attempts) {
    RunOutput out;
    out.attempt = no_boxes_attempt(pads, 0);
    out.all_attempts = std::move(attempts);
    return out;
}

// Whether the rotation keeps the model upright (its Z axis up): the four
// quarter turns about Z, in which the board plane of the model's own frame
// is still z = 0.
bool upright(const R3& r) { return r.m[2] == 0.0f && r.m[5] == 0.0f && r.m[8] == 1.0f; }

// Footprint pads inside for a site-level attempt: each site counts its pads.
size_t pads_inside(const AttemptResult& a, const std::vector<size_t>& members) {
    size_t n = 0;
    for (const PadResult& r : a.pad_results)
        if (r.inside_pass) n += members[r.fp_pad_idx];
    return n;
}

// The product rules' choice of pose: the upright pose as KiCad places the
// model is the answer, unless a turned pose passes outright where the
// upright one leaves a clear share of the connections outside. A near-tie
// never turns a model, and neither does a turned pose that also fails.
size_t turn_margin(size_t connections) {
    return std::max<size_t>(1, static_cast<size_t>(std::ceil(kTurnMarginShare * static_cast<double>(connections))));
}

// The product rules' verdict counts connections (sites sharing a pad
// number): each site reports whether its connection has a contact inside,
// and a connection without any box among its sites counts as unmatched.
void judge_connections(AttemptResult& a, const ContactSites& sites, size_t boxes) {
    std::vector<char> inside(sites.connections, 0), matched(sites.connections, 0);
    for (const PadResult& r : a.pad_results) {
        const size_t c = sites.connection_of_site[r.fp_pad_idx];
        if (r.inside_pass) inside[c] = 1;
        if (r.detected_idx) matched[c] = 1;
    }
    for (PadResult& r : a.pad_results) r.inside_pass = inside[sites.connection_of_site[r.fp_pad_idx]] != 0;
    a.inside_pass_count = static_cast<size_t>(std::count(inside.begin(), inside.end(), 1));
    const size_t unmatched = static_cast<size_t>(std::count(matched.begin(), matched.end(), 0));
    a.verdict = decide_verdict(sites.connections, boxes, a.inside_pass_count, unmatched);
}

double total_residual(const AttemptResult& a) {
    double sum = 0;
    for (const PadResult& r : a.pad_results)
        if (r.residual_mm) sum += *r.residual_mm;
    return sum;
}

// Every footprint pad with its site's result.
AttemptResult expand_sites(AttemptResult site_attempt, const ContactSites& sites, const std::vector<FpPad>& kicad_pads) {
    AttemptResult out = std::move(site_attempt);
    std::vector<PadResult> per_site = std::move(out.pad_results);
    out.pad_results.assign(kicad_pads.size(), PadResult{});
    out.unmatched_fp.clear();
    out.matched_count = 0;
    out.inside_pass_count = 0;
    for (size_t i = 0; i < kicad_pads.size(); ++i) {
        PadResult r = per_site[sites.site_of_pad[i]];
        r.fp_pad_id = kicad_pads[i].id;
        r.fp_pad_idx = i;
        r.fp_pad_kind = kicad_pads[i].kind;
        if (r.detected_idx) ++out.matched_count;
        else out.unmatched_fp.push_back(i);
        if (r.inside_pass) ++out.inside_pass_count;
        out.pad_results[i] = std::move(r);
    }
    return out;
}

}  // namespace

DetectionParams pose_params(const DetectionParams& params, const R3& rotation, Rules rules) {
    DetectionParams p = params;
    if (rules == Rules::Product) p.plane = upright(rotation) ? ContactPlane::Board : ContactPlane::Lowest;
    return p;
}

LintInput lint_input(const std::vector<FpPad>& footprint_pads, Rules rules) {
    if (rules == Rules::Spec) {
        std::vector<size_t> all(footprint_pads.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        return {footprint_pads, detection_params_for(footprint_pads), footprint_pads.size(), std::move(all)};
    }
    LintInput in{{}, {}, 0, contact_pad_indices(footprint_pads)};
    for (size_t i : in.footprint_idx) in.pads.push_back(footprint_pads[i]);
    const ContactSites sites = contact_sites(in.pads);
    in.params = product_detection_params(sites.sites);
    in.contacts = sites.sites.size();
    return in;
}

Result<RunOutput> run_chip(const GlbScene& scene, const std::vector<FpPad>& kicad_pads, const DetectionParams& params,
                   const AssignWeights& weights, const VerdictTolerances& given_tol, Rules rules, KeepTried keep) {
    const bool product = rules == Rules::Product;
    // Keeping every pose pairs each one in full: the shortcuts below give the
    // same scores, and the same choice, but not the pairing.
    const bool keep_all = keep == KeepTried::Yes;
    std::vector<TriedPose> tried;
    VerdictTolerances tol = given_tol;
    if (product) tol.smd_inside_share = kSmdInsideShare;
    ContactSites sites;
    std::vector<size_t> members;
    if (product) {
        sites = contact_sites(kicad_pads);
        members.assign(sites.sites.size(), 0);
        for (size_t s : sites.site_of_pad) ++members[s];
    }
    const std::vector<FpPad> pads = to_model_frame(product ? sites.sites : kicad_pads);
    const size_t judged = product ? sites.connections : pads.size();
    const size_t margin = turn_margin(judged);
    const std::vector<R3> rotations = all_24();
    const auto [fx, fy] = fp_centroid(pads);

    std::vector<AttemptScore> scores;
    std::optional<Attempt> best;
    size_t best_rotation = 0;
    std::array<double, 2> best_offset{0, 0};

    std::optional<Paired> last;
    size_t upright_inside = 0;            // product rules: the upright pose's connections made
    std::optional<double> turned_spread;  // and the chosen turned pose's total residual
    OrientedScene oriented;  // one buffer for every orientation
    DetectScratch scratch;   // likewise the detection's raster grid
    for (size_t i = 0; i < rotations.size(); ++i) {
        // The quarter turns about Z share the rotation's Z column, so every
        // turned Z, and with it the bands, is the same bit for bit; then only
        // the band triangles need turning.
        scratch.same_z = i > 0 && same_z_column(rotations[i], rotations[i - 1]);
        const DetectionParams p = pose_params(params, rotations[i], rules);
        rotate_scene_for_detection(scene.tris, scene.materials, rotations[i], p, scratch, oriented);
        std::vector<DetectedBbox> boxes = detect_pads_iterative(oriented, p, pads.size(), &scratch);
        if (product && boxes.size() < pads.size()) {
            // Fewer contacts than sites: faces narrower than a cell (a
            // castellation's ring, a thin foot) may have slipped between
            // cell centres. Marking every cell a face touches finds them, but
            // also joins contacts that thin metal links, so it is kept only
            // when it fits the footprint better.
            DetectionParams touch = p;
            touch.cover = RasterCover::Touch;
            std::vector<DetectedBbox> more = detect_pads_iterative(oriented, touch, pads.size(), &scratch);
            if (count_error(more.size(), pads.size()) < count_error(boxes.size(), pads.size())) boxes = std::move(more);
        }
        if (boxes.empty()) {
            scores.push_back({i, 0, 0, Verdict::Unmatched});
            if (keep_all) tried.push_back({{}, no_boxes_attempt(pads, i)});
            continue;
        }

        // The product rules leave the model where KiCad puts it: its origin
        // on the footprint's. The reference rules slide the boxes' mean
        // centre onto the pads', which lets one missing or extra box drag
        // every box off its pad.
        double dx = 0, dy = 0;
        if (!product) {
            const auto [mx, my] = mean_box_centre(boxes);
            dx = fx - mx;
            dy = fy - my;
            shift(boxes, dx, dy);
        }

        if (!keep_all && last && same_bits(boxes, last->placed)) {
            scores.push_back({i, last->score.inside_pass_count, last->score.detected_count, last->score.verdict});
            continue;
        }
        if (!keep_all && best && certainly_no_better(boxes, pads, best->result, tol)) {
            scores.push_back({i, 0, boxes.size(), Verdict::Refuse});
            continue;
        }
        Result<Attempt> paired = pair_boxes(i, boxes, pads, weights, tol);
        if (!paired) return tl::unexpected(paired.error());
        Attempt attempt = std::move(*paired);
        if (product) judge_connections(attempt.result, sites, attempt.boxes.size());
        if (keep_all) tried.push_back({attempt.boxes, attempt.result});

        scores.push_back({i, product ? pads_inside(attempt.result, members) : attempt.result.inside_pass_count,
                          attempt.boxes.size(), attempt.result.verdict});
        last = Paired{std::move(boxes), scores.back()};
        const bool passed = attempt.result.verdict == Verdict::Pass;
        if (product) {
            if (i == 0) {
                upright_inside = attempt.result.inside_pass_count;
                best = std::move(attempt);
                // Nothing turned can win once the upright pose passes, or
                // leaves fewer connections outside than the margin.
                if (passed || upright_inside + margin > judged) break;
                continue;
            }
            // Of the turned poses that pass clearly better, the one whose
            // contacts sit closest to their pads: a part lying on its side
            // can put every lead tip within a hole's tolerance, but only its
            // true pose puts them on the pad centres. Symmetric twins tie
            // up to rounding; the earlier one stays.
            if (passed && attempt.result.inside_pass_count >= upright_inside + margin) {
                const double spread = total_residual(attempt.result);
                if (!turned_spread ||
                    spread < *turned_spread - kResidualTieMm * static_cast<double>(pads.size())) {
                    turned_spread = spread;
                    best = std::move(attempt);
                    best_rotation = i;
                    best_offset = {dx, dy};
                }
            }
            continue;
        }
        if (!best || better(attempt.result, best->result)) {
            best = std::move(attempt);
            best_rotation = i;
            best_offset = {dx, dy};
        }
        if (passed) break;
    }

    if (product)
        for (TriedPose& t : tried) t.attempt = expand_sites(std::move(t.attempt), sites, kicad_pads);
    if (!best) {
        RunOutput out = no_boxes_output(product ? to_model_frame(kicad_pads) : pads, std::move(scores));
        out.tried = std::move(tried);
        return out;
    }

    RunOutput out;
    out.attempt = std::move(best->result);
    out.detected = std::move(best->boxes);
    out.all_attempts = std::move(scores);
    out.centroid_offset_mm = best_offset;
    out.rotation = rotations[best_rotation];
    out.tried = std::move(tried);
    if (product) out.attempt = expand_sites(std::move(out.attempt), sites, kicad_pads);
    return out;
}

}  // namespace vexil
