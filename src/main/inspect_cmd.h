// `vexil inspect <CHIP_DIR> [--port N] [--no-serve]`.
#pragma once

#include <cstdio>

#include "main/cli.h"
#include "util/error.h"

namespace vexil {

Status inspect_cmd(const CmdInspect& cmd, std::FILE* out);

}  // namespace vexil
