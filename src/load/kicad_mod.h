// The footprint's pads, read by a plain text scan of a .kicad_mod file.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vexil {

enum class PadKind { Smd, ThruHole, NpThruHole };

// "smd", "thru_hole", "np_thru_hole".
const char* pad_kind_text(PadKind kind);



struct FpPad {
    std::string id;
    PadKind kind = PadKind::Smd;
    double x_mm = 0;
    double y_mm = 0;
    double rot_deg = 0;
    double w_mm = 0;
    double h_mm = 0;
    std::optional<double> drill_mm;
    // Copper on the front (component) side: "F.Cu", "*.Cu" or "F&B.Cu" in
    // its layers, or no layers clause at all.
    bool front_copper = true;
    // A custom pad's copper in its own frame (before its turn, relative to
    // its position): x0, y0, x1, y1 covering the anchor pad and the points of
    // its drawn primitives. Nothing for other pads.
    std::optional<std::array<double, 4>> shape_extent;
};

// A drilled pad, plated or not.
inline bool is_hole(const FpPad& p) { return p.kind == PadKind::ThruHole || p.kind == PadKind::NpThruHole; }

// Pads in file order; at least one. Errors: "reading {}" with the OS cause;
// "no pads parsed from {}" without a cause.
Result<std::vector<FpPad>> load_kicad_mod(const std::filesystem::path& path);

// The scan itself, over text already in memory (possibly empty result).
std::vector<FpPad> parse_kicad_mod_pads(std::string_view text);

// Mean of the pad centres, in the pads' own frame; (0, 0) without pads.
std::array<double, 2> fp_centroid(const std::vector<FpPad>& pads);

}  // namespace vexil
