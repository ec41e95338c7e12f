// `vexil run <CHIP_DIR> [--verbose]`: lint one chip and write its report.
#pragma once

#include <cstdio>
#include <string>

#include <filesystem>
#include <optional>

#include "main/command.h"
#include "report/chip_report.h"
#include "util/error.h"

namespace vexil {

struct CmdRun {
    std::filesystem::path chip_dir;
    bool verbose = false;
    bool explain = false;  // print the diagnosis and write vexil-diagnosis.json
    std::optional<Verdict> fail_on;  // exit kExitFailOn at this verdict or worse
    Rules rules = Rules::Product;
};

// The command's row in the command table.
Command cli_run(unsigned cores);

// The whole flow; console lines go to `out`. Returns the chip's verdict;
// errors are for the caller to print.
Result<Verdict> run_cmd(const CmdRun& cmd, std::FILE* out);

// "ABC123: Pass (8/8 inside-pass, det=8, orient=0, 0.4s)".
std::string summary_line(const std::string& mpn, const ChipReport& report, float seconds);

}  // namespace vexil
