// Turning a chip's source model (STEP, or KiCad's VRML) into the `<mpn>.glb`
// the linter reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "mesh/mesh.h"
#include "step/step.h"
#include "util/error.h"

namespace vexil {

// Reads a model file by its extension: .step/.stp (any case) through the STEP
// reader, .wrl through the VRML reader. Errors: "unsupported model file {}"
// and the readers' own.
Result<MeshModel> read_model_file(const std::filesystem::path& path, const Tessellation& t = {});

// Writes `model` to `glb` through a temporary file and a rename. An existing
// file (or link) at `glb` is kept unless `force`: "{glb} already exists (use
// --force to replace it)". Errors: "encoding {glb}", "writing {glb}".
Status write_model_glb(const std::filesystem::path& glb, const MeshModel& model, const std::string& name,
                       bool force);

struct Converted {
    std::filesystem::path glb;
    uint64_t triangles = 0;
    size_t materials = 0;
};

// `<chip_dir>/<mpn>.step` to `<chip_dir>/<mpn>.glb`. The existing-GLB check
// comes before the (slow) STEP read, so a refusal is immediate.
Result<Converted> convert_chip_dir(const std::filesystem::path& chip_dir, bool force);

}  // namespace vexil
