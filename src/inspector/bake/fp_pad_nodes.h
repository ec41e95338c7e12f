// Footprint pad nodes: the KiCad footprint itself in the baked model, one
// flat rectangle per pad at height zero in the board's frame, grouped under a
// `vexil_fp_pads` root node, so a viewer can show footprint and chip together
// and a downstream tool can read every pad (drill and rotation included).
#pragma once

#include <string>
#include <vector>

#include "glb/glb_container.h"
#include "load/kicad_mod.h"
#include "util/error.h"

namespace vexil {

// Adds one node per footprint pad and the group, appending their geometry to
// `payload`. Returns the number of pads added (0, with nothing changed, for
// an empty footprint). Errors, with document and payload untouched: "GLB
// JSON not an object", "GLB JSON member `{}` is not an array".
Result<size_t> add_fp_pad_nodes(GlbJson& doc, std::string& payload, const std::vector<FpPad>& pads,
                                size_t orient_idx);

}  // namespace vexil
