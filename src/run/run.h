// The chip run: try the orientations in order, detect, align, assign, score,
// keep the best, stop at the first Pass.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "assign/assign.h"
#include "detect/contact_types.h"
#include "glb/scene.h"
#include "load/kicad_mod.h"
#include "orient/orient.h"
#include "util/rules.h"
#include "verdict/verdict.h"

namespace vexil {

struct AttemptScore {
    size_t orientation_idx = 0;
    size_t inside_pass_count = 0;
    size_t detected_count = 0;
    Verdict verdict = Verdict::Unmatched;
};

// One pose the run tried: its boxes as placed on the footprint (model frame)
// and their pairing with the pads, judged as the chosen pose is.
struct TriedPose {
    std::vector<DetectedBbox> boxes;
    AttemptResult attempt;
};

// Whether the run keeps every pose it tried (for the inspector, which shows
// them) or only the chosen one.
enum class KeepTried { No, Yes };

struct RunOutput {
    // The chosen attempt: its pairing, counts and verdict, every footprint
    // pad reported (under the product rules with its contact site's result).
    AttemptResult attempt;
    // The chosen attempt's boxes, moved onto the footprint in the model's
    // frame (the oriented scene's axes, shifted by centroid_offset_mm).
    std::vector<DetectedBbox> detected;
    std::vector<AttemptScore> all_attempts;
    std::array<double, 2> centroid_offset_mm{0, 0};  // model frame; 0 under the product rules
    R3 rotation;
    // With KeepTried::Yes, every pose tried, in the order tried.
    std::vector<TriedPose> tried;
};

// `pads` in KiCad's frame; they are compared with the model in the model's
// frame (see load/model_frame.h). Fails only when an assignment would exceed
// kAssignMemoryBudget.
//
// Under the product rules `pads` are the footprint's contact pads
// (contact_pads) and `params` come from product_detection_params of their
// sites (lint_input gives both); the run matches boxes to contact sites,
// places the model where KiCad does, prefers the upright pose, and reports
// every pad with its site's result (see run.cpp). Keeping the tried poses
// changes nothing the run decides.
Result<RunOutput> run_chip(const GlbScene& scene, const std::vector<FpPad>& pads,
                           const DetectionParams& params, const AssignWeights& weights,
                           const VerdictTolerances& tol, Rules rules = Rules::Spec,
                           KeepTried keep = KeepTried::No);

// What a run under `rules` judges: the pads (all of them, or the contact
// pads) and the detection parameters.
struct LintInput {
    std::vector<FpPad> pads;  // KiCad frame
    DetectionParams params;
    size_t contacts = 0;  // contacts the detection looks for: pads, or contact sites
    std::vector<size_t> footprint_idx;  // each judged pad's index in the footprint
};
LintInput lint_input(const std::vector<FpPad>& footprint_pads, Rules rules);

// The detection parameters of one pose: under the product rules an upright
// pose looks for contacts at the board plane (ContactPlane::Board).
DetectionParams pose_params(const DetectionParams& params, const R3& rotation, Rules rules);

// A turned pose replaces the upright one under the product rules only when
// it passes outright and the upright pose leaves at least this share of the
// contact sites (and at least one) outside.
inline constexpr double kTurnMarginShare = 0.25;

// Two turned poses that both pass are told apart by their residuals summed
// over the pads, when they differ by more than this per pad (mm).
inline constexpr double kResidualTieMm = 0.01;

}  // namespace vexil
