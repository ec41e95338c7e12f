// Time to load each real chip's inputs: the GLB scene (file read, import,
// validation, walk) and the footprint's pads. One benchmark per chip and input,
// named load_glb/<chip> and load_kicad_mod/<chip>, with counters for triangles,
// materials and pads. The corpus is $VEXIL_CORPUS, else the build's default
// path; nothing is registered when it is absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "glb/scene.h"
#include "load/kicad_mod.h"
#include "testkit/helpers.h"

namespace fs = std::filesystem;

namespace vexil {
namespace {

void bench_glb(benchmark::State& state, fs::path path) {
    size_t tris = 0, materials = 0;
    for (auto _ : state) {
        Result<GlbScene> scene = load(path);
        if (!scene) {
            state.SkipWithError(scene.error().chain.back().c_str());
            return;
        }
        tris = scene->tris.size();
        materials = scene->materials.size();
        benchmark::DoNotOptimize(scene);
    }
    state.counters["tris"] = static_cast<double>(tris);
    state.counters["materials"] = static_cast<double>(materials);
}

void bench_kicad_mod(benchmark::State& state, fs::path path) {
    size_t pads = 0;
    for (auto _ : state) {
        Result<std::vector<FpPad>> loaded = load_kicad_mod(path);
        if (!loaded) {
            state.SkipWithError(loaded.error().chain.back().c_str());
            return;
        }
        pads = loaded->size();
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["pads"] = static_cast<double>(pads);
}

// Registered from a static initialiser so `vexil_bench` needs no main of ours.
bool register_load_benchmarks() {
    std::optional<fs::path> corpus = testing::corpus_dir();
    if (!corpus) return false;
    std::vector<fs::path> chips;
    for (const auto& entry : fs::directory_iterator(*corpus))
        if (entry.is_directory()) chips.push_back(entry.path());
    std::sort(chips.begin(), chips.end());
    for (const fs::path& chip : chips) {
        std::string mpn = chip.filename().string();
        fs::path glb = chip / (mpn + ".glb");
        fs::path mod = chip / (mpn + ".kicad_mod");
        if (fs::exists(glb))
            benchmark::RegisterBenchmark(("load_glb/" + mpn).c_str(), bench_glb, glb)
                ->Unit(benchmark::kMillisecond);
        if (fs::exists(mod))
            benchmark::RegisterBenchmark(("load_kicad_mod/" + mpn).c_str(), bench_kicad_mod, mod)
                ->Unit(benchmark::kMicrosecond);
    }
    return true;
}

[[maybe_unused]] const bool registered = register_load_benchmarks();

}  // namespace
}  // namespace vexil
