/*
 * Picks a model reader by file extension and writes the model as a GLB through an atomic replace.
 * It also converts a chip directory from its STEP file to its GLB. Every entry point refuses an
 * existing target unless forced, before any slow work is done.
 */
#include "convert/convert.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

#include <fmt/format.h>

#include "load/chip_dir.h"
#include "util/file.h"
#include "wrl/wrl.h"

namespace vexil {
namespace {

std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // The unsigned char cast keeps tolower defined for bytes above 127; ".STP" becomes ".stp".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

Status refuse_existing(const std::filesystem::path& glb, bool force) {
    if (!force && something_at(glb))
        return fail(fmt::format("{} already exists (use --force to replace it)", glb.string()));
    return {};
}

}  // namespace

Result<MeshModel> read_model_file(const std::filesystem::path& path, const Tessellation& t) {
    const std::string ext = lower_extension(path);
    // Only the STEP reader takes the tessellation settings.
    if (ext == ".step" || ext == ".stp") return read_step_model(path, t);
    if (ext == ".wrl") return read_wrl_model(path);
    return fail(fmt::format("unsupported model file {}", path.string()),
                "only .step, .stp and .wrl models are read");
}

Status write_model_glb(const std::filesystem::path& glb, const MeshModel& model, const std::string& name,
                       bool force) {
    // The refusal comes before encoding, so nothing is built for a target that stays.
    if (Status st = refuse_existing(glb, force); !st) return st;
    Result<std::string> bytes = encode_model_glb(model, name);
    if (!bytes) return fail_with(std::move(bytes.error()), fmt::format("encoding {}", glb.string()));
    if (Status st = write_file_atomic(glb, *bytes); !st)
        return fail_with(std::move(st.error()), fmt::format("writing {}", glb.string()));
    return {};
}

Result<Converted> convert_chip_dir(const std::filesystem::path& chip_dir, bool force,
                                   const std::filesystem::path& reader_program) {
    const ArtifactPaths paths = artifact_paths(chip_dir);
    // An empty part number means the directory name gave none.
    if (paths.mpn.empty())
        return fail(fmt::format("converting {}", chip_dir.string()), "the directory name is not a part number");
    // Checked before the slow STEP read so that a refusal is immediate; write_model_glb checks
    // again just before writing.
    if (Status st = refuse_existing(paths.glb, force); !st) return tl::unexpected(std::move(st.error()));
    Result<MeshModel> model =
        reader_program.empty() ? read_step_model(paths.step) : read_model_isolated(reader_program, paths.step);
    if (!model) return tl::unexpected(std::move(model.error()));
    if (Status st = write_model_glb(paths.glb, *model, paths.mpn, force); !st)
        return tl::unexpected(std::move(st.error()));
    // Reports the GLB path, the triangle count and one material per mesh.
    return Converted{paths.glb, triangle_count(*model), model->meshes.size()};
}

}  // namespace vexil
