#include "load/chip_dir.h"

#include <string_view>

#include "util/file.h"

namespace vexil {

namespace fs = std::filesystem;

namespace {

// The chip's name is the last component of the directory path as a component
// iterator yields it from the back: empty and "." components are skipped, so
// "chips/ABC/" and "chips/ABC/." both name ABC. A path that ends at the root,
// a lone "." or a ".." names nothing, and neither does a name that is not
// valid UTF-8.
std::string last_normal_component(const std::string& path) {
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t slash = rest.find_last_of('/');
        std::string_view comp = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
        if (comp.empty() || comp == ".") continue;
        if (comp == ".." || !is_valid_utf8(comp)) return {};
        return std::string(comp);
    }
    return {};
}

}  // namespace

ArtifactPaths artifact_paths(const fs::path& chip_dir) {
    ArtifactPaths p;
    p.mpn = last_normal_component(chip_dir.native());
    p.name = p.mpn.empty() ? "?" : p.mpn;
    p.kicad_mod = chip_dir / (p.mpn + ".kicad_mod");
    p.glb = chip_dir / (p.mpn + ".glb");
    p.step = chip_dir / (p.mpn + ".step");
    p.pdf = chip_dir / (p.mpn + ".pdf");
    p.info_json = chip_dir / "info.json";
    p.datasheet_json = chip_dir / (p.mpn + "-datasheet.json");
    p.baked_glb = p.glb.parent_path() / (p.mpn + "-vexil.glb");
    p.pin1_image = chip_dir / (p.mpn + "-pin1-vision.png");
    return p;
}

}  // namespace vexil
