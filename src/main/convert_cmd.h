// `vexil convert <CHIP_DIR> [--force]` and `vexil kicad ...`: make GLB models
// from STEP sources.
#pragma once

#include <cstdio>

#include <filesystem>

#include "main/command.h"
#include "util/error.h"

namespace vexil {

struct CmdConvert {
    std::filesystem::path chip_dir;
    bool force = false;
};

// The command's row in the command table.
Command cli_convert(unsigned cores);

// Prints "<mpn>.glb: <n> triangles, <m> materials (<t>s)" on success.
Status convert_cmd(const CmdConvert& cmd, std::FILE* out);

}  // namespace vexil
