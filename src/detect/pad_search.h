// The material-exclusion search with its memory budget exposed, so that the
// tests can drive every caching path (internal to the detect module).
#pragma once

#include <cstddef>
#include <vector>

#include "detect/detect.h"

namespace vexil {

// Cached covered-cell indices allowed per detect_pads_iterative call (64 MiB).
inline constexpr size_t kCellCacheBudget = size_t{1} << 24;

// detect_pads_iterative with a chosen budget; the result never depends on it.
std::vector<DetectedBbox> detect_pads_iterative_with_budget(const OrientedScene& scene,
                                                            const DetectionParams& params, size_t fp_pad_count,
                                                            size_t cell_cache_budget);
std::vector<DetectedBbox> detect_pads_iterative_with_budget(const OrientedScene& scene,
                                                            const DetectionParams& params, size_t fp_pad_count,
                                                            size_t cell_cache_budget, DetectScratch& scratch);

}  // namespace vexil
