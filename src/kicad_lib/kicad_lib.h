// KiCad library plumbing for `vexil kicad`: a footprint's 3D model clause,
// where its file lives under a models folder, and where KiCad puts the model.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "mesh/mesh.h"
#include "model_cache/model_cache.h"
#include "util/error.h"

namespace vexil {

struct ModelClause {
    std::string path;                      // as written, variables unresolved
    std::array<double, 3> offset_mm{};     // `(offset (xyz ...))`, or `(at (xyz ...))` in inches, converted
    std::array<double, 3> scale{1, 1, 1};
    std::array<double, 3> rotate_deg{};
};

// The first `(model ...)` clause of a footprint text; nothing when there is
// none. A clause without a path counts as none. A value of its offset, at,
// scale or rotate that is not a finite number of at most 1e6 in size is an
// error: "model clause: {name} value {text} is not a number", "... is not
// finite", "... is out of range (at most 1000000 in size)".
Result<std::optional<ModelClause>> read_model_clause(std::string_view footprint_text);

// The same, a clause with a bad value counting as none (for callers that
// only look at it).
std::optional<ModelClause> first_model_clause(std::string_view footprint_text);

// Where KiCad puts a model on its footprint, in metres in the model's frame
// (Y up): scaled, turned about X, then Y, then Z by the negated angles, then
// moved by the offset.
Affine model_placement(const ModelClause& clause);

// Moves `model` by the clause's placement. Error: "the model clause places
// the model out of range (a position is not finite)".
Status place_model(MeshModel& model, const ModelClause& clause);

// Where a model path may lead: what each of KiCad's variables stands for
// (an empty folder for a variable known but not given), what a path without
// a variable is relative to, and nothing outside those folders.
struct ModelFolders {
    std::vector<std::pair<std::string, std::filesystem::path>> variables;
    std::filesystem::path base;
    std::string allowed_words = "the models folder";  // how errors name the folders
};

// KiCad's model-folder variables: ${KICAD6_3DMODEL_DIR}, ${KICAD7_3DMODEL_DIR},
// ${KICAD8_3DMODEL_DIR}, ${KISYS3DMOD} (each also in its $(...) form).
std::vector<std::string> model_variable_names();

// A library's folders: every model-folder variable and every relative path
// stand for `models_dir`.
ModelFolders library_model_folders(const std::filesystem::path& models_dir);

// The clause's path with its variables replaced and a relative path taken
// from `base`, or when no model file is there, from the first variable's
// folder that has one. The result must lie inside one of the folders (after
// following links). Errors: "unknown variable {} in model path {}", "model
// path {} uses {}, which is not set (...)", "model path {} lies outside {allowed_words}".
Result<std::filesystem::path> resolve_model_path(const std::string& ref, const ModelFolders& folders);
Result<std::filesystem::path> resolve_model_path(const std::string& ref, const std::filesystem::path& models_dir);

// The file to convert for a resolved model path: a .step or .stp file of the
// same name when one exists (KiCad footprints name the .wrl), else the path
// itself when it exists; nothing when neither is there.
std::optional<std::filesystem::path> pick_model_file(const std::filesystem::path& resolved);

}  // namespace vexil

namespace vexil {

enum class CaseOutcome { Converted, NoModelClause, ModelNotFound, Failed, Kept };

struct CaseResult {
    CaseResult() = default;
    CaseResult(CaseOutcome o, std::string d, uint64_t t = 0, bool cached = false)
        : outcome(o), detail(std::move(d)), triangles(t), from_cache(cached) {}
    CaseOutcome outcome = CaseOutcome::Failed;
    std::string detail;  // model file, missing path, or failure reason
    uint64_t triangles = 0;
    bool from_cache = false;  // Converted from a kept reading, not the model file
    std::string cache_trouble;  // why the reading could not be kept, when it could not
};

struct CaseRequest {
    std::filesystem::path footprint;   // a .kicad_mod file
    // The footprint's text when it is not read from `footprint` (a board's
    // footprint turned back into its own frame); `footprint` then only names it.
    std::optional<std::string> footprint_text;
    std::string name;                  // footprint name: the chip directory's name
    std::string library;               // the .pretty folder's name without extension, or ""
    ModelFolders model_folders;
    std::filesystem::path cases_dir;
    bool force = false;
    // The program to read the model in a child process (read_model_isolated),
    // so that a crash or runaway costs this footprint alone; empty reads it
    // in this process.
    std::filesystem::path reader_program;
    // Readers kept up for the whole batch (convert.h); when set, they read
    // instead of a child per model.
    ModelReaders* readers = nullptr;
    // The conversion cache's folder (model_cache.h); empty reads every model.
    std::filesystem::path cache_dir;
    // The run's readings under way, shared by its workers; none: no waiting.
    ReadingsInFlight* in_flight = nullptr;
};

// Whether `name` can be a chip directory inside the cases folder: not empty,
// not "." or "..", no separator, valid UTF-8 (info.json holds it as text).
// Errors: "refusing the chip directory name \"{}\": it is empty | it names
// the output folder itself | it names the output folder's parent | it holds a
// path separator", "refusing a chip directory name that is not valid UTF-8".
Status check_chip_name(const std::string& name);

// One footprint into CASES_DIR/<name>/: a byte copy of the footprint, the GLB
// of its model placed as KiCad places it, and info.json with the mpn. The
// directory appears whole or not at all (built under a temporary name, then
// renamed); with `force` it replaces what was there, a link included (the
// link, not what it points to). Never fails as a whole; what went wrong is
// the result's outcome and detail, with the OS's reason for a failed write.
CaseResult make_case(const CaseRequest& request);

}  // namespace vexil
