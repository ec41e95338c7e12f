// One footprint of a KiCad library made into a chip directory. The model is
// read and placed before anything is written; the directory's files are each
// written through a temporary file and a rename.
#include <fmt/format.h>

#include "convert/convert.h"
#include "kicad_lib/kicad_lib.h"
#include "load/chip_dir.h"
#include "util/file.h"

namespace vexil {
namespace {

CaseResult failed(std::string why) { return CaseResult{CaseOutcome::Failed, std::move(why), 0}; }

Status write_info(const std::filesystem::path& dir, const CaseRequest& r) {
    InfoJson info;
    info.mpn = r.name;
    info.category = r.library;
    const std::filesystem::path path = dir / "info.json";
    if (Status st = write_file_atomic(path, info_to_json(info).dump(2) + "\n"); !st)
        return fail_with(std::move(st.error()), fmt::format("writing {}", path.string()));
    return {};
}

}  // namespace

CaseResult make_case(const CaseRequest& r) {
    const std::filesystem::path dir = r.cases_dir / r.name;
    std::error_code ec;
    if (!r.force && std::filesystem::exists(std::filesystem::symlink_status(dir, ec)))
        return CaseResult{CaseOutcome::Kept, dir.string(), 0};

    Result<std::string> text = read_file(r.footprint, kMaxFootprintBytes);
    if (!text) return failed(fmt::format("reading {}: {}", r.footprint.string(), top_message(text.error())));
    const std::optional<ModelClause> clause = first_model_clause(*text);
    if (!clause) return CaseResult{CaseOutcome::NoModelClause, "", 0};

    Result<std::filesystem::path> resolved = resolve_model_path(clause->path, r.models_dir);
    if (!resolved) return failed(top_message(resolved.error()));
    const std::optional<std::filesystem::path> picked = pick_model_file(*resolved);
    if (!picked) return CaseResult{CaseOutcome::ModelNotFound, resolved->string(), 0};
    // The .step beside a .wrl may itself be a link out of the folder.
    Result<std::filesystem::path> confined = resolve_model_path(picked->string(), r.models_dir);
    if (!confined) return failed(top_message(confined.error()));

    Result<MeshModel> model = r.reader_program.empty() ? read_model_file(*confined)
                                                       : read_model_isolated(r.reader_program, *confined);
    if (!model) {
        const std::vector<std::string>& chain = model.error().chain;
        return failed(fmt::format("{}: {}", confined->filename().string(), chain.back()));
    }
    transform_model(*model, model_placement(*clause));

    std::filesystem::create_directories(dir, ec);
    if (ec) return failed(fmt::format("creating {}: {}", dir.string(), ec.message()));
    const std::filesystem::path fp_copy = dir / (r.name + ".kicad_mod");
    if (Status st = write_file_atomic(fp_copy, *text); !st)
        return failed(fmt::format("writing {}: {}", fp_copy.string(), top_message(st.error())));
    if (Status st = write_model_glb(dir / (r.name + ".glb"), *model, r.name, true); !st)
        return failed(top_message(st.error()));
    if (Status st = write_info(dir, r); !st) return failed(top_message(st.error()));
    return CaseResult{CaseOutcome::Converted, confined->string(), triangle_count(*model)};
}

}  // namespace vexil
