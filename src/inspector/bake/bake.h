// The bake: an annotated copy of a chip's model, <mpn>-vexil.glb, written
// beside it, carrying the chip pads where the footprint's rays meet the chip
// in the chosen orientation, the pin-1 marker with its confidence, and the
// footprint pads in the board's frame.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "inspector/bake/bake_locks.h"
#include "glb/scene.h"
#include "load/chip_dir.h"
#include "load/kicad_mod.h"
#include "util/error.h"
#include "util/rules.h"

namespace vexil {

struct BakeResult {
    std::filesystem::path output_path;
    size_t added_pad_count = 0;  // chip pad nodes
    size_t orient_idx = 0;
};

// The orientations tied for the most pads whose ray meets the chip, over all
// 24, ascending; empty when no orientation gets a single hit. The rays are
// cast where the inspector's manifest casts them under `rules`.
std::vector<size_t> tied_orientations(const GlbScene& scene, const std::vector<FpPad>& pads,
                                      Rules rules = Rules::Product);

// Projects the footprint onto the model turned into `orient_idx`, placed as
// the inspector's manifest places it under `rules`, finds the
// tied orientations, adds the chip pad, marker and footprint pad nodes to the
// model file's document and writes the result through a temporary file
// renamed over the output. The output file's lock in `locks` is held from
// reading the model to the rename. Errors: "orient_idx out of range: {}",
// "reading {}", the GLB container's messages, "GLB JSON not an object",
// "GLB JSON member `{}` is not an array", "writing {}"; on any error nothing
// is written. Under the product rules the chip pads sit at the contact
// under each pad of the placed model (ChipPadFrame::Turned); the reference
// rules keep the bake they always made.
Result<BakeResult> bake_annotated_glb(const ArtifactPaths& paths, const std::vector<FpPad>& pads,
                                      const GlbScene& scene, size_t orient_idx, BakeLocks& locks,
                                      Rules rules = Rules::Product);

// The inspector's bake action: reads the chip's inputs as every command does
// (lint/chip_inputs.h), bakes, and returns the response body
// {"output_filename":"<name>","added_pad_count":N,"orient_idx":N}.
Result<std::string> bake_handler(const std::filesystem::path& chip_dir, size_t orient_idx, BakeLocks& locks,
                                 Rules rules = Rules::Product);

// The response body for a bake result (the output's file name, "?" when it
// has none or it is not valid UTF-8).
std::string bake_response_body(const BakeResult& result);

}  // namespace vexil
