// KiCad board text for tests: library footprints placed on a board the way
// KiCad's editor places them, so that the board reader can be checked
// against footprints whose own frame is known.
#pragma once

#include <string>
#include <vector>

namespace vexil {

struct BoardPlacement {
    std::string library_text;  // a .kicad_mod footprint as the library has it
    std::string lib_id;        // "Package_SO:SOIC-8_3.9x4.9mm_P1.27mm"
    std::string reference;     // raw bytes, written as they are
    double x_mm = 0, y_mm = 0, angle_deg = 0;
    bool back = false;
};

// The footprint as a board file holds it. KiCad keeps a pad's position in
// the footprint's frame but writes its angle as the board sees it (its own
// plus the footprint's); flipping to the bottom mirrors top to bottom (y and
// angles negated, drawn points too) and moves every F.* layer to B.*.
std::string placed_footprint(const BoardPlacement& p);

// A whole board holding the placed footprints.
std::string board_text(const std::vector<BoardPlacement>& placements);

}  // namespace vexil
