// A chip directory's inputs, read once for every command that needs them:
// the lint (run, sweep), the inspector's manifest and its bake.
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

// Which reading step failed. The commands word a failure differently (an
// error chain for run and inspect, a one-line note in a sweep's row), so the
// step travels with the error.
enum class InputStep { FootprintMissing, ModelMissing, Footprint, Model };

struct InputFailure {
    InputStep step;
    Error error;
};

// Reads info.json (errors dropped), checks that footprint and model exist
// (footprint first: "missing footprint: {}", then "missing GLB: {}"), then
// reads the footprint and the model, whose errors come back unchanged.
// Whatever was read before a failure stays in `in`: a sweep row still counts
// the pads of a chip whose model is unreadable.
std::optional<InputFailure> read_chip_inputs(const std::filesystem::path& chip_dir, ChipInputs& in);

// read_chip_inputs for callers that need all of it or nothing.
Result<ChipInputs> load_chip_inputs(const std::filesystem::path& chip_dir);

}  // namespace vexil
