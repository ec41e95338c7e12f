/*
 * Reads a chip directory's footprint and GLB model into ChipInputs, stopping at the first failed
 * step. read_chip_inputs fills the caller's struct as it goes, and load_chip_inputs wraps it for
 * callers wanting all or nothing.
 */
#include "lint/chip_inputs.h"

#include <fmt/format.h>

#include "util/file.h"

namespace vexil {

std::optional<InputFailure> read_chip_inputs(const std::filesystem::path& chip_dir, ChipInputs& in) {
    in.paths = artifact_paths(chip_dir);
    if (auto info = load_info(chip_dir)) in.info = std::move(*info);
    // Both files are checked for existence before either is parsed, so a missing GLB is reported
    // ahead of a malformed footprint.
    if (!path_exists(in.paths.kicad_mod))
        return InputFailure{InputStep::FootprintMissing,
                            Error{{fmt::format("missing footprint: {}", in.paths.kicad_mod.string())}}};
    if (!path_exists(in.paths.glb))
        return InputFailure{InputStep::ModelMissing, Error{{fmt::format("missing GLB: {}", in.paths.glb.string())}}};
    auto pads = load_kicad_mod(in.paths.kicad_mod);
    if (!pads) return InputFailure{InputStep::Footprint, std::move(pads.error())};
    in.pads = std::move(*pads);
    auto scene = load(in.paths.glb);
    if (!scene) return InputFailure{InputStep::Model, std::move(scene.error())};
    in.scene = std::move(*scene);
    return std::nullopt;
}

Result<ChipInputs> load_chip_inputs(const std::filesystem::path& chip_dir) {
    ChipInputs in;
    // Only the error is passed on; the failed step and whatever `in` partly holds are dropped.
    if (std::optional<InputFailure> failed = read_chip_inputs(chip_dir, in)) return tl::unexpected(failed->error);
    return in;
}

}  // namespace vexil
