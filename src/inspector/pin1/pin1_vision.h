// Pin-1 vision: for packages whose pads look the same after a turn, only the
// manufacturer's mark on the body (dot, notch, chamfer, print) tells where
// pin 1 is. The inspector posts a top-down render; we store it, ask a vision
// model through the `claude` program where the mark is, compare its answer
// with the quadrant the footprint's pad 1 lies in, and write the outcome into
// the baked model's `vexil_pin1_marker` node so that downstream tools see it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "inspector/bake/bake_locks.h"
#include "load/chip_dir.h"
#include "util/error.h"

namespace vexil {

// How long the model program may run before it is killed. The program sets no
// limit of its own; a hung one must not hold a server thread forever.
inline constexpr std::chrono::seconds kClaudeTimeout{300};

// The model's answer, each item defaulted when missing or mistyped.
struct VisionAnswer {
    bool found = false;
    std::optional<std::string> quadrant;
    std::string feature = "none";
    float confidence = 0.0f;
    std::string reasoning;
};

// The pin-1 context a bake left on the marker node.
struct BakeTimePin1Meta {
    std::optional<std::string> confidence;  // "high", "ambiguous", "assumed", or a later verdict
    bool rotational_symmetry_detected = false;
    std::vector<size_t> tied_orientations;
};

struct VisionResult {
    bool found = false;
    std::optional<std::string> vision_quadrant;
    std::string vision_feature;
    float vision_confidence = 0.0f;
    std::string vision_reasoning;
    std::optional<bool> matches_expected;
    std::string final_confidence;  // "verified", "conflict" or "vision_inconclusive"
    std::optional<std::string> bake_time_confidence;
    bool rotational_symmetry_detected = false;
    std::vector<size_t> tied_orientations;
    std::string raw_output;  // the model program's standard output; not serialised
};

// The response body: ten members, sorted by key; the confidence is the
// single-precision value widened to double (0.87f gives 0.8700000047683716),
// null when not finite.
nlohmann::json to_json(const VisionResult& result);

// The verdict of an answer against the expected quadrant (ASCII case ignored).
struct VisionVerdict {
    std::string final_confidence;
    std::optional<bool> matches_expected;
};
VisionVerdict vision_verdict(const VisionAnswer& answer, std::string_view expected_quadrant);

// True for "NW", "NE", "SW", "SE" in any letter case.
bool is_quadrant(std::string_view text);

// The argument vector given to `claude` (the 14 arguments after its name).
std::vector<std::string> claude_arguments(std::string_view expected_quadrant, const std::filesystem::path& image_path);

// The answer schema as compact JSON text with sorted keys.
std::string answer_schema_text();

// The answer inside the program's standard output (the envelope): its
// `structured_output` object, else the JSON held in its `result` string
// (code fences stripped when needed). Errors: "parsing claude CLI envelope:
// {}", "claude response has neither structured_output nor .result",
// "structured_output present but not an object: {}", "parsing inner JSON from
// result: {}".
Result<VisionAnswer> parse_claude_output(std::string_view stdout_text);

// The marker's bake-time context in the baked GLB; nothing when the file is
// missing, is no GLB, or has no marker with `extras.vexil`. Never fails.
std::optional<BakeTimePin1Meta> read_bake_time_pin1_meta(const ArtifactPaths& paths);

// Checks and stores the image as the chip's pin1_image, runs `claude` on it
// (found on the search path, bounded by `timeout`), decides the verdict and
// writes it into the baked GLB's marker, holding the baked file's lock in
// `locks` (the one bakes take) from reading the file to replacing it; the
// file is replaced through a temporary file and a rename. Errors, besides
// those of parse_claude_output: "expected_quadrant must be one of NW, NE, SW,
// SE", "PNG body too small ({} bytes)", "body is not a PNG (bad magic)",
// "writing {}", "spawning claude CLI", "claude CLI timed out after {} s",
// "claude CLI failed (status={}): {}", "reading baked GLB {}", the GLB
// container's messages, "GLB has no nodes array", "no vexil_pin1_marker node
// found in baked GLB", "pin1 marker missing extras", "vexil extras is not an
// object". The quadrant and the image are checked before anything is written
// or run.
Result<VisionResult> validate_pin1(const ArtifactPaths& paths, std::string_view image, std::string_view expected_quadrant, BakeLocks& locks,
                                   std::chrono::seconds timeout = kClaudeTimeout);

}  // namespace vexil
