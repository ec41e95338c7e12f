// `vexil kicad <FOOTPRINTS>... --models <DIR> --out <CASES_DIR> [--jobs N]
// [--force]`: KiCad footprints and their 3D models made into chip directories
// ready for `vexil sweep`.
#pragma once

#include <cstdio>

#include <filesystem>
#include <vector>

#include "main/command.h"
#include "main/sweep.h"
#include "util/error.h"

namespace vexil {

struct CmdKicad {
    std::vector<std::filesystem::path> footprints;  // .kicad_mod files or .pretty folders
    std::filesystem::path models_dir;
    std::filesystem::path out_dir;
    unsigned jobs = 1;
    bool force = false;
    // Where model readings are kept between runs (model_cache.h); empty
    // reads every model.
    std::filesystem::path cache_dir;
    // The updating progress line's terminal, and whether it stands in for the
    // routine lines (sweep.h's SweepOptions says the same for the sweep).
    std::FILE* progress = nullptr;
    bool quiet = false;
};

// The outcome of the conversions: the counts and the summary line.
struct KicadDone {
    size_t failed = 0;
    std::string summary;
};

// The command's row in the command table.
Command cli_kicad(unsigned cores);

// One line per footprint in footprint order, then the summary; returns how
// many conversions failed (the program then exits with kExitFailOn). Fails
// only when there is nothing to do (no footprints, a missing argument, an
// unusable CASES_DIR); each footprint's trouble is its own line.
// A conversion cache that cannot be written is said once on `err`.
Result<size_t> kicad_cmd(const CmdKicad& cmd, std::FILE* out, std::FILE* err = nullptr);

// The same without printing the summary: `kicad --lint` prints it with the
// sweep's, at the end.
Result<KicadDone> make_chip_dirs(const CmdKicad& cmd, std::FILE* out, std::FILE* err);

}  // namespace vexil
