// The run flow: load the chip's inputs, detect and fit in every orientation,
// write vexil-report.json and print one summary line. The timer starts before
// anything is read so the printed time covers loading and the report write.
#include "main/run_cmd.h"

#include <chrono>

#include <fmt/format.h>

#include "diagnose/diagnose.h"
#include "main/chip_inputs.h"
#include "main/verbose.h"
#include "run/run.h"
#include "util/terminal_text.h"

namespace vexil {

namespace {

// Elapsed time as whole seconds plus nanoseconds, summed in single precision.
float seconds_since(std::chrono::steady_clock::time_point start) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                  .count();
    auto secs = static_cast<uint64_t>(ns / 1'000'000'000);
    auto nanos = static_cast<uint32_t>(ns % 1'000'000'000);
    return static_cast<float>(secs) + static_cast<float>(nanos) / 1e9f;
}

}  // namespace

std::string summary_line(const std::string& mpn, const ChipReport& report, float seconds) {
    return fmt::format("{}: {} ({}/{} inside-pass, det={}, orient={}, {:.1f}s)", terminal_safe(mpn),
                       verdict_name(report.verdict), report.inside_pass_count, report.fp_pad_count,
                       report.detected_count, report.orientation_idx, seconds);
}

Result<Verdict> run_cmd(const CmdRun& cmd, std::FILE* out) {
    const auto start = std::chrono::steady_clock::now();
    auto inputs = load_chip_inputs(cmd.chip_dir);
    if (!inputs) return tl::unexpected(inputs.error());
    const ChipInputs& in = *inputs;
    const LintInput lint = lint_input(in.pads, cmd.rules);
    if (cmd.verbose)
        fmt::print(out, "{}",
                   verbose_header(in.scene, lint.pads, pose_params(lint.params, R3{}, cmd.rules),
                                  lint.contacts));

    const Result<RunOutput> run =
        run_chip(in.scene, lint.pads, lint.params, AssignWeights{}, VerdictTolerances{}, cmd.rules);
    if (!run) return tl::unexpected(run.error());

    const ChipReport report = build_chip_report(in.paths.mpn, *run, lint.pads.size());
    const std::filesystem::path report_path = cmd.chip_dir / "vexil-report.json";
    if (Status st = write_chip_report_json(report_path, report); !st)
        return fail_with(st.error(), fmt::format("writing {}", report_path.string()));

    fmt::print(out, "{}\n", summary_line(in.paths.mpn, report, seconds_since(start)));
    if (cmd.verbose) {
        std::optional<InfoJson> info;
        if (in.info) info = in.info->info;
        fmt::print(out, "{}", verbose_tail(info, report));
    }
    if (cmd.explain) {
        const Evidence evidence =
            gather_evidence(in.scene, lint.pads, *run, pose_params(lint.params, run->rotation, cmd.rules));
        const Diagnosis d = diagnose(in.paths.mpn, evidence, footprint_model_rotate(in.paths.kicad_mod));
        const std::filesystem::path path = cmd.chip_dir / "vexil-diagnosis.json";
        if (Status st = write_diagnosis_json(path, d); !st)
            return fail_with(st.error(), fmt::format("writing {}", path.string()));
        const std::filesystem::path picture = cmd.chip_dir / "vexil-diagnosis.svg";
        if (Status st = write_file_atomic(picture, diagnosis_svg(in.scene, evidence, *run, in.paths.mpn)); !st)
            return fail_with(st.error(), fmt::format("writing {}", picture.string()));
        fmt::print(out, "{}", explain_lines(d));
    }
    return report.verdict;
}

}  // namespace vexil
