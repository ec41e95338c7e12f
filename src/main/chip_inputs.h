// The inputs `run` and `inspect` load from a chip directory, with the checks
// and error messages both share.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "glb/scene.h"
#include "load/chip_dir.h"
#include "load/kicad_mod.h"
#include "util/error.h"

namespace vexil {

struct ChipInputs {
    ArtifactPaths paths;
    std::optional<LoadedInfo> info;  // a missing or malformed info.json is just absent
    std::vector<FpPad> pads;
    GlbScene scene;
};

// Checks that footprint and model exist (footprint first: "missing footprint:
// {}", then "missing GLB: {}"), then reads info.json, the footprint and the
// model; footprint and model errors come back unchanged.
Result<ChipInputs> load_chip_inputs(const std::filesystem::path& chip_dir);

}  // namespace vexil
