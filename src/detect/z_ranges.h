// Each triangle's lowest and highest Z in one orientation, computed in one
// pass and then read by the band search and the band split, which would
// otherwise each walk every triangle's nine coordinates again. Internal to
// the detect module; the ranges are derived from the scene by their single
// producer below, never stored in the scene itself.
#pragma once

#include <cstdint>
#include <vector>

#include "detect/contact_types.h"

namespace vexil {

// lo[i], hi[i] = tri_min(tris[i], 2), tri_max(tris[i], 2). The vectors are
// resized; their capacity is reused.
void tri_z_ranges(const TriList& tris, std::vector<float>& lo, std::vector<float>& hi);

// detect_bands with the triangles' lowest Z already at hand (z_lo as
// tri_z_ranges gives it for scene.tris); `hits` is scratch.
std::vector<Band> detect_bands_from(const OrientedScene& scene, const std::vector<float>& z_lo,
                                    const DetectionParams& params, std::vector<uint64_t>& hits);

}  // namespace vexil
