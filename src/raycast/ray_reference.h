// The plain definition of a vertical ray's hits, for tests and benchmarks
// only: every triangle tested, hits in triangle order. The batch casts
// (cast_rays, cast_turned) must give exactly this at each point; being the
// slow way, it has no place in the program.
#pragma once

#include <cstdint>
#include <vector>

#include "raycast/ray_query.h"
#include "raycast/raycast.h"

namespace vexil {

inline std::vector<Hit> ray_against_mesh(const TriList& tris, double x, double y) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    std::vector<Hit> hits;
    for (size_t k = 0; k < tris.size(); ++k) {
        float z;
        if (ray_query::ray_hits(tris[k], fx, fy, z)) hits.push_back({static_cast<uint32_t>(k), z});
    }
    return hits;
}

}  // namespace vexil
