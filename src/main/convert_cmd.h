// `vexil convert <CHIP_DIR> [--force]` and `vexil kicad ...`: make GLB models
// from STEP sources.
#pragma once

#include <cstdio>

#include "main/cli.h"
#include "util/error.h"

namespace vexil {

// Prints "<mpn>.glb: <n> triangles, <m> materials (<t>s)" on success.
Status convert_cmd(const CmdConvert& cmd, std::FILE* out);

}  // namespace vexil
