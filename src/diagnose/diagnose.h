// Verdict explanation: what a chip's run found wrong, in words a library
// engineer can act on.
//
// The run already knows which orientation it chose, which pads passed and
// which boxes it found. What it does not say is why a pad failed. The answer
// comes from the pad's vertical ray, cast into the chosen orientation where
// the run placed the footprint: whether it meets the model at all, at which
// height, and whether what it meets at the contact plane is body or contact
// material. Gathering that costs one scene rotation, one band search and a
// few rays per pad; the rules that turn it into findings are pure functions
// of the gathered evidence.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/contact_types.h"
#include "glb/scene.h"
#include "load/kicad_mod.h"
#include "orient/orient.h"
#include "run/run.h"
#include "util/error.h"
#include "util/file.h"

namespace vexil {

// What one vertical ray met: its lowest hit, and its lowest hit inside the
// contact plane (the run's contact bands), each with the material's name and
// whether it is body material. Body material is what the run's slab
// classification calls body and, when the model has dark materials at all,
// is also dark: the slab test alone calls a chip capacitor's end caps body,
// since they cover more than a third of its underside. Heights are above the
// oriented model's lowest point.
struct RayEvidence {
    size_t n_hits = 0;
    std::optional<double> bottom_height_mm;
    std::string bottom_material;
    bool bottom_is_body = false;
    std::optional<double> plane_height_mm;  // lowest hit within the contact plane
    std::string plane_material;
    bool plane_is_body = false;
};

// One footprint pad in the chosen attempt.
struct PadEvidence {
    size_t pad_idx = 0;
    std::string pad_id;
    bool inside_pass = false;
    std::array<double, 2> centre_mm{0, 0};    // KiCad frame
    std::array<double, 2> pad_size_mm{0, 0};  // extent along the footprint's X and Y
    std::optional<size_t> box_idx;            // the matched box
    std::optional<double> residual_mm;
    std::array<double, 2> box_size_mm{0, 0};    // when matched
    std::array<double, 2> box_centre_mm{0, 0};  // when matched, KiCad frame
    bool box_covers_other_pad = false;          // the matched box spans another pad's centre
    RayEvidence centre_ray;
    // Rays across the pad's area (its centre included) that meet contact
    // material within the contact plane.
    size_t contact_rays = 0;
    size_t rays_cast = 0;
    std::string contact_material;  // of the first such ray
    std::optional<double> contact_height_mm;
};

// A detected box no pad took.
struct BoxEvidence {
    size_t box_idx = 0;
    std::array<double, 2> centre_mm{0, 0};  // KiCad frame
    std::array<double, 2> size_mm{0, 0};
    std::string band;      // "Single", "Lower", "Upper"
    std::string material;  // what the ray at its centre meets lowest; "" when nothing
};

struct Evidence {
    size_t orientation_idx = 0;
    R3 rotation;
    Verdict verdict = Verdict::Unmatched;
    size_t inside_pass_count = 0;
    size_t pad_count = 0;
    size_t box_count = 0;
    double model_height_mm = 0;                   // oriented
    std::vector<std::array<double, 2>> planes_mm;  // contact bands, heights above the bottom
    std::vector<std::string> body_materials;       // names, the run's slab classification
    // True when the pads were judged in the model's own pose (orientation 0,
    // its origin on the footprint's, no box matched) because the run's turn
    // is unsettled: turned, failing, with under half the pads inside.
    bool own_pose = false;
    std::vector<PadEvidence> pads;                 // footprint order
    std::vector<BoxEvidence> extra_boxes;
};

// Collects the evidence for the run's chosen attempt. `pads` in KiCad's frame,
// `params` as the run used them.
Evidence gather_evidence(const GlbScene& scene, const std::vector<FpPad>& pads, const RunOutput& run,
                         const DetectionParams& params);

enum class FindingKind { ContactMissing, ContactUnseen, NothingBelow, Misplaced, ExtraContact, Turned };

// "contact_missing", "contact_unseen", "nothing_below", "misplaced",
// "extra_contact", "turned".
const char* finding_kind_name(FindingKind kind);

// One number behind a finding, under its JSON key.
struct FindingNumber {
    std::string key;
    double value = 0;
};

// One text behind a finding (material names, labels), under its JSON key.
struct FindingText {
    std::string key;
    std::string value;
};

// One pad's or box's figures within a finding.
struct FindingItem {
    std::string id;  // pad id, or "box <n>"
    std::vector<FindingNumber> numbers;
    std::vector<FindingText> texts;
};

struct Finding {
    FindingKind kind = FindingKind::ContactMissing;
    std::vector<std::string> pads;  // footprint pad ids, footprint order
    std::string detail;             // one sentence
    std::string headline;           // the printed line, pads compacted
    std::vector<FindingNumber> numbers;
    std::vector<FindingText> texts;
    std::vector<FindingItem> items;
    std::optional<R3> matrix;  // turned: the orientation's rotation
};

struct Diagnosis {
    std::string mpn;
    Verdict verdict = Verdict::Unmatched;
    size_t orientation_idx = 0;
    std::string summary;  // one sentence
    std::vector<Finding> findings;
};

// The rules (classify.cpp). `current_rotate_deg` is the footprint's model
// clause rotation when the footprint has one; with it, a turned finding names
// the rotate that places the model as the footprint expects.
Diagnosis diagnose(const std::string& mpn, const Evidence& evidence,
                   const std::optional<std::array<double, 3>>& current_rotate_deg);

// The footprint's model clause rotation, when its text has a model clause.
std::optional<std::array<double, 3>> footprint_model_rotate(const std::filesystem::path& kicad_mod);

// The KiCad `(rotate (xyz x y z))` whose placement turns the model as
// `rotation` does, with angles in {0, 90, 180, -90}; the one with the fewest
// non-zero angles. Nothing when the rotation is not a quarter-turn rotation.
std::optional<std::array<double, 3>> kicad_rotate_for(const R3& rotation);

// Pad ids compacted: runs of consecutive numbers in one row ("C3–C8", "1–4")
// join into ranges; at most `limit` entries, then "…".
std::string compact_pad_list(const std::vector<std::string>& ids, size_t limit = 12);

// The indented lines printed under a chip's summary or sweep row.
std::string explain_lines(const Diagnosis& d);

// vexil-diagnosis.json, pretty-printed.
std::string diagnosis_json(const Diagnosis& d);
Status write_diagnosis_json(const std::filesystem::path& path, const Diagnosis& d,
                            Durability durability = Durability::Flushed);

// vexil-diagnosis.svg (picture.cpp): the model seen from below in the pose
// the evidence judged it in (the run's turn and placement, or the model's own
// pose when the evidence says so), drawn in the footprint's KiCad frame in
// its materials' colours, lighter the lower; the pads outlined green
// (inside) or red; the run's boxes dashed blue; a title with `mpn`, the
// verdict, the inside count and the orientation. Texts from files are
// escaped; non-finite coordinates are left out; an empty scene still gives a
// valid picture. At most 20,000 shapes, whatever the model's size.
std::string diagnosis_svg(const GlbScene& scene, const Evidence& evidence, const RunOutput& run,
                          std::string_view mpn);

}  // namespace vexil
