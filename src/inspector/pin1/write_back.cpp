/*
 * Records a vision outcome in a baked GLB. The first node named `vexil_pin1_marker` carries the
 * context in `extras.vexil`. Under the file's bake lock, the file is read and parsed once, and the
 * bake-time context is taken from that parse. The vision members are then applied, the GLB is
 * re-encoded with its payload, and the file is written back atomically. The context read before
 * the write is returned, so callers see the values the write replaced.
 */
#include "inspector/pin1/write_back.h"

#include <fmt/format.h>

#include "util/file.h"

namespace vexil {

namespace {

constexpr const char* kMarkerName = "vexil_pin1_marker";

// The index of the first node object named like the marker in `nodes`.
std::optional<size_t> marker_index(const GlbJson& nodes) {
    // Entries that are not objects are skipped, and with duplicate names the earliest node wins.
    for (size_t i = 0; i < nodes.size(); ++i) {
        const GlbJson& node = nodes[i];
        if (!node.is_object()) continue;
        auto name = node.find("name");
        if (name != node.end() && name->is_string() && name->get_ref<const std::string&>() == kMarkerName)
            return i;
    }
    return std::nullopt;
}

// Null when the document is not an object, has no `nodes` array, or has no marker. The pointer
// refers into `doc`.
const GlbJson* find_marker(const GlbJson& doc) {
    if (!doc.is_object()) return nullptr;
    auto nodes = doc.find("nodes");
    if (nodes == doc.end() || !nodes->is_array()) return nullptr;
    std::optional<size_t> at = marker_index(*nodes);
    return at ? &(*nodes)[*at] : nullptr;
}

// The non-negative integers of a JSON array, in order; anything else skipped.
std::vector<size_t> orientation_list(const GlbJson& value) {
    std::vector<size_t> out;
    if (!value.is_array()) return out;
    for (const GlbJson& v : value) {
        if (v.is_number_unsigned()) out.push_back(static_cast<size_t>(v.get<uint64_t>()));
        else if (v.is_number_integer() && v.get<int64_t>() >= 0) out.push_back(static_cast<size_t>(v.get<int64_t>()));
    }
    return out;
}

}  // namespace

std::optional<BakeTimePin1Meta> bake_time_meta(const GlbJson& doc) {
    const GlbJson* marker = find_marker(doc);
    if (!marker) return std::nullopt;
    auto extras = marker->find("extras");
    if (extras == marker->end() || !extras->is_object()) return std::nullopt;
    auto vexil = extras->find("vexil");
    if (vexil == extras->end()) return std::nullopt;
    BakeTimePin1Meta meta;
    // A `vexil` member that is present but not an object gives default metadata rather than
    // nothing. Fields of the wrong type likewise keep their defaults.
    if (!vexil->is_object()) return meta;
    if (auto it = vexil->find("confidence"); it != vexil->end() && it->is_string())
        meta.confidence = it->get<std::string>();
    if (auto it = vexil->find("rotational_symmetry_detected"); it != vexil->end() && it->is_boolean())
        meta.rotational_symmetry_detected = it->get<bool>();
    if (auto it = vexil->find("tied_orientations"); it != vexil->end())
        meta.tied_orientations = orientation_list(*it);
    return meta;
}

Status apply_vision_outcome(GlbJson& doc, const VisionAnswer& answer, const VisionVerdict& verdict,
                            std::string_view expected_quadrant) {
    // Every check comes before the first change, so a refused document is
    // left exactly as it was.
    auto nodes = doc.is_object() ? doc.find("nodes") : doc.end();
    if (!doc.is_object() || nodes == doc.end() || !nodes->is_array()) return fail("GLB has no nodes array");
    std::optional<size_t> at = marker_index(*nodes);
    if (!at) return fail("no vexil_pin1_marker node found in baked GLB");
    GlbJson* marker = &(*nodes)[*at];
    auto extras = marker->find("extras");
    if (extras == marker->end() || !extras->is_object()) return fail("pin1 marker missing extras");
    auto existing = extras->find("vexil");
    // A missing `vexil` is accepted: `operator[]` inserts it as null, and the next line turns it
    // into an object.
    if (existing != extras->end() && !existing->is_object()) return fail("vexil extras is not an object");

    GlbJson& vexil = (*extras)["vexil"];
    if (vexil.is_null()) vexil = GlbJson::object();
    vexil["vision_found"] = answer.found;
    vexil["vision_quadrant"] = answer.quadrant ? GlbJson(*answer.quadrant) : GlbJson(nullptr);
    vexil["vision_feature"] = answer.feature;
    vexil["vision_confidence_score"] = json_number(static_cast<double>(answer.confidence));
    vexil["vision_reasoning"] = answer.reasoning;
    vexil["expected_quadrant"] = std::string(expected_quadrant);
    vexil["matches_expected"] = verdict.matches_expected ? GlbJson(*verdict.matches_expected) : GlbJson(nullptr);
    // An inconclusive verdict leaves the bake-time `confidence` in place.
    if (verdict.final_confidence != "vision_inconclusive") vexil["confidence"] = verdict.final_confidence;
    vexil["vision_pass_ran"] = true;
    return {};
}

Result<std::optional<BakeTimePin1Meta>> record_vision_outcome(const std::filesystem::path& baked_glb,
                                                              const VisionAnswer& answer,
                                                              const VisionVerdict& verdict,
                                                              std::string_view expected_quadrant, BakeLocks& locks) {
    // The read of the bake-time context and the write-back use the same
    // bytes under the same lock as a bake of this file, so the context is the
    // one this write replaces and a concurrent bake cannot interleave.
    const std::unique_lock<std::mutex> held = locks.lock(baked_glb);
    Result<std::string> bytes = read_file(baked_glb, kMaxGlbBytes);
    if (!bytes) return fail_with(bytes.error(), fmt::format("reading baked GLB {}", baked_glb.string()));
    Result<ParsedGlb> glb = parse_glb(*bytes);
    if (!glb) return tl::unexpected(glb.error());
    // Taken before `apply_vision_outcome` changes `glb->doc`, so it holds the bake-time values. It
    // is nullopt when the bake left no `extras.vexil`, even though the write below still succeeds.
    std::optional<BakeTimePin1Meta> meta = bake_time_meta(glb->doc);

    if (Status st = apply_vision_outcome(glb->doc, answer, verdict, expected_quadrant); !st)
        return tl::unexpected(st.error());
    // The binary payload is passed through as it was parsed, so only the JSON chunk changes.
    Result<std::string> encoded = encode_glb(glb->doc, glb->payload);
    if (!encoded) return tl::unexpected(encoded.error());
    // Both failure paths above return before this write, so the file on disk is untouched on any
    // error.
    if (Status st = write_file_atomic(baked_glb, *encoded); !st)
        return fail_with(st.error(), fmt::format("writing {}", baked_glb.string()));
    return meta;
}

}  // namespace vexil
