// Timing of contact detection alone: detect_pads_iterative on every one of
// the 24 orientations of a few real chips and of a synthetic 12-material
// package (79 candidates per orientation), next to the same search done as
// independent detect_pads calls (no sharing between candidates).
//
// Scenes are rotated before timing; one iteration runs all 24 orientations,
// and the "per_orientation" counter divides by 24. The corpus is
// $VEXIL_CORPUS, else the build's default path; chips are skipped when it is
// absent.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "glb/scene.h"
#include "load/kicad_mod.h"
#include "orient/orient.h"
#include "testkit/helpers.h"

namespace fs = std::filesystem;

namespace vexil {
namespace {

struct Case {
    std::vector<OrientedScene> oriented;  // all 24
    DetectionParams params;
    size_t pad_count = 0;
};

Case prepare(const GlbScene& scene, const std::vector<FpPad>& pads) {
    Case c;
    for (const R3& r : all_24()) c.oriented.push_back(rotate_scene(scene.tris, scene.materials, r));
    c.params = detection_params_for(pads);
    c.pad_count = pads.size();
    return c;
}

void finish(benchmark::State& state, const Case& c, size_t boxes) {
    // CPU seconds per orientation (shown with an SI prefix, e.g. 1.3m = 1.3 ms).
    state.counters["per_orientation"] = benchmark::Counter(
        24.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["tris"] = static_cast<double>(c.oriented[0].tris.size());
    state.counters["materials"] = static_cast<double>(c.oriented[0].materials.size());
    state.counters["boxes_o0"] = static_cast<double>(boxes);
}

void bench_iterative(benchmark::State& state, const Case& c) {
    size_t boxes = 0;
    for (auto _ : state) {
        for (size_t o = 0; o < c.oriented.size(); ++o) {
            auto out = detect_pads_iterative(c.oriented[o], c.params, c.pad_count);
            if (o == 0) boxes = out.size();
            benchmark::DoNotOptimize(out);
        }
    }
    finish(state, c, boxes);
}

// The same candidates, each a separate detect_pads call (the choice between
// them is irrelevant to the timing and skipped).
void bench_independent_calls(benchmark::State& state, const Case& c) {
    const size_t m = c.oriented[0].materials.size();
    std::vector<std::vector<uint32_t>> cands{{}};
    for (uint32_t a = 0; a < m; ++a) cands.push_back({a});
    if (m > 2)
        for (uint32_t a = 0; a < m; ++a)
            for (uint32_t b = a + 1; b < m; ++b) cands.push_back({a, b});
    for (auto _ : state) {
        for (const OrientedScene& s : c.oriented)
            for (const auto& ex : cands) benchmark::DoNotOptimize(detect_pads(s, c.params, ex));
    }
    finish(state, c, 0);
}

// --- Synthetic: a 7 x 7 mm QFN-like package over 12 materials ---------------

void add_grid_rect(TriList& out, float x0, float y0, float x1, float y1, float z, int n, uint32_t mat) {
    // n x n quads, as tessellated CAD faces come.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const float ax = x0 + (x1 - x0) * i / n, bx = x0 + (x1 - x0) * (i + 1) / n;
            const float ay = y0 + (y1 - y0) * j / n, by = y0 + (y1 - y0) * (j + 1) / n;
            out.push_back({{{{ax, ay, z}, {bx, ay, z}, {bx, by, z}}}, mat});
            out.push_back({{{{ax, ay, z}, {bx, by, z}, {ax, by, z}}}, mat});
        }
}

// The moulded body's underside rests on the board (material 0) around an
// exposed pad (material 1); 48 terminals spread over materials 2..10; the top
// face and a marking (11). Only excluding the body separates the contacts.
std::pair<GlbScene, std::vector<FpPad>> qfn48_twelve_materials() {
    GlbScene s;
    s.materials.resize(12);
    std::vector<FpPad> pads;
    add_grid_rect(s.tris, -3.5f, -3.5f, 3.5f, 3.5f, 0.0f, 40, 0);
    add_grid_rect(s.tris, -3.5f, -3.5f, 3.5f, 3.5f, 0.9f, 10, 0);
    add_grid_rect(s.tris, -2.6f, -2.6f, 2.6f, 2.6f, 0.0f, 12, 1);
    add_grid_rect(s.tris, -3.0f, 2.0f, -2.0f, 3.0f, 0.92f, 4, 11);
    size_t n = 0;
    for (int side = 0; side < 4; ++side)
        for (int k = 0; k < 12; ++k, ++n) {
            const float t = -2.75f + 0.5f * k;
            float x0, y0, x1, y1;
            switch (side) {
                case 0: x0 = -3.5f, x1 = -3.0f, y0 = t - 0.12f, y1 = t + 0.12f; break;
                case 1: y0 = -3.5f, y1 = -3.0f, x0 = t - 0.12f, x1 = t + 0.12f; break;
                case 2: x0 = 3.0f, x1 = 3.5f, y0 = t - 0.12f, y1 = t + 0.12f; break;
                default: y0 = 3.0f, y1 = 3.5f, x0 = t - 0.12f, x1 = t + 0.12f; break;
            }
            add_grid_rect(s.tris, x0, y0, x1, y1, 0.0f, 6, 2 + uint32_t(n % 9));
            FpPad p;
            p.id = std::to_string(n + 1);
            p.x_mm = (x0 + x1) / 2.0;
            p.y_mm = (y0 + y1) / 2.0;
            pads.push_back(p);
        }
    FpPad ep;
    ep.id = "49";
    pads.push_back(ep);
    return {s, pads};
}

// --- The corpus ------------------------------------------------------------

const char* const kChips[] = {
    "BGA-64_9.0x9.0mm_Layout10x10_P0.8mm",
    "LQFP-48_7x7mm_P0.5mm",
    "QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm",
    "ESP-12E",
    "USB_C_Receptacle_GCT_USB4105-xx-A_16P_TopMnt_Horizontal",
    "SOT-23",
};

std::optional<Case> load_chip(const fs::path& dir) {
    const std::string mpn = dir.filename().string();
    auto scene = load(dir / (mpn + ".glb"));
    auto pads = load_kicad_mod(dir / (mpn + ".kicad_mod"));
    if (!scene || !pads) return std::nullopt;
    return prepare(*scene, *pads);
}

template <class F>
void add(const std::string& name, std::shared_ptr<Case> c, F fn) {
    benchmark::RegisterBenchmark(name.c_str(), [c, fn](benchmark::State& s) { fn(s, *c); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

[[maybe_unused]] const bool registered = [] {
    auto [scene, pads] = qfn48_twelve_materials();
    auto synth = std::make_shared<Case>(prepare(scene, pads));
    add("detect/synthetic/qfn48_12_materials/iterative", synth, bench_iterative);
    add("detect/synthetic/qfn48_12_materials/independent_calls", synth, bench_independent_calls);
    if (auto root = testing::corpus_dir()) {
        for (const char* chip : kChips) {
            auto c = load_chip(*root / chip);
            if (!c) continue;
            auto shared = std::make_shared<Case>(std::move(*c));
            add(std::string("detect/corpus/") + chip + "/iterative", shared, bench_iterative);
            add(std::string("detect/corpus/") + chip + "/independent_calls", shared, bench_independent_calls);
        }
    }
    return true;
}();

}  // namespace
}  // namespace vexil
