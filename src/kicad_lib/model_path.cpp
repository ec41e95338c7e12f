// Model paths: KiCad's model-folder variables stand for the --models folder;
// the resolved path is confined to that folder so a footprint cannot make
// vexil read files elsewhere.
#include <fmt/format.h>

#include "kicad_lib/kicad_lib.h"

namespace vexil {
namespace {

constexpr std::string_view kModelVariables[] = {"KICAD6_3DMODEL_DIR", "KICAD7_3DMODEL_DIR", "KICAD8_3DMODEL_DIR",
                                                "KISYS3DMOD"};

bool is_model_variable(std::string_view name) {
    for (std::string_view v : kModelVariables) {
        if (v == name) return true;
    }
    return false;
}

// Replaces every ${NAME} and $(NAME); fails on a variable that is not a
// model-folder one.
Result<std::string> substitute(const std::string& ref, const std::string& models) {
    std::string out;
    for (size_t i = 0; i < ref.size();) {
        if (ref[i] == '$' && i + 1 < ref.size() && (ref[i + 1] == '{' || ref[i + 1] == '(')) {
            const char close = ref[i + 1] == '{' ? '}' : ')';
            const size_t end = ref.find(close, i + 2);
            if (end == std::string::npos) return fail(fmt::format("unterminated variable in model path {}", ref));
            const std::string name = ref.substr(i + 2, end - i - 2);
            if (!is_model_variable(name))
                return fail(fmt::format("unknown variable {} in model path {}", name, ref));
            out += models;
            i = end + 1;
        } else {
            out.push_back(ref[i++]);
        }
    }
    return out;
}

bool inside(const std::filesystem::path& p, const std::filesystem::path& root) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (r->empty()) continue;  // trailing separator
        if (q == p.end() || *q != *r) return false;
    }
    return true;
}

}  // namespace

Result<std::filesystem::path> resolve_model_path(const std::string& ref, const std::filesystem::path& models_dir) {
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::weakly_canonical(std::filesystem::absolute(models_dir), ec);
    if (ec) return fail(fmt::format("resolving the models folder {}", models_dir.string()), ec.message());
    Result<std::string> text = substitute(ref, root.string() + "/");
    if (!text) return tl::unexpected(std::move(text.error()));
    std::filesystem::path p(*text);
    if (p.is_relative()) p = root / p;
    // weakly_canonical follows the links that exist and folds "..", so a link
    // or a "../" pointing out of the folder is caught here.
    const std::filesystem::path real = std::filesystem::weakly_canonical(p, ec);
    if (ec || !inside(real, root)) return fail(fmt::format("model path {} lies outside the models folder", ref));
    return real;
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
