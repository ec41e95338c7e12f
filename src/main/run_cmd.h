// `vexil run <CHIP_DIR> [--verbose]`: lint one chip and write its report.
#pragma once

#include <cstdio>
#include <string>

#include "main/cli.h"
#include "report/chip_report.h"
#include "util/error.h"

namespace vexil {

// The whole flow; console lines go to `out`. Returns the chip's verdict;
// errors are for the caller to print.
Result<Verdict> run_cmd(const CmdRun& cmd, std::FILE* out);

// "ABC123: Pass (8/8 inside-pass, det=8, orient=0, 0.4s)".
std::string summary_line(const std::string& mpn, const ChipReport& report, float seconds);

}  // namespace vexil
