// The run flow: load the chip's inputs, detect and fit in every orientation,
// write vexil-report.json and print one summary line. The timer starts before
// anything is read so the printed time covers loading and the report write.
#include "main/run_cmd.h"

#include <chrono>

#include <fmt/format.h>

#include "main/chip_inputs.h"
#include "main/verbose.h"

namespace vexil {

namespace {

// Elapsed time as whole seconds plus nanoseconds, summed in single precision.
[[maybe_unused]] float seconds_since(std::chrono::steady_clock::time_point start) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                  .count();
    auto secs = static_cast<uint64_t>(ns / 1'000'000'000);
    auto nanos = static_cast<uint32_t>(ns % 1'000'000'000);
    return static_cast<float>(secs) + static_cast<float>(nanos) / 1e9f;
}

}  // namespace

std::string summary_line(const std::string& mpn, const ChipReport& report, float seconds) {
    return fmt::format("{}: {} ({}/{} inside-pass, det={}, orient={}, {:.1f}s)", mpn,
                       verdict_name(report.verdict), report.inside_pass_count, report.fp_pad_count,
                       report.detected_count, report.orientation_idx, seconds);
}

Status run_cmd(const CmdRun& cmd, std::FILE* out) {
    const auto start = std::chrono::steady_clock::now();
    auto inputs = load_chip_inputs(cmd.chip_dir);
    if (!inputs) return tl::unexpected(inputs.error());
    if (cmd.verbose) fmt::print(out, "{}", verbose_header(inputs->scene, inputs->pads));
    (void)start;
    return fail("not yet implemented: detection pipeline");
}

}  // namespace vexil
