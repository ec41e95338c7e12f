// `vexil run`: the lint of one chip, printed. The time on the summary line
// is the lint's, from before anything is read to the report written.
#include "main/run_cmd.h"

#include <memory>

#include <fmt/format.h>

#include "lint/lint.h"
#include "main/verbose.h"
#include "util/terminal_text.h"

namespace vexil {

// The chip's name passes through terminal_safe because it comes from a directory name and could
// hold control characters.
std::string summary_line(const std::string& mpn, const ChipReport& report, float seconds) {
    return fmt::format("{}: {} ({}/{} inside-pass, det={}, orient={}, {:.1f}s)", terminal_safe(mpn),
                       verdict_name(report.verdict), report.inside_pass_count, report.fp_pad_count,
                       report.detected_count, report.orientation_idx, seconds);
}

Command cli_run(unsigned) {
    struct Values {
        std::string dir, fail_on, rules = "product";
        bool verbose = false, explain = false;
    };
    // The values are held by a shared pointer so that the argument bindings and the run lambda
    // still point at the same storage after cli_run returns.
    auto v = std::make_shared<Values>();
    Command c;
    c.name = "run";
    c.help = "Run detection on one chip directory; emits vexil-report.json";
    c.arguments = {positional("CHIP_DIR", &v->dir), flag("--verbose", &v->verbose),
                   flag("--explain", &v->explain,
                        "Say in words why the chip got its verdict; writes vexil-diagnosis.json"),
                   fail_on_option(&v->fail_on), rules_option(&v->rules)};
    c.run = [v](std::FILE* out, std::FILE*) -> Result<int> {
        const CmdRun cmd{v->dir, v->verbose, v->explain, parse_fail_on(v->fail_on), *parse_rules(v->rules)};
        Result<Verdict> verdict = run_cmd(cmd, out);
        if (!verdict) return tl::unexpected(verdict.error());
        // An error passes straight through; otherwise the exit is kExitFailOn when the verdict
        // reaches the --fail-on level, and 0 when it does not or no level was given.
        return cmd.fail_on && *verdict >= *cmd.fail_on ? kExitFailOn : 0;
    };
    return c;
}

Result<Verdict> run_cmd(const CmdRun& cmd, std::FILE* out) {
    const ChipLint chip = lint_chip(cmd.chip_dir, LintOptions{cmd.rules, cmd.explain, LintWrites::Required});
    const std::optional<LintFailure>& failure = chip.failure;
    // Inputs that were read in full are described even when the run or a
    // write then failed.
    const bool read = chip.run || (failure && failure->step == LintStep::Run);
    if (cmd.verbose && read)
        fmt::print(out, "{}",
                   verbose_header(chip.inputs.scene, chip.judged->pads,
                                  pose_params(chip.judged->params, R3{}, cmd.rules), chip.judged->contacts));
    // A failed diagnosis write still prints the summary and the verbose tail before its error is
    // returned below; every other failure returns at once, with no summary line.
    if (failure && failure->step != LintStep::WriteDiagnosis) return tl::unexpected(failure->error);

    fmt::print(out, "{}\n", summary_line(chip.inputs.paths.mpn, *chip.report, chip.seconds));
    if (cmd.verbose) {
        std::optional<InfoJson> info;
        if (chip.inputs.info) info = chip.inputs.info->info;
        fmt::print(out, "{}", verbose_tail(info, *chip.report));
    }
    if (failure) return tl::unexpected(failure->error);
    // The explanation is printed only when the whole lint, writes included, succeeded.
    if (chip.diagnosis) fmt::print(out, "{}", explain_lines(*chip.diagnosis));
    return chip.report->verdict;
}

}  // namespace vexil
