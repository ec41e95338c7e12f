// One footprint of a KiCad library made into a chip directory. The model is
// read and placed before anything is written; the directory is then built
// whole under a temporary name in the cases folder and renamed into place,
// so a failed conversion leaves nothing behind (not even the footprint copy
// a later run would take for a finished chip) and a link in the chip
// directory's place is replaced, never written through.
#include <fmt/format.h>

#include "convert/convert.h"
#include "kicad_lib/kicad_lib.h"
#include "load/chip_dir.h"
#include "model_cache/model_cache.h"
#include "util/file.h"
#include "util/staged_dir.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

CaseResult failed(std::string why) { return CaseResult{CaseOutcome::Failed, std::move(why), 0}; }

// The innermost cause: the OS's reason, or what the encoder refused.
const std::string& reason(const Error& e) { return e.chain.back(); }

// Removes the staged directory on every way out but a published one.
struct StagedGuard {
    const StagedDir& staged;
    bool published = false;
    ~StagedGuard() {
        if (!published) discard_dir(staged);
    }
};

// The chip directory's three files, written into the staged directory;
// messages name them where they will finally be.
Status write_files(const fs::path& into, const fs::path& dir, const CaseRequest& r, const std::string& footprint,
                   const MeshModel& model) {
    const std::string fp_name = r.name + ".kicad_mod", glb_name = r.name + ".glb";
    if (Status st = write_file_atomic(into / fp_name, footprint); !st)
        return fail(fmt::format("writing {}: {}", (dir / fp_name).string(), reason(st.error())));
    Result<std::string> glb = encode_model_glb(model, r.name);
    if (!glb) return fail(fmt::format("encoding {}: {}", (dir / glb_name).string(), reason(glb.error())));
    if (Status st = write_file_atomic(into / glb_name, *glb); !st)
        return fail(fmt::format("writing {}: {}", (dir / glb_name).string(), reason(st.error())));
    InfoJson info;
    info.mpn = r.name;
    info.category = r.library;
    if (Status st = write_file_atomic(into / "info.json", info_to_json(info).dump(2) + "\n"); !st)
        return fail(fmt::format("writing {}: {}", (dir / "info.json").string(), reason(st.error())));
    return {};
}

// Builds the chip directory under a temporary name and renames it into
// place: Converted, Kept (another writer made it meanwhile and there is no
// --force) or Failed.
CaseResult write_chip_dir(const fs::path& dir, const CaseRequest& r, const std::string& footprint,
                          const MeshModel& model, const fs::path& source, bool from_cache) {
    Result<StagedDir> staged = stage_dir(dir);
    if (!staged) return failed(fmt::format("creating {}: {}", dir.string(), reason(staged.error())));
    StagedGuard guard{*staged};
    if (Status st = write_files(staged->temp, dir, r, footprint, model); !st) return failed(top_message(st.error()));
    const bool replacing = something_at(dir);
    Result<bool> placed = publish_dir(*staged, r.force);
    if (!placed)
        return failed(fmt::format("{} {}: {}", replacing ? "replacing" : "creating", dir.string(), reason(placed.error())));
    if (!*placed) return CaseResult{CaseOutcome::Kept, dir.string(), 0};
    guard.published = true;
    return CaseResult{CaseOutcome::Converted, source.string(), triangle_count(model), from_cache};
}

Result<MeshModel> read_model(const CaseRequest& r, const fs::path& file) {
    if (r.readers) return r.readers->read(file);
    return r.reader_program.empty() ? read_model_file(file) : read_model_isolated(r.reader_program, file);
}

}  // namespace

Status check_chip_name(const std::string& name) {
    const auto refuse = [&](std::string_view why) {
        return fail(fmt::format("refusing the chip directory name \"{}\": {}", name, why));
    };
    if (name.empty()) return refuse("it is empty");
    if (name == ".") return refuse("it names the output folder itself");
    if (name == "..") return refuse("it names the output folder's parent");
    if (name.find('/') != std::string::npos) return refuse("it holds a path separator");
    if (!is_valid_utf8(name)) return fail("refusing a chip directory name that is not valid UTF-8");
    return {};
}

CaseResult make_case(const CaseRequest& r) {
    if (Status st = check_chip_name(r.name); !st) return failed(top_message(st.error()));
    const fs::path dir = r.cases_dir / r.name;
    if (!r.force && something_at(dir)) return CaseResult{CaseOutcome::Kept, dir.string(), 0};

    Result<std::string> text =
        r.footprint_text ? Result<std::string>(*r.footprint_text) : read_file(r.footprint, kMaxFootprintBytes);
    if (!text) return failed(fmt::format("reading {}: {}", r.footprint.string(), top_message(text.error())));
    const Result<std::optional<ModelClause>> clause = read_model_clause(*text);
    if (!clause) return failed(top_message(clause.error()));
    if (!*clause) return CaseResult{CaseOutcome::NoModelClause, "", 0};

    Result<fs::path> resolved = resolve_model_path((*clause)->path, r.model_folders);
    if (!resolved) return failed(top_message(resolved.error()));
    const std::optional<fs::path> picked = pick_model_file(*resolved);
    if (!picked) return CaseResult{CaseOutcome::ModelNotFound, resolved->string(), 0};
    // The .step beside a .wrl may itself be a link out of the folder.
    Result<fs::path> confined = resolve_model_path(picked->string(), r.model_folders);
    if (!confined) return failed(top_message(confined.error()));

    std::string key, cache_trouble;
    if (!r.cache_dir.empty()) {
        // A file that cannot be hashed is read as it would be without a
        // cache: the reader names what is wrong with it.
        if (Result<std::string> k = model_cache_key(*confined, kMaxStepBytes)) key = std::move(*k);
    }
    std::optional<MeshModel> kept;
    Result<MeshModel> model = fail("");
    {
        // A footprint whose model another worker is reading waits for that
        // reading and takes it from the cache; the claim lasts until the
        // reading is kept, not while the chip directory is written.
        std::optional<ReadingClaim> claim;
        if (!key.empty() && r.in_flight) claim.emplace(*r.in_flight, key);
        if (!key.empty()) kept = cache_get(r.cache_dir, key);
        model = kept ? Result<MeshModel>(std::move(*kept)) : read_model(r, *confined);
        if (model && !kept && !key.empty())
            if (Status st = cache_put(r.cache_dir, key, *model); !st)
                cache_trouble = fmt::format("{}: {}", top_message(st.error()), reason(st.error()));
    }
    const bool from_cache = kept.has_value();
    if (!model) {
        const std::vector<std::string>& chain = model.error().chain;
        return failed(fmt::format("{}: {}", confined->filename().string(), chain.back()));
    }

    if (Status st = place_model(*model, **clause); !st)
        return failed(fmt::format("{}: {}", confined->filename().string(), top_message(st.error())));
    CaseResult done = write_chip_dir(dir, r, *text, *model, *confined, from_cache);
    done.cache_trouble = std::move(cache_trouble);
    return done;
}

}  // namespace vexil
