// `vexil sweep`: lint every chip directory under a cases directory and write
// the coverage matrix beside them.
#pragma once

#include <cstdio>
#include <filesystem>

#include "report/coverage.h"
#include "util/error.h"

namespace vexil {

// Lints one chip directory and returns its row; never fails (a chip that
// cannot be linted becomes an unmatched row with a note).
CoverageRow sweep_chip(const std::filesystem::path& chip_dir);

// The whole command: progress lines and the summary go to `out`.
Status sweep_command(const std::filesystem::path& cases_dir, std::FILE* out);

}  // namespace vexil
