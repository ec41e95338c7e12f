// Timing of a STEP conversion (read and translate, triangulate at the default
// deflections, encode the GLB) for a few corpus chips of different sizes, and
// of the VRML reader on the same kind of part when a KiCad model folder is
// given ($VEXIL_KICAD_MODELS). Skipped when the inputs are absent.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "mesh/mesh.h"
#include "step/step.h"
#include "testkit/helpers.h"
#include "wrl/wrl.h"

namespace fs = std::filesystem;

namespace vexil {
namespace {

void BM_ConvertStep(benchmark::State& state, const char* mpn) {
    const std::optional<fs::path> root = testing::corpus_dir();
    const fs::path step = root ? *root / mpn / (std::string(mpn) + ".step") : fs::path();
    if (!root || !fs::is_regular_file(step)) {
        state.SkipWithError("corpus STEP not present");
        return;
    }
    for (auto _ : state) {
        Result<MeshModel> model = read_step_model(step);
        if (!model) {
            state.SkipWithError("conversion failed");
            return;
        }
        Result<std::string> glb = encode_model_glb(*model, mpn);
        benchmark::DoNotOptimize(glb);
    }
}
BENCHMARK_CAPTURE(BM_ConvertStep, soic8, "SOIC-8_3.9x4.9mm_P1.27mm")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertStep, sot23, "SOT-23")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertStep, bga64, "BGA-64_9.0x9.0mm_Layout10x10_P0.8mm")->Unit(benchmark::kMillisecond);

void BM_ReadWrl(benchmark::State& state) {
    const char* models = std::getenv("VEXIL_KICAD_MODELS");
    const fs::path wrl = models ? fs::path(models) / "Package_SO.3dshapes/SOIC-8_3.9x4.9mm_P1.27mm.wrl" : fs::path();
    if (!models || !fs::is_regular_file(wrl)) {
        state.SkipWithError("VEXIL_KICAD_MODELS not set");
        return;
    }
    for (auto _ : state) {
        Result<MeshModel> model = read_wrl_model(wrl);
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(BM_ReadWrl)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexil
