#include "inspector/bake/bake.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "inspector/bake/fp_pad_nodes.h"
#include "glb/glb_container.h"
#include "inspector/bake/pad_nodes.h"
#include "detect/detect.h"
#include "lint/chip_inputs.h"
#include "orient/orient.h"
#include "raycast/raycast.h"
#include "util/file.h"

namespace vexil {

namespace {

constexpr size_t kOrientations = 24;

// The footprint projected onto the model turned by `rotation`, placed as
// the inspector's manifest places it under `rules`, so that a bake shows what
// the page showed: under the product rules at the pads' own centres (the run
// leaves the model where KiCad puts it), under the reference rules moved by
// the ray offset. The turned model goes into `oriented`, whose buffers the
// caller may reuse across orientations; nothing here reads the body guess.
std::vector<PadProjection> project_oriented(const GlbScene& scene, const std::vector<FpPad>& pads,
                                            const R3& rotation, const std::array<double, 2>& centroid, Rules rules,
                                            OrientedScene& oriented) {
    oriented = rotate_scene(scene.tris, scene.materials, rotation, BodyGuess::WhenReported, std::move(oriented));
    const std::array<double, 2> offset =
        rules == Rules::Product ? std::array<double, 2>{0, 0} : ray_offset_mm(oriented, centroid);
    return project_pads(oriented.tris, pads, offset[0], offset[1]);
}

// The orientations hitting the most pads, when any hits; every turn of the
// model goes through `oriented`.
std::vector<size_t> tied_in(const GlbScene& scene, const std::vector<FpPad>& pads, Rules rules,
                            OrientedScene& oriented) {
    // A pad layout that looks the same after a turn hits the chip equally
    // often in each of the turns; that tie is what makes pin 1 ambiguous.
    const std::vector<R3> rotations = all_24();
    const std::array<double, 2> centroid = fp_centroid(pads);
    std::vector<size_t> counts;
    for (const R3& r : rotations)
        counts.push_back(score_projection(project_oriented(scene, pads, r, centroid, rules, oriented)).n_pads_with_hit);
    const size_t best = *std::max_element(counts.begin(), counts.end());
    std::vector<size_t> tied;
    if (best == 0) return tied;
    for (size_t o = 0; o < counts.size(); ++o)
        if (counts[o] == best) tied.push_back(o);
    return tied;
}

}  // namespace

std::vector<size_t> tied_orientations(const GlbScene& scene, const std::vector<FpPad>& pads, Rules rules) {
    OrientedScene oriented;
    return tied_in(scene, pads, rules, oriented);
}

Result<BakeResult> bake_annotated_glb(const ArtifactPaths& paths, const std::vector<FpPad>& pads,
                                      const GlbScene& scene, size_t orient_idx, BakeLocks& locks, Rules rules) {
    const std::vector<R3> rotations = all_24();
    if (orient_idx >= kOrientations) return fail(fmt::format("orient_idx out of range: {}", orient_idx));
    const R3& rotation = rotations[orient_idx];
    OrientedScene oriented;
    const std::vector<PadProjection> projections =
        project_oriented(scene, pads, rotation, fp_centroid(pads), rules, oriented);
    const std::vector<size_t> tied = tied_in(scene, pads, rules, oriented);

    const std::filesystem::path& out_path = paths.baked_glb;
    const std::unique_lock<std::mutex> held = locks.lock(out_path);

    Result<std::string> bytes = read_file(paths.glb, kMaxGlbBytes);
    if (!bytes) return fail_with(bytes.error(), fmt::format("reading {}", paths.glb.string()));
    Result<ParsedGlb> glb = parse_glb(*bytes);
    if (!glb) return tl::unexpected(glb.error());
    std::string payload = glb->payload.value_or(std::string());

    Result<size_t> added = add_pad_nodes(glb->doc, payload, pads, projections, orient_idx, rotation, tied,
                                            rules == Rules::Product ? ChipPadFrame::Turned : ChipPadFrame::Model);
    if (!added) return tl::unexpected(added.error());
    if (Result<size_t> fp = add_fp_pad_nodes(glb->doc, payload, pads, orient_idx); !fp)
        return tl::unexpected(fp.error());

    const std::optional<std::string> bin = payload.empty() ? std::nullopt : std::optional<std::string>(payload);
    Result<std::string> encoded = encode_glb(glb->doc, bin);
    if (!encoded) return tl::unexpected(encoded.error());
    // Through a temporary file and a rename: a reader (the page's viewer, a
    // downstream tool) never sees half a model, and a failed write leaves the
    // previous bake in place.
    if (Status st = write_file_atomic(out_path, *encoded); !st)
        return fail_with(st.error(), fmt::format("writing {}", out_path.string()));
    return BakeResult{out_path, *added, orient_idx};
}

std::string bake_response_body(const BakeResult& result) {
    const std::string raw = result.output_path.filename().string();
    const std::string name = raw.empty() || !is_valid_utf8(raw) ? std::string(1, '?') : raw;
    return fmt::format(R"({{"output_filename":{},"added_pad_count":{},"orient_idx":{}}})",
                       nlohmann::json(name).dump(), result.added_pad_count, result.orient_idx);
}

Result<std::string> bake_handler(const std::filesystem::path& chip_dir, size_t orient_idx, BakeLocks& locks,
                                 Rules rules) {
    Result<ChipInputs> in = load_chip_inputs(chip_dir);
    if (!in) return tl::unexpected(in.error());
    Result<BakeResult> baked = bake_annotated_glb(in->paths, in->pads, in->scene, orient_idx, locks, rules);
    if (!baked) return tl::unexpected(baked.error());
    return bake_response_body(*baked);
}

}  // namespace vexil
