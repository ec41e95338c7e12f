// Scoring one orientation attempt.
//
// Every (box, pad) pair from the assignment gets a kind-aware inside test: an
// SMD pad must contain the whole box once grown by a tolerance on every side;
// a hole pad only needs the box centre within the hole radius plus a margin
// (a lead is often wider than its hole at the shoulder). The verdict then
// counts: all pads inside is a Pass; up to two failing pads with fewer than
// three pads left without any box is a Warn; anything worse is a Refuse, and
// no boxes at all is Unmatched.
#include "verdict/verdict.h"

#include <algorithm>
#include <cmath>

namespace vexil {

namespace {

bool inside_test(const DetectedBbox& b, const FpPad& pad, double distance, const VerdictTolerances& tol) {
    if (pad.kind == PadKind::ThruHole || pad.kind == PadKind::NpThruHole) {
        const double hole = pad.drill_mm ? *pad.drill_mm : std::min(pad.w_mm, pad.h_mm) * 0.5;
        return distance <= hole * 0.5 + tol.drill_tol_mm;
    }
    const double t = std::max(std::max(std::max(pad.w_mm, pad.h_mm), 0.05) * tol.smd_tol_frac, 0.3);
    const double hx = pad.w_mm / 2 + t, hy = pad.h_mm / 2 + t;
    if (tol.smd_inside_share > 0) {
        const double x0 = pad.x_mm - hx, x1 = pad.x_mm + hx, y0 = pad.y_mm - hy, y1 = pad.y_mm + hy;
        if (!(b.centroid[0] >= x0 && b.centroid[0] <= x1 && b.centroid[1] >= y0 && b.centroid[1] <= y1))
            return false;
        const double w = b.bbox_max[0] - b.bbox_min[0], h = b.bbox_max[1] - b.bbox_min[1];
        if (!(w * h > 0)) return true;
        // The share is taken on the pad itself: a contact shifted by most of
        // the tolerance still has its centre on the grown pad.
        const double px0 = pad.x_mm - pad.w_mm / 2, px1 = pad.x_mm + pad.w_mm / 2;
        const double py0 = pad.y_mm - pad.h_mm / 2, py1 = pad.y_mm + pad.h_mm / 2;
        const double ow = std::min(b.bbox_max[0], px1) - std::max(b.bbox_min[0], px0);
        const double oh = std::min(b.bbox_max[1], py1) - std::max(b.bbox_min[1], py0);
        return ow > 0 && oh > 0 && ow * oh >= tol.smd_inside_share * w * h;
    }
    return b.bbox_min[0] >= pad.x_mm - hx && b.bbox_max[0] <= pad.x_mm + hx &&
           b.bbox_min[1] >= pad.y_mm - hy && b.bbox_max[1] <= pad.y_mm + hy;
}

Verdict decide(size_t pads, size_t boxes, size_t inside, size_t unmatched_pads) {
    if (boxes == 0) return Verdict::Unmatched;
    if (inside == pads) return Verdict::Pass;
    const size_t floor = pads >= 2 ? pads - 2 : 0;
    if (inside < floor) return Verdict::Refuse;
    return unmatched_pads < 3 ? Verdict::Warn : Verdict::Refuse;
}

}  // namespace

Verdict decide_verdict(size_t pads, size_t boxes, size_t inside, size_t unmatched_pads) {
    return decide(pads, boxes, inside, unmatched_pads);
}

const char* verdict_name(Verdict v) {
    switch (v) {
        case Verdict::Pass: return "Pass";
        case Verdict::Warn: return "Warn";
        case Verdict::Refuse: return "Refuse";
        case Verdict::Unmatched: return "Unmatched";
    }
    return "Unmatched";
}

const char* verdict_json(Verdict v) {
    switch (v) {
        case Verdict::Pass: return "pass";
        case Verdict::Warn: return "warn";
        case Verdict::Refuse: return "refuse";
        case Verdict::Unmatched: return "unmatched";
    }
    return "unmatched";
}

const char* verdict_label(Verdict v) {
    switch (v) {
        case Verdict::Pass: return "PASS";
        case Verdict::Warn: return "WARN";
        case Verdict::Refuse: return "REFUSE";
        case Verdict::Unmatched: return "UNMATCHED";
    }
    return "UNMATCHED";
}

std::optional<Verdict> verdict_with_none_inside(size_t pads, size_t boxes) {
    // Pads left without a box range from max(pads - boxes, 0) to all of them.
    const Verdict fewest = decide(pads, boxes, 0, pads > boxes ? pads - boxes : 0);
    const Verdict most = decide(pads, boxes, 0, pads);
    if (fewest != most) return std::nullopt;
    return fewest;
}

bool any_pair_inside(const std::vector<DetectedBbox>& boxes, const std::vector<FpPad>& pads,
                     const VerdictTolerances& tol) {
    for (const DetectedBbox& b : boxes)
        for (const FpPad& p : pads) {
            // The distance exactly as build_attempt computes it.
            const double dx = b.centroid[0] - p.x_mm, dy = b.centroid[1] - p.y_mm;
            if (inside_test(b, p, std::sqrt(dx * dx + dy * dy), tol)) return true;
        }
    return false;
}

AttemptResult build_attempt(size_t orientation_idx, const std::vector<DetectedBbox>& boxes,
                            const std::vector<FpPad>& pads, const VerdictTolerances& tol,
                            const Assignment& assignment) {
    AttemptResult a;
    a.orientation_idx = orientation_idx;
    a.pad_results.resize(pads.size());
    for (size_t i = 0; i < pads.size(); ++i) {
        PadResult& r = a.pad_results[i];
        r.fp_pad_id = pads[i].id;
        r.fp_pad_idx = i;
        r.fp_pad_kind = pads[i].kind;
    }

    std::vector<char> pad_matched(pads.size(), 0);
    const size_t entries = std::min(assignment.size(), boxes.size());
    for (size_t bi = 0; bi < entries; ++bi) {
        const auto& entry = assignment[bi];
        // An entry naming a pad that does not exist, or one already taken,
        // cannot come from `assign`; treat it as no match rather than
        // overwrite or read out of range.
        if (!entry || *entry >= pads.size() || pad_matched[*entry]) {
            a.unmatched_detected.push_back(bi);
            continue;
        }
        const size_t pj = *entry;
        const DetectedBbox& b = boxes[bi];
        const FpPad& p = pads[pj];
        const double dx = b.centroid[0] - p.x_mm, dy = b.centroid[1] - p.y_mm;
        const double d = std::sqrt(dx * dx + dy * dy);
        PadResult& r = a.pad_results[pj];
        r.detected_idx = bi;
        r.residual_mm = d;
        r.inside_pass = inside_test(b, p, d, tol);
        pad_matched[pj] = 1;
        ++a.matched_count;
    }
    // Boxes beyond the assignment's length have no entry: unmatched.
    for (size_t bi = entries; bi < boxes.size(); ++bi) a.unmatched_detected.push_back(bi);

    for (size_t i = 0; i < pads.size(); ++i)
        if (!pad_matched[i]) a.unmatched_fp.push_back(i);
    a.inside_pass_count = static_cast<size_t>(
        std::count_if(a.pad_results.begin(), a.pad_results.end(), [](const PadResult& r) { return r.inside_pass; }));
    a.verdict = decide(pads.size(), boxes.size(), a.inside_pass_count, a.unmatched_fp.size());
    return a;
}

}  // namespace vexil
