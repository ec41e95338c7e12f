// VRML 2.0 models as KiCad ships them (.wrl): Shape nodes with an
// IndexedFaceSet and a Material's diffuse colour, in KiCad's VRML unit of
// 2.54 mm (0.1 inch). Transform and Group nodes are followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "mesh/mesh.h"
#include "util/error.h"

namespace vexil {

inline constexpr uint64_t kMaxWrlBytes = uint64_t{64} << 20;
// Metres per VRML unit in KiCad's models.
inline constexpr double kWrlUnitMetres = 0.00254;

// The model of a VRML text, positions in metres, one material per colour.
// Errors (no context): a syntax error with its line (among them "{} is not a
// finite number", "{} in a list of numbers"), "the model expands to more
// than {} nodes|points|triangles" (shared nodes count each time they are
// used), "point {} {} {} is out of range once placed", "coordinate index {}
// out of range ({} points)", "the model has no faces".
Result<MeshModel> parse_wrl(std::string_view text);

// Reads and parses a file: "reading VRML {path}" over the causes above, the
// size limit or the OS message.
Result<MeshModel> read_wrl_model(const std::filesystem::path& path);

}  // namespace vexil
