// Model paths: KiCad's model-folder variables stand for the folders the
// command was given; the resolved path is confined to those folders so a
// footprint cannot make vexil read files elsewhere.
#include <fmt/format.h>

#include "kicad_lib/kicad_lib.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModelVariables[] = {"KICAD6_3DMODEL_DIR", "KICAD7_3DMODEL_DIR", "KICAD8_3DMODEL_DIR",
                                                "KISYS3DMOD"};

// What one of the folders' variables stands for: a folder, "" for a known
// variable that was not given, nothing for one vexil does not know.
const fs::path* variable(const ModelFolders& folders, std::string_view name) {
    for (const auto& [n, dir] : folders.variables)
        if (n == name) return &dir;
    return nullptr;
}

// Replaces every ${NAME} and $(NAME); fails on a variable the folders do
// not name or leave unset.
Result<std::string> substitute(const std::string& ref, const ModelFolders& folders) {
    std::string out;
    for (size_t i = 0; i < ref.size();) {
        if (ref[i] == '$' && i + 1 < ref.size() && (ref[i + 1] == '{' || ref[i + 1] == '(')) {
            const char close = ref[i + 1] == '{' ? '}' : ')';
            const size_t end = ref.find(close, i + 2);
            if (end == std::string::npos) return fail(fmt::format("unterminated variable in model path {}", ref));
            const std::string name = ref.substr(i + 2, end - i - 2);
            const fs::path* dir = variable(folders, name);
            if (!dir) return fail(fmt::format("unknown variable {} in model path {}", name, ref));
            if (dir->empty())
                return fail(fmt::format("model path {} uses {}, which is not set (give --models, or set {} in the "
                                        "environment)",
                                        ref, name, name));
            out += dir->string() + "/";
            i = end + 1;
        } else {
            out.push_back(ref[i++]);
        }
    }
    return out;
}

bool inside(const fs::path& p, const fs::path& root) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (r->empty()) continue;  // trailing separator
        if (q == p.end() || *q != *r) return false;
    }
    return true;
}

Result<fs::path> real_folder(const fs::path& dir) {
    std::error_code ec;
    fs::path root = fs::weakly_canonical(fs::absolute(dir), ec);
    if (ec) return fail(fmt::format("resolving the models folder {}", dir.string()), ec.message());
    return root;
}

}  // namespace

ModelFolders library_model_folders(const fs::path& models_dir) {
    ModelFolders f;
    for (std::string_view v : kModelVariables) f.variables.emplace_back(std::string(v), models_dir);
    f.base = models_dir;
    return f;
}

std::vector<std::string> model_variable_names() {
    return std::vector<std::string>(std::begin(kModelVariables), std::end(kModelVariables));
}

Result<fs::path> resolve_model_path(const std::string& ref, const ModelFolders& given) {
    // Every folder made absolute and real first, so that the confinement
    // below compares like with like.
    ModelFolders folders;
    std::vector<fs::path> allowed;
    for (const auto& [name, dir] : given.variables) {
        fs::path real;
        if (!dir.empty()) {
            Result<fs::path> r = real_folder(dir);
            if (!r) return tl::unexpected(std::move(r.error()));
            real = *r;
            allowed.push_back(real);
        }
        folders.variables.emplace_back(name, real);
    }
    Result<fs::path> base = real_folder(given.base);
    if (!base) return tl::unexpected(std::move(base.error()));
    allowed.push_back(*base);

    Result<std::string> text = substitute(ref, folders);
    if (!text) return tl::unexpected(std::move(text.error()));
    fs::path p(*text);
    if (p.is_relative()) {
        // As KiCad looks for a path without a variable: beside the board
        // (the base) first, then in each model folder.
        const fs::path relative = p;
        p = *base / relative;
        for (size_t i = 0; i < allowed.size() - 1 && !pick_model_file(p); ++i)
            if (pick_model_file(allowed[i] / relative)) p = allowed[i] / relative;
    }
    // weakly_canonical follows the links that exist and folds "..", so a link
    // or a "../" pointing out of the folders is caught here.
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(p, ec);
    bool ok = !ec;
    if (ok) {
        ok = false;
        for (const fs::path& root : allowed) ok = ok || inside(real, root);
    }
    if (!ok) return fail(fmt::format("model path {} lies outside {}", ref, given.allowed_words));
    return real;
}

Result<fs::path> resolve_model_path(const std::string& ref, const fs::path& models_dir) {
    return resolve_model_path(ref, library_model_folders(models_dir));
}

std::optional<std::filesystem::path> pick_model_file(const std::filesystem::path& resolved) {
    std::error_code ec;
    for (const char* ext : {".step", ".stp", ".STEP", ".STP"}) {
        std::filesystem::path candidate = resolved;
        candidate.replace_extension(ext);
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    if (std::filesystem::is_regular_file(resolved, ec)) return resolved;
    return std::nullopt;
}

}  // namespace vexil
