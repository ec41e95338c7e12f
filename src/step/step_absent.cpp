// The STEP reader of builds made without OpenCASCADE (the fuzz build): every
// read fails with a plain explanation instead of a missing symbol.
#include "step/step.h"

namespace vexil {

bool step_reader_available() { return false; }

Result<MeshModel> read_step_model(const std::filesystem::path& path, const Tessellation&) {
    return fail("reading STEP " + path.string(), "this vexil was built without OpenCASCADE");
}

Result<MeshModel> read_step_model_with(const std::filesystem::path&, const std::filesystem::path& path,
                                       const Tessellation& t) {
    return read_step_model(path, t);
}

}  // namespace vexil
