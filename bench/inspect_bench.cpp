// Timing of the inspector manifest: 24 rotations and 24 footprint projections
// per chip. Each corpus chip (and a large synthetic ball grid) is timed twice
// in the same run: through the batched ray cast the manifest uses, and
// through the plain per-triangle scan, so the speed-up is read off one report.
//
// The whole `inspect --no-serve` command (load, manifest, write) is timed on
// a copy of the corpus's BGA-64 and on a synthetic 324-ball grid of about 54k
// triangles; its CPU column is the process's, so worker threads count.
//
// The corpus is $VEXIL_CORPUS, else the build's default path; chips are
// skipped when it is absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "glb/scene.h"
#include "inspector/manifest.h"
#include "load/chip_dir.h"
#include "load/kicad_mod.h"
#include "main/inspect_cmd.h"
#include "orient/orient.h"
#include "raycast/ray_reference.h"
#include "raycast/raycast.h"
#include "testkit/helpers.h"
#include "testkit/synth.h"

namespace fs = std::filesystem;

namespace vexil {
namespace {

struct Chip {
    fs::path dir;
    GlbScene scene;
    std::vector<FpPad> pads;
};

// What the manifest does per chip, with the plain scan in place of the batched cast.
size_t project_all_plain(const Chip& c) {
    size_t hits = 0;
    const auto centroid = fp_centroid(c.pads);
    for (const R3& r : all_24()) {
        const OrientedScene s = rotate_scene(c.scene.tris, c.scene.materials, r);
        const auto off = ray_offset_mm(s, centroid);
        for (const FpPad& p : c.pads) hits += ray_against_mesh(s.tris, p.x_mm - off[0], p.y_mm - off[1]).size();
    }
    return hits;
}

void manifest_grid(benchmark::State& state, const Chip& c) {
    const ArtifactPaths paths = artifact_paths(c.dir);
    for (auto _ : state) benchmark::DoNotOptimize(build_manifest(paths, std::nullopt, c.pads, c.scene));
    state.counters["tris"] = static_cast<double>(c.scene.tris.size());
    state.counters["pads"] = static_cast<double>(c.pads.size());
}

void manifest_plain(benchmark::State& state, const Chip& c) {
    for (auto _ : state) benchmark::DoNotOptimize(project_all_plain(c));
}

// A 20 x 20 ball grid (400 balls of 16 x 8 facets each, about 100k
// triangles with the body) under a 400-pad footprint.
Chip big_bga() {
    Chip c;
    c.dir = "SYNTH_BGA400";
    c.scene.materials = {Material{"body", {0.1f, 0.1f, 0.1f, 1}}, Material{"ball", {0.8f, 0.8f, 0.8f, 1}}};
    const int n = 20;
    const double pitch = 0.8;
    const float r = 0.2f;
    auto push = [&](Vec3f a, Vec3f b, Vec3f cc, uint32_t m) { c.scene.tris.push_back(Tri{{a, b, cc}, m}); };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const float cx = static_cast<float>((i - (n - 1) / 2.0) * pitch);
            const float cy = static_cast<float>((j - (n - 1) / 2.0) * pitch);
            const int seg = 16, rings = 8;
            for (int a = 0; a < rings; ++a) {
                for (int b = 0; b < seg; ++b) {
                    auto pt = [&](int ra, int sb) {
                        const float th = 3.14159265f * ra / rings, ph = 6.2831853f * sb / seg;
                        return Vec3f{cx + r * std::sin(th) * std::cos(ph), cy + r * std::sin(th) * std::sin(ph),
                                     r + r * std::cos(th)};
                    };
                    push(pt(a, b), pt(a + 1, b), pt(a + 1, b + 1), 1);
                    push(pt(a, b), pt(a + 1, b + 1), pt(a, b + 1), 1);
                }
            }
            FpPad p;
            p.id = std::to_string(i * n + j + 1);
            p.x_mm = cx;
            p.y_mm = cy;
            p.w_mm = p.h_mm = 0.4;
            c.pads.push_back(p);
        }
    }
    const float h = static_cast<float>(n * pitch / 2);
    push({-h, -h, 0.35f}, {h, -h, 0.35f}, {h, h, 0.35f}, 0);
    push({-h, -h, 0.35f}, {h, h, 0.35f}, {-h, h, 0.35f}, 0);
    push({-h, -h, 1.35f}, {h, h, 1.35f}, {h, -h, 1.35f}, 0);
    push({-h, -h, 1.35f}, {-h, h, 1.35f}, {h, h, 1.35f}, 0);
    c.scene.aabb_min = {-h, -h, 0};
    c.scene.aabb_max = {h, h, 1.35f};
    return c;
}

std::vector<fs::path> corpus_dirs() {
    const std::optional<fs::path> root = testing::corpus_dir();
    std::error_code ec;
    std::vector<fs::path> dirs;
    if (root)
        for (const auto& e : fs::directory_iterator(*root, ec))
            if (e.is_directory()) dirs.push_back(e.path());
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

// Loaded outside the timed loop; nothing when the chip does not load.
std::optional<Chip> load_chip(const fs::path& dir) {
    const ArtifactPaths p = artifact_paths(dir);
    auto pads = load_kicad_mod(p.kicad_mod);
    auto scene = load(p.glb);
    if (!pads || !scene) return std::nullopt;
    return Chip{dir, std::move(*scene), std::move(*pads)};
}

template <void (*Fn)(benchmark::State&, const Chip&)>
void corpus_case(benchmark::State& state, const fs::path& dir) {
    std::optional<Chip> c = load_chip(dir);
    if (!c) {
        state.SkipWithError("chip does not load");
        for (auto _ : state) {}
        return;
    }
    Fn(state, *c);
}

// A scratch folder removed with the object; the command writes its manifest
// beside the chip's files, so corpus chips are copied here first.
struct ScratchDir {
    fs::path root;
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "vexil-inspect-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) root = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};

// `inspect --no-serve` on `dir`, its summary thrown away.
void inspect_command(benchmark::State& state, const fs::path& dir) {
    std::FILE* null = std::fopen("/dev/null", "w");
    CmdInspect cmd;
    cmd.chip_dir = dir;
    cmd.no_serve = true;
    for (auto _ : state) {
        if (Status st = inspect_cmd(cmd, null); !st) {
            state.SkipWithError(st.error().chain[0].c_str());
            break;
        }
    }
    if (null) std::fclose(null);
}

void inspect_corpus_chip(benchmark::State& state, const std::string& name) {
    const fs::path src = testing::corpus_dir().value_or(fs::path()) / name;
    ScratchDir scratch;
    std::error_code ec;
    if (!fs::is_directory(src, ec) || scratch.root.empty() ||
        (fs::copy(src, scratch.root / name, fs::copy_options::recursive, ec), ec)) {
        state.SkipWithError("corpus chip absent");
        for (auto _ : state) {}
        return;
    }
    inspect_command(state, scratch.root / name);
}

// `inspect --no-serve` on every chip of the corpus in turn, in one process:
// the in-process figure to set beside a reference timed the same way.
void inspect_whole_corpus(benchmark::State& state) {
    ScratchDir scratch;
    std::vector<fs::path> dirs;
    std::error_code ec;
    for (const fs::path& src : corpus_dirs()) {
        const fs::path dst = scratch.root / src.filename();
        if (scratch.root.empty() || (fs::copy(src, dst, fs::copy_options::recursive, ec), ec)) break;
        dirs.push_back(dst);
    }
    if (dirs.empty() || dirs.size() != corpus_dirs().size()) {
        state.SkipWithError("corpus absent");
        for (auto _ : state) {}
        return;
    }
    std::FILE* null = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        for (const fs::path& dir : dirs) {
            CmdInspect cmd;
            cmd.chip_dir = dir;
            cmd.no_serve = true;
            (void)inspect_cmd(cmd, null);
        }
    }
    if (null) std::fclose(null);
    state.counters["chips"] = static_cast<double>(dirs.size());
}

// 18 x 18 balls of 168 triangles: about 54k triangles and 324 rays per
// orientation.
void inspect_synthetic_bga(benchmark::State& state) {
    ScratchDir scratch;
    SynthSpec spec;
    spec.kind = PackageKind::Bga;
    spec.params.pins = 324;
    spec.mpn = "SYNTH_BGA324";
    Result<SynthChip> chip = make_chip(spec);
    if (scratch.root.empty() || !chip || !write_chip(*chip, scratch.root / spec.mpn)) {
        state.SkipWithError("writing the synthetic chip failed");
        for (auto _ : state) {}
        return;
    }
    inspect_command(state, scratch.root / spec.mpn);
}

void configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
}

bool register_all() {
    configure(benchmark::RegisterBenchmark("manifest_grid/synthetic/bga400",
                                           [](benchmark::State& s) { manifest_grid(s, big_bga()); }));
    configure(benchmark::RegisterBenchmark("manifest_plain/synthetic/bga400",
                                           [](benchmark::State& s) { manifest_plain(s, big_bga()); }));
    for (auto* b : {benchmark::RegisterBenchmark("inspect_no_serve/corpus/BGA-64",
                                                 [](benchmark::State& s) {
                                                     inspect_corpus_chip(s, "BGA-64_9.0x9.0mm_Layout10x10_P0.8mm");
                                                 }),
                    benchmark::RegisterBenchmark("inspect_no_serve/synthetic/bga324", inspect_synthetic_bga),
                    benchmark::RegisterBenchmark("inspect_no_serve/corpus/all", inspect_whole_corpus)})
        b->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
    for (const fs::path& dir : corpus_dirs()) {
        const std::string name = dir.filename().string();
        configure(benchmark::RegisterBenchmark(("manifest_grid/corpus/" + name).c_str(),
                                               [dir](benchmark::State& s) { corpus_case<manifest_grid>(s, dir); }));
        configure(benchmark::RegisterBenchmark(("manifest_plain/corpus/" + name).c_str(),
                                               [dir](benchmark::State& s) { corpus_case<manifest_plain>(s, dir); }));
    }
    return true;
}

const bool registered = register_all();

}  // namespace
}  // namespace vexil
