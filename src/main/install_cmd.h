// `vexil install`: deploys the compiled-in skill document into the claude
// CLI's per-user skills directory, writes the compiled-in inspector page next
// to the executable, checks for the viewer bundle there and probes the
// companion programs. Safe to run again: files are rewritten, directories
// created only when missing.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/command.h"
#include "util/error.h"

namespace vexil {

// Companions probed with "--version", in this order.
inline const std::vector<std::string> kCompanions = {"claude", "cadport", "norbel-wiki"};

// How long one companion's "--version" may take before it counts as missing.
inline constexpr std::chrono::seconds kCompanionProbeTimeout{30};

struct InstallInputs {
    std::optional<std::string> home;         // HOME, nothing when unset
    Result<std::filesystem::path> exe_dir;   // directory of the running executable
    std::string_view skill_md;               // the skill document to deploy
    std::string_view inspector_html;         // the page to put beside the executable
    std::vector<std::string> companions = kCompanions;
};

// The install flow on explicit inputs; progress on `out`, warnings about the
// page and the viewer assets on `err`. Fails only when HOME is unusable, the
// skill directory or file cannot be written, or the executable's directory
// is unknown.
Status install(const InstallInputs& in, std::FILE* out, std::FILE* err);

// `vexil install` as the program runs it: HOME from the environment, the
// running executable's directory, the compiled-in assets.
Status install_cmd(std::FILE* out, std::FILE* err);

// The command's row in the command table.
Command cli_install(unsigned cores);

// The first line of a companion's version output: up to the first line
// feed, without a trailing carriage return, invalid UTF-8 replaced.
std::string first_output_line(std::string_view output);

}  // namespace vexil
