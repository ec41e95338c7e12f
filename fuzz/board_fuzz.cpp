// Feeds arbitrary bytes to the board reader. It may not crash, hang or grow
// without bound on any input, and what it reads must be stable: a footprint
// turned back into its own frame, put on a board as it stands (front side,
// no turn), reads back as the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kicad_board/board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto board = vexil::parse_board(text);
    if (!board) return 0;
    for (const vexil::BoardPart& part : board->parts) {
        if (!part.trouble.empty()) {
            if (!part.own_text.empty()) std::abort();
            continue;
        }
        if (part.own_text.rfind("(footprint ", 0) != 0) std::abort();
        if (part.name.find(':') != std::string::npos) continue;
        const auto again = vexil::parse_board("(kicad_pcb " + part.own_text + ")");
        if (!again || again->parts.size() != 1) std::abort();
        if (again->parts[0].trouble.empty() && again->parts[0].own_text != part.own_text) std::abort();
    }
    return 0;
}
