// Timing of the contact pitch of a footprint (the smallest distance between
// two distinct pad centres), which every run computes before detection: the
// sweep used by detection_params_for on square pad grids of 1,000 to
// 1,000,000 pads, next to the all-pairs loop it replaced (up to 10,000 pads;
// beyond that the loop takes minutes to hours).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "detect/detect.h"
#include "testkit/pitch_reference.h"

namespace vexil {
namespace {

std::vector<FpPad> grid(size_t n) {
    const size_t side = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    std::vector<FpPad> pads(n);
    for (size_t k = 0; k < n; ++k) {
        pads[k].x_mm = static_cast<double>(k % side) * 0.8;
        pads[k].y_mm = static_cast<double>(k / side) * 0.8;
    }
    return pads;
}

void BM_PitchSweep(benchmark::State& state) {
    const std::vector<FpPad> pads = grid(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(smallest_positive_squared_distance(pads));
    state.counters["pads"] = static_cast<double>(pads.size());
}
BENCHMARK(BM_PitchSweep)->Arg(1000)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_PitchAllPairs(benchmark::State& state) {
    const std::vector<FpPad> pads = grid(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(testing::all_pairs_smallest_squared_distance(pads));
    state.counters["pads"] = static_cast<double>(pads.size());
}
BENCHMARK(BM_PitchAllPairs)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexil
