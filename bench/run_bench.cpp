// Timing of the chip run: every chip of the real corpus, plus synthetic worst
// cases that never pass (so all 24 orientations are tried): a 48-lead QFP
// whose contacts are spread over 12 materials (79 detection candidates per
// orientation), 300 flat triangles each with its own material, and a 34 x 34
// ball grid (1156-square assignments).
//
// Also the whole corpus as one case (what a sweep spends in the runs, models
// loaded beforehand), and a generated 18 x 18 ball grid (54k triangles) placed
// so that it passes at the first orientation tried or only at the last.
//
// The corpus is $VEXIL_CORPUS, else the build's default path; chips are
// skipped when it is absent. Each case runs a few repetitions of one call and
// reports mean, median and spread in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdlib.h>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "glb/scene.h"
#include "load/chip_dir.h"
#include "load/kicad_mod.h"
#include "run/run.h"
#include "testkit/fixtures.h"
#include "testkit/helpers.h"
#include "testkit/synth.h"
#include "util/bulk_alloc.h"

namespace fs = std::filesystem;

namespace vexil {
namespace {

// Every benchmark of this binary runs with the program's allocator setting,
// which `vexil` makes first thing in main (benchmarks have no main of ours).
const bool program_heap = (keep_freed_memory_for_reuse(), true);

using testing::smd_pad;

struct Chip {
    GlbScene scene;
    std::vector<FpPad> pads;
};

void run_once(benchmark::State& state, const Chip& chip) {
    const DetectionParams params = detection_params_for(chip.pads);
    size_t attempts = 0;
    for (auto _ : state) {
        Result<RunOutput> out = run_chip(chip.scene, chip.pads, params, AssignWeights{}, VerdictTolerances{});
        attempts = out ? out->all_attempts.size() : 0;
        benchmark::DoNotOptimize(out);
    }
    state.counters["orientations"] = static_cast<double>(attempts);
    state.counters["pads"] = static_cast<double>(chip.pads.size());
    state.counters["tris"] = static_cast<double>(chip.scene.tris.size());
}

// --- Synthetic worst cases -------------------------------------------------

// Spreads the pads to twice their distance from the origin: no orientation
// of the model can match them any more.
void spread(std::vector<FpPad>& pads) {
    for (FpPad& p : pads) p.x_mm *= 2, p.y_mm *= 2;
}

// A 7 x 7 mm QFP with 12 leads per side at 0.5 mm pitch; body (material 0),
// a marking on top (material 11), leads dealt over materials 1..10.
Chip qfp48_twelve_materials() {
    Chip chip;
    chip.scene.materials.resize(12);
    testing::add_closed_cuboid(chip.scene.tris, -3.5f, -3.5f, 0.1f, 3.5f, 3.5f, 1.5f, 0);
    testing::add_closed_cuboid(chip.scene.tris, -3.0f, 2.0f, 1.5f, -2.0f, 3.0f, 1.55f, 11);
    size_t n = 0;
    for (int side = 0; side < 4; ++side) {
        for (int k = 0; k < 12; ++k, ++n) {
            const float t = -2.75f + 0.5f * k;
            // Lead footprint along the side's outward normal.
            float x0, y0, x1, y1;
            switch (side) {
                case 0: x0 = -4.5f, x1 = -3.5f, y0 = t - 0.11f, y1 = t + 0.11f; break;
                case 1: y0 = -4.5f, y1 = -3.5f, x0 = t - 0.11f, x1 = t + 0.11f; break;
                case 2: x0 = 3.5f, x1 = 4.5f, y0 = t - 0.11f, y1 = t + 0.11f; break;
                default: y0 = 3.5f, y1 = 4.5f, x0 = t - 0.11f, x1 = t + 0.11f; break;
            }
            testing::add_closed_cuboid(chip.scene.tris, x0, y0, 0.0f, x1, y1, 0.15f, 1 + uint32_t(n % 10));
            chip.pads.push_back(smd_pad(std::to_string(n + 1), (x0 + x1) / 2.0, (y0 + y1) / 2.0, 1.2, 0.3));
        }
    }
    spread(chip.pads);
    return chip;
}

// A 34 x 34 ball grid at 1 mm pitch under a 36 mm body.
Chip bga1156_broken() {
    Chip chip;
    chip.scene.materials.resize(2);
    testing::add_closed_cuboid(chip.scene.tris, -18, -18, 0.4f, 18, 18, 1.5f, 0);
    size_t n = 0;
    for (int r = 0; r < 34; ++r)
        for (int c = 0; c < 34; ++c, ++n) {
            const float x = c - 16.5f, y = r - 16.5f;
            testing::add_closed_cuboid(chip.scene.tris, x - 0.25f, y - 0.25f, 0.0f, x + 0.25f, y + 0.25f, 0.4f, 1);
            chip.pads.push_back(smd_pad(std::to_string(n + 1), x, y, 0.5, 0.5));
        }
    spread(chip.pads);
    return chip;
}

// 300 flat triangles on a 20 x 15 grid at 1 mm pitch, each its own
// material and each a contact: the material search's worst case, since every
// material has triangles in the slab. Spread, so all 24 orientations run.
Chip flat300_one_material_each() {
    Chip chip;
    chip.scene.materials.resize(300);
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 20; ++c) {
            const float x = float(c), y = float(r);
            const auto m = static_cast<uint32_t>(chip.scene.tris.size());
            chip.scene.tris.push_back(
                testing::tri({x - 0.25f, y - 0.25f, 0}, {x + 0.25f, y - 0.25f, 0}, {x, y + 0.25f, 0}, m));
            chip.pads.push_back(smd_pad(std::to_string(m + 1), x, y, 0.6, 0.6));
        }
    spread(chip.pads);
    return chip;
}

// --- The corpus ------------------------------------------------------------

std::vector<fs::path> corpus_chips() {
    std::vector<fs::path> dirs;
    const auto root = testing::corpus_dir();
    std::error_code ec;
    if (!root || !fs::is_directory(*root, ec)) return dirs;
    for (const auto& e : fs::directory_iterator(*root, ec)) {
        if (!e.is_directory(ec)) continue;
        const ArtifactPaths paths = artifact_paths(e.path());
        if (fs::exists(paths.glb, ec) && fs::exists(paths.kicad_mod, ec)) dirs.push_back(e.path());
    }
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

std::optional<Chip> load_chip(const fs::path& dir) {
    const ArtifactPaths paths = artifact_paths(dir);
    auto scene = load(paths.glb);
    auto pads = load_kicad_mod(paths.kicad_mod);
    if (!scene || !pads) return std::nullopt;
    return Chip{std::move(*scene), std::move(*pads)};
}

void run_corpus_chip(benchmark::State& state, const fs::path& dir) {
    std::optional<Chip> chip = load_chip(dir);
    if (!chip) {
        state.SkipWithError("chip did not load");
        for (auto _ : state) {
        }
        return;
    }
    run_once(state, *chip);
}

// Every corpus chip in name order, one iteration running them all, under
// one set of rules (the pads and parameters as the commands build them).
void run_whole_corpus(benchmark::State& state, Rules rules) {
    std::vector<Chip> chips;
    std::vector<LintInput> inputs;
    for (const fs::path& dir : corpus_chips()) {
        if (auto chip = load_chip(dir)) {
            inputs.push_back(lint_input(chip->pads, rules));
            chips.push_back(std::move(*chip));
        }
    }
    if (chips.empty()) {
        state.SkipWithError("no corpus");
        for (auto _ : state) {
        }
        return;
    }
    size_t tris = 0;
    for (const Chip& c : chips) tris += c.scene.tris.size();
    for (auto _ : state) {
        for (size_t i = 0; i < chips.size(); ++i) {
            Result<RunOutput> out = run_chip(chips[i].scene, inputs[i].pads, inputs[i].params, AssignWeights{},
                                             VerdictTolerances{}, rules);
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["chips"] = static_cast<double>(chips.size());
    state.counters["tris"] = static_cast<double>(tris);
}

// A generated BGA-324 written to a scratch directory and read back as a run
// reads a chip, so the model goes through the same loader (metres to mm,
// node matrices) as a real one.
void run_ball_grid(benchmark::State& state, unsigned orient) {
    SynthSpec spec;
    spec.kind = PackageKind::Bga;
    spec.params.pins = 324;
    spec.orient = orient;
    spec.mpn = "BGA_BENCH";
    std::string tmpl = (fs::temp_directory_path() / "vexil-run-bench-XXXXXX").string();
    std::optional<Chip> chip;
    if (::mkdtemp(tmpl.data())) {
        Result<SynthChip> made = make_chip(spec);
        if (made && write_chip(*made, fs::path(tmpl) / spec.mpn)) chip = load_chip(fs::path(tmpl) / spec.mpn);
        std::error_code ec;
        fs::remove_all(tmpl, ec);
    }
    if (!chip) {
        state.SkipWithError("the ball grid could not be generated");
        for (auto _ : state) {
        }
        return;
    }
    run_once(state, *chip);
}

void configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
}

bool register_all() {
    configure(benchmark::RegisterBenchmark("run_chip/synthetic/qfp48_12_materials_never_passes",
                                           [](benchmark::State& s) { run_once(s, qfp48_twelve_materials()); }));
    configure(benchmark::RegisterBenchmark("run_chip/synthetic/flat300_one_material_each_never_passes",
                                           [](benchmark::State& s) { run_once(s, flat300_one_material_each()); }));
    configure(benchmark::RegisterBenchmark("run_chip/synthetic/bga1156_never_passes",
                                           [](benchmark::State& s) { run_once(s, bga1156_broken()); }));
    configure(benchmark::RegisterBenchmark("run_chip/synthetic/bga324_54k_tris_first_orientation",
                                           [](benchmark::State& s) { run_ball_grid(s, 0); }));
    configure(benchmark::RegisterBenchmark("run_chip/synthetic/bga324_54k_tris_last_orientation",
                                           [](benchmark::State& s) { run_ball_grid(s, 23); }));
    configure(benchmark::RegisterBenchmark("run_chip/corpus_all",
                                           [](benchmark::State& s) { run_whole_corpus(s, Rules::Spec); }));
    configure(benchmark::RegisterBenchmark("run_chip/corpus_all/product_rules",
                                           [](benchmark::State& s) { run_whole_corpus(s, Rules::Product); }));
    for (const fs::path& dir : corpus_chips()) {
        const std::string name = "run_chip/corpus/" + dir.filename().string();
        configure(benchmark::RegisterBenchmark(name.c_str(), [dir](benchmark::State& s) { run_corpus_chip(s, dir); }));
    }
    return true;
}

const bool registered = register_all();

}  // namespace
}  // namespace vexil
