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
};

// Pads in file order; at least one. Errors: "reading {}" with the OS cause;
// "no pads parsed from {}" without a cause.
Result<std::vector<FpPad>> load_kicad_mod(const std::filesystem::path& path);

// The scan itself, over text already in memory (possibly empty result).
std::vector<FpPad> parse_kicad_mod_pads(std::string_view text);

// Mean of the pad centres, in the pads' own frame; (0, 0) without pads.
std::array<double, 2> fp_centroid(const std::vector<FpPad>& pads);

}  // namespace vexil
