// Timing of a bake (25 rotations and projections, reading, editing and
// writing the GLB) for a few corpus chips in their best manifest orientation,
// and of the tie detection alone. The chips are copied to a scratch directory
// first: the corpus is never written. Skipped when the corpus is absent.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "glb/scene.h"
#include "inspector/bake/bake.h"
#include "inspector/manifest.h"
#include "load/chip_dir.h"
#include "load/kicad_mod.h"
#include "testkit/helpers.h"

namespace fs = std::filesystem;

namespace vexil {
namespace {

struct BakeChip {
    ArtifactPaths paths;
    std::vector<FpPad> pads;
    GlbScene scene;
    size_t orient = 0;
};

// Copies the chip's model and footprint into a scratch directory and loads them.
std::optional<BakeChip> prepare(const fs::path& src, const fs::path& scratch) {
    std::error_code ec;
    const std::string name = src.filename().string();
    const fs::path dir = scratch / name;
    fs::create_directories(dir, ec);
    for (const char* ext : {".glb", ".kicad_mod"})
        fs::copy_file(src / (name + ext), dir / (name + ext), fs::copy_options::overwrite_existing, ec);
    if (ec) return std::nullopt;
    BakeChip chip;
    chip.paths = artifact_paths(dir);
    auto pads = load_kicad_mod(chip.paths.kicad_mod);
    auto scene = load(chip.paths.glb);
    if (!pads || !scene) return std::nullopt;
    chip.pads = std::move(*pads);
    chip.scene = std::move(*scene);
    chip.orient = build_manifest(chip.paths, std::nullopt, chip.pads, chip.scene).conclusion.best_orient_idx;
    return chip;
}

void bake_chip(benchmark::State& state, const fs::path& src, bool ties_only) {
    const fs::path scratch = fs::temp_directory_path() / "vexil-bake-bench";
    const std::optional<BakeChip> chip = prepare(src, scratch);
    if (!chip) {
        state.SkipWithError("chip did not load");
        for (auto _ : state) {
        }
        return;
    }
    BakeLocks locks;
    for (auto _ : state) {
        if (ties_only) {
            benchmark::DoNotOptimize(tied_orientations(chip->scene, chip->pads));
        } else {
            auto r = bake_annotated_glb(chip->paths, chip->pads, chip->scene, chip->orient, locks);
            if (!r) state.SkipWithError("bake failed");
            benchmark::DoNotOptimize(r);
        }
    }
    state.counters["pads"] = static_cast<double>(chip->pads.size());
    state.counters["tris"] = static_cast<double>(chip->scene.tris.size());
    std::error_code ec;
    fs::remove_all(scratch / src.filename(), ec);
}

bool register_bakes() {
    const auto root = testing::corpus_dir();
    std::error_code ec;
    if (!root || !fs::is_directory(*root, ec)) return false;
    for (const char* name : {"SOIC-8_3.9x4.9mm_P1.27mm", "QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm",
                             "BGA-64_9.0x9.0mm_Layout10x10_P0.8mm"}) {
        const fs::path src = *root / name;
        if (!fs::is_directory(src, ec)) continue;
        for (bool ties_only : {false, true}) {
            const std::string label = std::string(ties_only ? "tied_orientations/" : "bake/") + name;
            benchmark::RegisterBenchmark(label.c_str(),
                                         [src, ties_only](benchmark::State& s) { bake_chip(s, src, ties_only); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
        }
    }
    return true;
}

const bool bakes_registered = register_bakes();

}  // namespace
}  // namespace vexil
