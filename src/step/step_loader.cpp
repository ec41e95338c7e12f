// The program's side of the STEP module: finds libvexil_step.so beside the
// running executable, loads it on the first read and copies the meshes it
// hands over. The module is never unloaded: the kernel registers
// process-lifetime singletons that must outlive every reader.
#include <dlfcn.h>

#include <fmt/format.h>

#include "step/step.h"
#include "step/step_module.h"
#include "util/exe_dir.h"

namespace vexil {
namespace {

// Loading an already loaded module only bumps its count, so repeated reads
// cost a lookup, not a second relocation.
Result<VexilStepReadFn> load_entry(const std::filesystem::path& module) {
    const std::string what = fmt::format("loading the STEP module {}", module.string());
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return fail(what, why != nullptr ? why : "unknown loader error");
    }
    void* entry = ::dlsym(handle, kVexilStepEntry);
    if (entry == nullptr) return fail(what, fmt::format("it has no entry point {}", kVexilStepEntry));
    return reinterpret_cast<VexilStepReadFn>(entry);
}

Result<std::filesystem::path> default_module() {
    const tl::expected<std::filesystem::path, std::error_code> dir = executable_dir();
    if (!dir) return fail("locating the running executable", os_message(dir.error()));
    return *dir / kStepModuleName;
}

struct Collected {
    MeshModel model;
    Error error;
};

void collect_mesh(void* context, const char* name, const float rgba[4], const float* positions,
                  size_t position_count, const uint32_t* indices, size_t index_count) {
    ColouredMesh& mesh = static_cast<Collected*>(context)->model.meshes.emplace_back();
    mesh.material.name = name;
    mesh.material.rgba = {rgba[0], rgba[1], rgba[2], rgba[3]};
    mesh.positions.assign(positions, positions + position_count);
    mesh.indices.assign(indices, indices + index_count);
}

void collect_error(void* context, const char* message) {
    static_cast<Collected*>(context)->error.chain.emplace_back(message);
}

}  // namespace

bool step_reader_available() {
    Result<std::filesystem::path> module = default_module();
    return module && load_entry(*module).has_value();
}

Result<MeshModel> read_step_model_with(const std::filesystem::path& module, const std::filesystem::path& path,
                                       const Tessellation& t) {
    Result<VexilStepReadFn> read = load_entry(module);
    if (!read) return fail_with(std::move(read.error()), fmt::format("reading STEP {}", path.string()));
    Collected got;
    const VexilStepSink sink{&got, collect_mesh, collect_error};
    if ((*read)(path.c_str(), t.linear_mm, t.angular_deg, t.max_triangles, &sink) != 0) {
        if (got.error.chain.empty()) got.error.chain.push_back(fmt::format("reading STEP {}", path.string()));
        return tl::unexpected(std::move(got.error));
    }
    return std::move(got.model);
}

Result<MeshModel> read_step_model(const std::filesystem::path& path, const Tessellation& t) {
    Result<std::filesystem::path> module = default_module();
    if (!module) return fail_with(std::move(module.error()), fmt::format("reading STEP {}", path.string()));
    return read_step_model_with(*module, path, t);
}

}  // namespace vexil
