// The OpenCASCADE-backed reader inside the STEP module; the program reaches
// it through step_module.h, never by linking it.
#pragma once

#include <filesystem>

#include "mesh/mesh.h"
#include "step/step.h"
#include "util/error.h"

namespace vexil {

// What read_step_model promises, done in-process with the kernel.
Result<MeshModel> occt_read_step_model(const std::filesystem::path& path, const Tessellation& t);

}  // namespace vexil
