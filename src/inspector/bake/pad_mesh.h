// Flat pad rectangles added to a GLB: their geometry in metres, the bytes
// they append to the binary payload and the buffer views, accessors and
// meshes that describe them. Chip pads and footprint pads share all of it;
// only the height and the nodes differ.
#pragma once

#include <string>
#include <vector>

#include "glb/glb_container.h"
#include "glb/scene.h"
#include "load/kicad_mod.h"
#include "util/error.h"

namespace vexil {

// An axis-aligned rectangle at one height, in single-precision metres in the
// model's frame (the footprint's Y negated: footprint Y points down, glTF Y
// up).
struct PadRect {
    Vec3f min{};  // (x0, y0, z)
    Vec3f max{};  // (x1, y1, z)
};

// The pad's rectangle at height `z_mm`; half sizes below 0.05 mm are raised
// to 0.05 mm so that no rectangle is thinner than 0.1 mm. The pad's rotation
// is not applied.
PadRect pad_rect(const FpPad& pad, double z_mm);

// What an edit may assume of the document: an object whose `bufferViews`,
// `accessors`, `meshes` and `nodes` are arrays when present. Checked before
// anything is changed. Errors: "GLB JSON not an object", "GLB JSON member
// `{}` is not an array".
Status check_editable_document(const GlbJson& doc);

// The member `key` of an object document, created as an empty array when
// absent (check_editable_document has ruled out other kinds).
GlbJson& array_member(GlbJson& doc, const char* key);

// Appends the rectangles' vertices and indices to the payload (aligned to 4
// bytes first), sets the first buffer's length, and appends two buffer views
// (the vertex view with a 12-byte stride), a position and an index accessor
// per rectangle, and one mesh per rectangle. Returns the index of the first new mesh; rectangle k has mesh
// first + k. The document must have passed check_editable_document.
size_t append_pad_meshes(GlbJson& doc, std::string& payload, const std::vector<PadRect>& rects);

// The node metadata holder: {"vexil": meta}.
GlbJson vexil_extras(GlbJson meta);

}  // namespace vexil
