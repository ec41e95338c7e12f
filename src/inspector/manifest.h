// The inspector manifest: everything the inspector page shows, computed once
// by `inspect`: the footprint pads, their projection onto the mesh in each of
// the 24 orientations, the orientation that shows the chip's bottom face, and
// where the inputs came from.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "load/chip_dir.h"
#include "load/kicad_mod.h"
#include "glb/scene.h"
#include "orient/orient.h"
#include "raycast/raycast.h"
#include "run/run.h"
#include "util/error.h"

namespace vexil {

struct PadProjectionJson {
    size_t fp_pad_idx = 0;
    std::string fp_pad_id;
    double x_mm = 0, y_mm = 0;  // the pad centre, KiCad frame, without the offset
    size_t n_hits = 0;
    std::optional<float> top_hit_z;
    std::optional<float> bottom_hit_z;
};

// A judged pad's result in one pose the run tried: the box paired with it
// (an index into the pose's boxes) and whether that box lies inside.
struct PadPairing {
    size_t fp_pad_idx = 0;  // into the manifest's fp_pads
    std::string fp_pad_id;
    std::optional<size_t> box_idx;
    std::optional<double> residual_mm;
    bool inside = false;
};

// One pose as the run judged it. The boxes are placed as the run placed
// them, in the frame of the pose's rays (model frame, turned).
struct PoseRun {
    Verdict verdict = Verdict::Unmatched;
    size_t inside_pass_count = 0;
    size_t matched_count = 0;
    std::vector<DetectedBbox> boxes;
    std::vector<PadPairing> pairing;  // in the report's pad order
};

struct OrientationAttempt {
    size_t orient_idx = 0;
    std::string label;
    R3 matrix3x3;
    Vec3f aabb_min{};
    Vec3f aabb_max{};
    ProjectionScore score;
    std::vector<PadProjectionJson> pad_results;
    // Model frame: a pad's ray is cast at its model-frame centre (x, -y)
    // minus this offset.
    std::array<double, 2> ray_offset_mm{0, 0};
    // With the run's decision: the pose as the run judged it, when it tried it.
    std::optional<PoseRun> run;
};

struct Conclusion {
    size_t best_orient_idx = 0;
    double best_coverage = 0;
    std::optional<float> best_z_stddev;
    std::string verdict;      // ORIENT_FOUND, ORIENT_LIKELY, ORIENT_UNCERTAIN
    std::string explanation;
    // With the run's decision: the pose the rays alone favour, and a note in
    // words when that is not the run's.
    std::optional<size_t> ray_best_orient_idx;
    std::optional<std::string> note;
};

// The run's overall decision.
struct RunSummary {
    Rules rules = Rules::Product;
    Verdict verdict = Verdict::Unmatched;
    size_t orient_idx = 0;
    size_t inside_pass_count = 0;
    size_t matched_count = 0;
    size_t fp_pad_count = 0;  // pads judged
    size_t detected_count = 0;
};

struct ProvenanceRecord {
    std::string name;
    std::string source;
    std::optional<std::string> detail;
};

struct InspectorManifest {
    std::string mpn;
    std::string glb_url;
    std::string kicad_mod_url;
    std::optional<std::string> datasheet_pdf_url;
    std::optional<std::string> datasheet_meta_url;
    std::optional<InfoJson> info;
    std::vector<FpPad> fp_pads;                  // KiCad frame
    std::array<double, 2> fp_centroid_mm{0, 0};  // KiCad frame
    std::vector<OrientationAttempt> orientations;
    std::optional<RunSummary> run;  // with the run's decision
    Conclusion conclusion;
    ProvenanceRecord fp_provenance;
    ProvenanceRecord glb_provenance;
    ProvenanceRecord datasheet_provenance;
};

// "identity (Z-up natural)", "rotate 90° about Z", ..., "alt down-axis #23".
std::string orientation_label(size_t idx);

// The conclusion over the 24 attempts: largest 100*coverage - sigma (99 when
// absent), lowest index on ties.
Conclusion conclude(const std::vector<OrientationAttempt>& orientations);

// The conclusion on the run's orientation `run_orient`: its ray evidence
// told in the same words, the orientation the rays alone favour, and a note
// when they favour another one.
Conclusion conclude_on_run(const std::vector<OrientationAttempt>& orientations, size_t run_orient);

// The decision of a run under the product rules, which place the model where
// KiCad does, for a manifest: its output, with every pose tried
// (KeepTried::Yes), and for each pad it judged that pad's index in the
// footprint (LintInput::footprint_idx).
struct ManifestRun {
    const RunOutput* output = nullptr;
    std::vector<size_t> judged_pad_idx;
};

// The three provenance records.
ProvenanceRecord fp_provenance(const ArtifactPaths& paths, const std::optional<Provenance>& prov);
ProvenanceRecord glb_provenance(const ArtifactPaths& paths);
ProvenanceRecord datasheet_provenance(const ArtifactPaths& paths, const std::optional<Provenance>& prov);

// Models of at least this many triangles are cast on several threads.
inline constexpr size_t kSpreadTriangles = 32768;

// The manifest holds every pad once in fp_pads and once per orientation in
// pad_results, so it grows by some 4.7 KB a pad: a footprint of a million
// pads would make a 4.7 GB text, more memory than the run of the same chip
// takes and more than the inspector ever serves (kMaxManifestBytes). The
// least bytes one pad takes in each place, whatever its values:
inline constexpr uint64_t kManifestOrientations = 24;
inline constexpr uint64_t kFpPadJsonFloorBytes = 130;
inline constexpr uint64_t kPadResultJsonFloorBytes = 190;

// The least size of the manifest of `pad_count` pads (saturating).
uint64_t manifest_bytes_floor(size_t pad_count);

// Fails, naming the pad count and the bytes, when the manifest of
// `pad_count` pads would be larger than kMaxManifestBytes; `inspect` asks
// before it builds one, so a huge footprint costs an error, not the memory.
Status check_manifest_budget(size_t pad_count);

// The 24 orientations are tried on up to `jobs` threads (for a model of
// kSpreadTriangles or more); the manifest is the same whatever the number.
// With the run's decision every orientation's rays are cast where the run
// places the footprint, the poses it tried carry their boxes and pairing,
// and the conclusion is the run's orientation; without it each orientation
// is placed by its ray offset (ray_offset_mm) and the rays decide.
InspectorManifest build_manifest(const ArtifactPaths& paths, const std::optional<LoadedInfo>& info,
                                 const std::vector<FpPad>& pads, const GlbScene& scene, unsigned jobs = 1,
                                 const ManifestRun* run = nullptr);

std::string manifest_json(const InspectorManifest& manifest);

Status write_manifest(const std::filesystem::path& path, const InspectorManifest& manifest);

}  // namespace vexil
