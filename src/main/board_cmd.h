// `vexil board <BOARD.kicad_pcb> [--models DIR] [--out DIR] ...`: the parts of
// a KiCad board linted against their models, one line per reference.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kicad_lib/kicad_lib.h"
#include "main/command.h"
#include "main/sweep.h"
#include "util/error.h"

namespace vexil {

struct CmdBoard {
    std::filesystem::path board;
    // What KiCad's model-folder variables stand for; empty: each variable's
    // own value in the environment, else KiCad's installed models folder.
    std::filesystem::path models_dir;
    // Where the chip directories and the board's report go; empty: the
    // board's name with "-vexil" beside the board.
    std::filesystem::path out_dir;
    SweepOptions sweep;
    std::filesystem::path cache_dir;  // model readings kept between runs; empty: none
};

// How the board's references came out: each verdict, and the references
// whose footprint has no model clause, or a model that is not there (both
// count as unmatched for --fail-on).
struct BoardCounts {
    size_t references = 0;
    size_t with_model = 0;   // a model clause
    size_t model_found = 0;  // its file found and read
    size_t pass = 0, warn = 0, refuse = 0, unmatched = 0;
    size_t no_model = 0;     // no clause, or the file not found
    size_t linted = 0;       // distinct chips linted (references sharing one count once)
};

// The folders a board's model paths may name: KiCad's model-folder
// variables as `models_dir` or `getenv` give them (else the installed
// folder, when there is one), ${KIPRJMOD} and relative paths as the board's
// folder.
ModelFolders board_model_folders(const std::filesystem::path& board_dir, const std::filesystem::path& models_dir,
                                 const std::function<const char*(const char*)>& getenv_fn);

// The whole command: lines to `out`, the files into the output folder. Fails
// only when the board cannot be read or the output folder made.
Result<BoardCounts> board_command(const CmdBoard& cmd, std::FILE* out, std::FILE* err);

// True when a reference counted in `c` is at `level` or worse (no model
// counts as unmatched).
bool board_fails(const BoardCounts& c, Verdict level);

// The command's row in the command table.
Command cli_board(unsigned cores);

}  // namespace vexil
