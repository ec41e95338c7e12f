// `vexil sweep`: lint every chip directory under a cases directory and write
// the coverage matrix beside them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "main/command.h"
#include "report/coverage.h"
#include "util/error.h"
#include "util/rules.h"

namespace vexil {

// The command's row in the command table.
Command cli_sweep(unsigned cores);

// A chip's row and, when explained, the lines printed under it (empty for a
// chip that passes in the model's own pose).
struct SweptChip {
    CoverageRow row;
    std::string explanation;
    std::string library;  // info.json's category: the .pretty folder a chip came from
    std::string finding;  // when explained, the first finding's line ("" for none)
    std::vector<std::string> finding_kinds;  // when explained, every finding's kind ("turned", ...)
};

// Lints one chip directory and returns its row; never fails (a chip that
// cannot be linted becomes an unmatched row with a note). With `explain`
// also the chip's diagnosis files (a write failure is ignored, like the
// report's) and its printed lines.
SweptChip sweep_chip(const std::filesystem::path& chip_dir, bool explain, Rules rules = Rules::Spec);

// How many chips of each verdict a finished sweep wrote into its matrix.
struct SweepCounts {
    uint64_t pass = 0;
    uint64_t warn = 0;
    uint64_t refuse = 0;
    uint64_t unmatched = 0;
};

struct SweepOptions {
    unsigned jobs = 1;
    bool explain = false;
    Rules rules = Rules::Spec;
    // A JUnit report of the sweep (report/junit.h), written beside the matrix
    // files at the end; empty for none. Its cases fail at `fail_on` or worse.
    std::filesystem::path junit;
    Verdict fail_on = Verdict::Warn;
    // A terminal to draw the updating progress line on; none prints a line
    // per chip only. With `quiet`, chips that pass print no line of their own.
    std::FILE* progress = nullptr;
    bool quiet = false;
    // Lines that head the closing summary (what came before the sweep in
    // the same command, like the conversions of `kicad --lint`).
    std::string summary_head;
};

// The whole command: chips are linted on up to `jobs` threads, while progress
// lines and the summary go to `out` in sorted chip order, exactly as with one
// job. The matrix is written only once every chip has its row.
Result<SweepCounts> sweep_command(const std::filesystem::path& cases_dir, const SweepOptions& options, std::FILE* out);
Result<SweepCounts> sweep_command(const std::filesystem::path& cases_dir, unsigned jobs, std::FILE* out,
                                  bool explain = false, Rules rules = Rules::Spec);

// The sweep's options from the command line's words, shared by `sweep` and
// `kicad --lint`: --jobs, --fail-on, --explain, --rules, --junit.
struct SweepWords {
    std::string jobs, fail_on, rules = "product", junit;
    bool explain = false;
};
std::vector<Argument> sweep_arguments(SweepWords* words, std::string_view jobs_what = "Chips linted");
SweepOptions sweep_options(const SweepWords& words, unsigned cores, std::FILE* out, std::FILE* err);

// True when any chip counted in `c` is at or below `level` (Warn counts Warn,
// Refuse and Unmatched; a chip without a verdict is Unmatched).
bool sweep_fails(const SweepCounts& c, Verdict level);

}  // namespace vexil
