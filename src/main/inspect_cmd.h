// `vexil inspect <CHIP_DIR> [--port N] [--no-serve]`: write the inspector
// manifest, print its conclusion, then serve the inspector page.
#pragma once

#include <cstdio>
#include <string>

#include "main/cli.h"
#include "util/error.h"
#include "visualize/manifest.h"

namespace vexil {

Status inspect_cmd(const CmdInspect& cmd, std::FILE* out);

// The console summary of a written manifest, one line each, '\n'-terminated.
std::string manifest_summary(const std::filesystem::path& manifest_path, const InspectorManifest& manifest);

}  // namespace vexil
