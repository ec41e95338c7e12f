// The footprints of a KiCad board (.kicad_pcb), each turned back into its
// own frame so that it can be linted like a library footprint.
//
// A board places a footprint at a position and angle and, on the bottom
// side, mirrors it. The pads' positions in the file are already in the
// footprint's frame, but their angles are the board's (the footprint's turn
// included), and a bottom footprint's pads are mirrored top to bottom (y
// negated, angles negated) with their layers moved to the B.* side. Undoing
// that gives back the library footprint the board was made from, which is
// what the model clause was written against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vexil {

// The largest board file read: real boards are a few megabytes, the largest
// tens; a board beyond this is refused whole.
inline constexpr uint64_t kMaxBoardBytes = uint64_t{256} << 20;
// How deep expressions may nest inside a footprint (KiCad writes fewer than
// ten levels); a deeper footprint is refused on its own.
inline constexpr size_t kMaxBoardNesting = 64;

struct BoardPart {
    std::string reference;   // "R1" as written (raw bytes); "" when the footprint has none
    std::string footprint;   // the library id as written: "Resistor_SMD:R_0805_2012Metric"
    std::string name;        // the library id's footprint name, after the colon
    bool back = false;       // on the bottom side, mirrored
    double x_mm = 0, y_mm = 0, angle_deg = 0;  // where the board puts it, in KiCad's frame
    size_t pads = 0;
    // The footprint in its own frame as a .kicad_mod text: its name, side,
    // attributes, pads (without the board's nets and ids) and first model
    // clause. Footprints the board made from one library footprint with the
    // same clause have the same text.
    std::string own_text;
    // Why the footprint cannot be linted (a bad number, nesting too deep);
    // "" when it can. `own_text` is empty then.
    std::string trouble;
};

struct Board {
    std::vector<BoardPart> parts;  // in file order
    // What kept part of the file from being read (an expression never
    // closed): the footprints before it are still there.
    std::string trouble;
};

// The footprints of a board text. Errors, for the file as a whole: "not a
// KiCad board (it does not begin with (kicad_pcb)".
Result<Board> parse_board(std::string_view text);

// The same for a file: a regular file of at most kMaxBoardBytes. Errors:
// "reading {}" with the cause.
Result<Board> read_board(const std::filesystem::path& path);

}  // namespace vexil
