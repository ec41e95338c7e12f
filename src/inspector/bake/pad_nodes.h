// Chip pad nodes and the pin-1 marker: one flat rectangle per footprint pad
// whose vertical ray meets the chip, at the lowest surface it meets, a
// `vexil_pin1_marker` node with the bake-time pin-1 confidence, and a
// `vexil_chip_pads` group holding them. Downstream tools read pad positions
// and pin 1 straight from the baked model's scene graph.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "glb/glb_container.h"
#include "load/kicad_mod.h"
#include "orient/orient.h"
#include "raycast/raycast.h"
#include "util/error.h"

namespace vexil {

// The marker's confidence, decided from the chosen orientation and the
// number of orientations tied for the best projection.
struct Pin1Confidence {
    const char* confidence;        // "high", "ambiguous" or "assumed"
    const char* indicator_method;
    std::string note;
};

Pin1Confidence pin1_confidence(size_t orient_idx, size_t tied_count);

// The frame the projections were cast in. Model: the rectangles are laid out
// in the model's own axes at the heights found, whatever the turn (the bake
// the reference rules always made). Turned: they were cast on the model
// turned by `rotation`, and the group carries the turn back (its inverse, as
// the node's rotation), so each chip pad sits on the contact it met in the
// model as loaded, and pin1_position_mm is given in the model's frame.
enum class ChipPadFrame { Model, Turned };

// The unit quaternion (x, y, z, w) of the inverse of `rotation`: what turns
// the turned model's axes back onto the model's own.
std::array<double, 4> inverse_quaternion(const R3& rotation);

// Adds the chip pad nodes, the marker (when a hit pad is pin 1) and the
// group to a parsed GLB's document, appending their geometry to `payload`.
// `projections` are the chosen orientation's, one per pad in pad order;
// `tied` the orientations tied for the highest hit count, ascending. Returns
// the number of chip pad nodes (0, with nothing changed, when no pad ray hit
// the chip). Errors, with document and payload untouched: "GLB JSON not an
// object", "GLB JSON member `{}` is not an array".
Result<size_t> add_pad_nodes(GlbJson& doc, std::string& payload, const std::vector<FpPad>& pads,
                             const std::vector<PadProjection>& projections, size_t orient_idx, const R3& rotation,
                             const std::vector<size_t>& tied, ChipPadFrame frame = ChipPadFrame::Model);

}  // namespace vexil
