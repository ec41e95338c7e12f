// `vexil kicad <FOOTPRINTS>... --models <DIR> --out <CASES_DIR> [--jobs N]
// [--force]`: KiCad footprints and their 3D models made into chip directories
// ready for `vexil sweep`.
#pragma once

#include <cstdio>

#include "main/cli.h"
#include "util/error.h"

namespace vexil {

// One line per footprint in footprint order, then the summary; returns how
// many conversions failed (the program then exits with kExitFailOn). Fails
// only when there is nothing to do (no footprints, a missing argument, an
// unusable CASES_DIR); each footprint's trouble is its own line.
Result<size_t> kicad_cmd(const CmdKicad& cmd, std::FILE* out);

}  // namespace vexil
