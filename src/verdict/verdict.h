// Scoring one orientation attempt: inside tests per matched pad, unmatched
// lists, and the verdict.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "assign/assign.h"
#include "detect/contact_types.h"
#include "load/kicad_mod.h"

namespace vexil {

enum class Verdict { Pass, Warn, Refuse, Unmatched };

// "Pass", "Warn", "Refuse", "Unmatched".
const char* verdict_name(Verdict v);
// "pass", "warn", "refuse", "unmatched".
const char* verdict_json(Verdict v);
// "PASS", "WARN", "REFUSE", "UNMATCHED": the label of a sweep row and of the
// coverage page.
const char* verdict_label(Verdict v);

struct VerdictTolerances {
    double smd_tol_frac = 0.2;
    double drill_tol_mm = 0.3;
    // 0: an SMD pad's box must lie wholly on the grown pad. Above 0 (the
    // product rules): its centre must, and at least this share of its area
    // must lie on the pad itself.
    // A gull-wing or header leg runs on under the body past its pad's inner
    // end, and a tab past the pad's edge; the part on the pad is the joint.
    double smd_inside_share = 0;
};

// The share the product rules ask of an SMD contact's area on its pad.
inline constexpr double kSmdInsideShare = 0.5;

struct PadResult {
    std::optional<size_t> detected_idx;
    std::optional<double> residual_mm;
    std::string fp_pad_id;
    size_t fp_pad_idx = 0;
    bool inside_pass = false;
    PadKind fp_pad_kind = PadKind::Smd;
};

struct AttemptResult {
    std::vector<size_t> unmatched_detected;
    std::vector<size_t> unmatched_fp;
    std::vector<PadResult> pad_results;
    size_t orientation_idx = 0;
    size_t matched_count = 0;
    size_t inside_pass_count = 0;
    Verdict verdict = Verdict::Unmatched;
};

AttemptResult build_attempt(size_t orientation_idx, const std::vector<DetectedBbox>& boxes,
                            const std::vector<FpPad>& pads, const VerdictTolerances& tol,
                            const Assignment& assignment);

// The verdict of an attempt: all `pads` inside is a Pass; up to two failing
// with fewer than three left without any box a Warn; worse a Refuse; no
// boxes at all Unmatched.
Verdict decide_verdict(size_t pads, size_t boxes, size_t inside, size_t unmatched_pads);

// Whether some box passes the inside test against some pad, pairing aside.
// When none does, every assignment of these boxes scores no pad inside.
bool any_pair_inside(const std::vector<DetectedBbox>& boxes, const std::vector<FpPad>& pads,
                     const VerdictTolerances& tol);

// The verdict of an attempt with `boxes` boxes that puts none of `pads` pads
// inside, when the pairing cannot change it; nothing when it can (with one or
// two pads, how many are left without a box decides between Warn and Refuse).
std::optional<Verdict> verdict_with_none_inside(size_t pads, size_t boxes);

}  // namespace vexil
