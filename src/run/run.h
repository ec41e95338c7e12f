// The chip run: try the orientations in order, detect, align, assign, score,
// keep the best, stop at the first Pass.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "assign/assign.h"
#include "detect/detect.h"
#include "glb/scene.h"
#include "load/kicad_mod.h"
#include "orient/orient.h"
#include "verdict/verdict.h"

namespace vexil {

struct AttemptScore {
    size_t orientation_idx = 0;
    size_t inside_pass_count = 0;
    size_t detected_count = 0;
    Verdict verdict = Verdict::Unmatched;
};

struct RunOutput {
    std::vector<size_t> unmatched_detected;
    std::vector<size_t> unmatched_fp;
    std::vector<PadResult> pad_results;
    size_t orientation_idx = 0;
    size_t matched_count = 0;
    size_t inside_pass_count = 0;
    Verdict verdict = Verdict::Unmatched;
    // The chosen attempt's boxes, moved onto the footprint in the model's
    // frame (the oriented scene's axes, shifted by centroid_offset_mm).
    std::vector<DetectedBbox> detected;
    std::vector<AttemptScore> all_attempts;
    std::array<double, 2> centroid_offset_mm{0, 0};  // model frame
    R3 rotation;
};

// `pads` in KiCad's frame; they are compared with the model in the model's
// frame (see load/model_frame.h).
RunOutput run_chip(const GlbScene& scene, const std::vector<FpPad>& pads,
                   const DetectionParams& params, const AssignWeights& weights,
                   const VerdictTolerances& tol);

}  // namespace vexil
