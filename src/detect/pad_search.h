// The material-exclusion search with its memory budget exposed, so that the
// tests can drive every caching path (internal to the detect module).
#pragma once

#include <cstddef>
#include <vector>

#include "detect/detect.h"
#include "detect/detect_scratch.h"

namespace vexil {

// The most materials the exclusion search pairs up: past it, the one- and
// two-material exclusions are drawn from the 16 band materials whose triangles
// span the widest XY boxes. Sixteen is well above the materials a chip model
// has in its contact slab (parts use a handful), and holds the search to 137
// candidates per orientation however many materials a model has, where a
// model with a material per triangle would otherwise ask for one per pair.
inline constexpr size_t kMaxSearchMaterials = 16;

// Cached covered-cell indices allowed per detect_pads_iterative call (64 MiB).
inline constexpr size_t kCellCacheBudget = size_t{1} << 24;

// detect_pads_iterative with a chosen budget; the result never depends on it.
std::vector<DetectedBbox> detect_pads_iterative_with_budget(const OrientedScene& scene,
                                                            const DetectionParams& params, size_t fp_pad_count,
                                                            size_t cell_cache_budget, DetectScratch* scratch = nullptr);

}  // namespace vexil
