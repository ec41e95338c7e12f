// Timing of the box-to-pad assignment on its worst real shape: a ball grid
// whose footprint cannot match (the pads spread to twice their distance from
// the centre), so every box is far from every pad and the optimum pushes the
// whole grid outwards. Three levels: the solver alone on the scaled cost
// matrix, `assign` (matrix building included), and the whole chip run, which
// assigns once per orientation that shows the balls.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "assign/assign.h"
#include "assign/hungarian.h"
#include "detect/detect.h"
#include "glb/scene.h"
#include "load/kicad_mod.h"
#include "run/run.h"
#include "testkit/fixtures.h"
#include "util/num.h"

namespace vexil {
namespace {

constexpr double kBall = 0.5;  // ball and pad size, mm; pitch is 1 mm

double grid_coord(int k, int side) { return k - (side - 1) / 2.0; }

std::vector<FpPad> spread_pads(int side) {
    std::vector<FpPad> pads;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            FpPad p;
            p.id = std::to_string(pads.size() + 1);
            p.x_mm = 2 * grid_coord(c, side);
            p.y_mm = 2 * grid_coord(r, side);
            p.w_mm = p.h_mm = kBall;
            pads.push_back(p);
        }
    return pads;
}

std::vector<DetectedBbox> grid_boxes(int side) {
    std::vector<DetectedBbox> boxes;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const double x = grid_coord(c, side), y = grid_coord(r, side);
            DetectedBbox b;
            b.bbox_min = {x - kBall / 2, y - kBall / 2};
            b.bbox_max = {x + kBall / 2, y + kBall / 2};
            b.centroid = {x, y};
            b.area_mm2 = kBall * kBall;
            boxes.push_back(b);
        }
    return boxes;
}

// The matrix `assign` hands the solver for this grid (square, so no filler).
std::vector<int64_t> grid_cost_matrix(int side) {
    const std::vector<DetectedBbox> boxes = grid_boxes(side);
    const std::vector<FpPad> pads = spread_pads(side);
    const size_t n = boxes.size();
    std::vector<int64_t> cost(n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            cost[i * n + j] = saturate_cast<int64_t>(std::round(pair_cost(boxes[i], pads[j], AssignWeights{}) * 1e6));
    return cost;
}

void solver_on_grid(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const std::vector<int64_t> cost = grid_cost_matrix(side);
    const size_t n = static_cast<size_t>(side) * side;
    for (auto _ : state) benchmark::DoNotOptimize(solve_assignment(cost, n));
    state.counters["n"] = static_cast<double>(n);
}

void assign_on_grid(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const std::vector<DetectedBbox> boxes = grid_boxes(side);
    const std::vector<FpPad> pads = spread_pads(side);
    for (auto _ : state) benchmark::DoNotOptimize(assign(boxes, pads, AssignWeights{}));
    state.counters["n"] = static_cast<double>(boxes.size());
}

// --- The whole run on a modelled grid ---------------------------------------

// Square balls at 1 mm pitch under a body one pitch wider on each side.
GlbScene ball_grid_scene(int side) {
    GlbScene scene;
    scene.materials.resize(2);
    const float half = side / 2.0f + 1;
    testing::add_closed_cuboid(scene.tris, -half, -half, 0.4f, half, half, 1.5f, 0);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const float x = static_cast<float>(grid_coord(c, side)), y = static_cast<float>(grid_coord(r, side));
            const float h = static_cast<float>(kBall / 2);
            testing::add_closed_cuboid(scene.tris, x - h, y - h, 0.0f, x + h, y + h, 0.4f, 1);
        }
    scene.aabb_min = {-half, -half, 0.0f};
    scene.aabb_max = {half, half, 1.5f};
    return scene;
}

void run_on_grid(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const GlbScene scene = ball_grid_scene(side);
    const std::vector<FpPad> pads = spread_pads(side);
    const DetectionParams params = detection_params_for(pads);
    size_t attempts = 0;
    for (auto _ : state) {
        Result<RunOutput> out = run_chip(scene, pads, params, AssignWeights{}, VerdictTolerances{});
        attempts = out ? out->all_attempts.size() : 0;
        benchmark::DoNotOptimize(out);
    }
    state.counters["orientations"] = static_cast<double>(attempts);
    state.counters["balls"] = static_cast<double>(pads.size());
}

BENCHMARK(solver_on_grid)->Name("assign/solver/grid_never_matching")->Arg(34)->Arg(51)->Unit(benchmark::kMillisecond);
BENCHMARK(assign_on_grid)->Name("assign/assign/grid_never_matching")->Arg(34)->Arg(51)->Unit(benchmark::kMillisecond);
BENCHMARK(run_on_grid)
    ->Name("assign/run_chip/grid_never_matching")
    ->Arg(34)
    ->Arg(51)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace vexil
