// The vision outcome in the baked model: the pin-1 context the bake left on
// the `vexil_pin1_marker` node, read before the write, and the vision
// members written over it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "inspector/bake/bake_locks.h"
#include "glb/glb_container.h"
#include "inspector/pin1/pin1_vision.h"
#include "util/error.h"

namespace vexil {

// The marker's context in a parsed GLB document; nothing when there is no
// marker object with `extras.vexil`.
std::optional<BakeTimePin1Meta> bake_time_meta(const GlbJson& doc);

// Sets the vision members on the marker's `extras.vexil` (replacing those of
// the same name, keeping all others); the marker's `confidence` changes only
// on a conclusive verdict. Errors: "GLB has no nodes array", "no
// vexil_pin1_marker node found in baked GLB", "pin1 marker missing extras",
// "vexil extras is not an object"; on error `doc` is unchanged.
Status apply_vision_outcome(GlbJson& doc, const VisionAnswer& answer, const VisionVerdict& verdict,
                            std::string_view expected_quadrant);

// Reads the baked GLB once under its lock, takes the bake-time context from
// it, applies the outcome and replaces the file through a temporary file and
// a rename. Errors: "reading baked GLB {}", the GLB container's messages,
// those of apply_vision_outcome, "writing {}".
Result<std::optional<BakeTimePin1Meta>> record_vision_outcome(const std::filesystem::path& baked_glb,
                                                              const VisionAnswer& answer,
                                                              const VisionVerdict& verdict,
                                                              std::string_view expected_quadrant, BakeLocks& locks);

}  // namespace vexil
