/*
 * Gathers what a chip directory holds for linting: artifact_paths gives the expected file paths,
 * the footprint and then the GLB must exist before anything is read, and then info.json, the pads
 * and the scene load in that order, with the first read error returned as it is.
 */
#include "main/chip_inputs.h"

#include <fmt/format.h>

#include "util/file.h"

namespace vexil {

Result<ChipInputs> load_chip_inputs(const std::filesystem::path& chip_dir) {
    ChipInputs in;
    in.paths = artifact_paths(chip_dir);
    if (!path_exists(in.paths.kicad_mod))
        return fail(fmt::format("missing footprint: {}", in.paths.kicad_mod.string()));
    if (!path_exists(in.paths.glb)) return fail(fmt::format("missing GLB: {}", in.paths.glb.string()));
    if (auto info = load_info(chip_dir)) in.info = std::move(*info);
    auto pads = load_kicad_mod(in.paths.kicad_mod);
    if (!pads) return tl::unexpected(pads.error());
    in.pads = std::move(*pads);
    auto scene = load(in.paths.glb);
    if (!scene) return tl::unexpected(scene.error());
    in.scene = std::move(*scene);
    return in;
}

}  // namespace vexil
