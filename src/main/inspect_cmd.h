// `vexil inspect <CHIP_DIR> [--port N] [--no-serve]`: write the inspector
// manifest, print its conclusion, then serve the inspector page.
#pragma once

#include <cstdio>
#include <string>

#include <cstdint>
#include <filesystem>

#include "main/command.h"
#include "util/error.h"
#include "inspector/manifest.h"

namespace vexil {

struct CmdInspect {
    std::filesystem::path chip_dir;
    uint16_t port = 18420;
    bool no_serve = false;
    std::string host = "127.0.0.1";  // address the inspector listens on
    Rules rules = Rules::Product;
};

// The command's row in the command table.
Command cli_inspect(unsigned cores);

Status inspect_cmd(const CmdInspect& cmd, std::FILE* out);

// The console summary of a written manifest, one line each, '\n'-terminated.
std::string manifest_summary(const std::filesystem::path& manifest_path, const InspectorManifest& manifest);

}  // namespace vexil
