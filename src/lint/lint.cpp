/*
 * Runs the lint of one chip directory: lint_chip guards lint_steps against running out of memory,
 * lint_steps reads the inputs, judges the pads, runs the chip, and builds and writes the report,
 * and with explain it hands over to diagnose_chip. Every step fills the one ChipLint, so whatever
 * was learnt before a failure stays for the caller, and a failure is recorded in out.failure and
 * ends the flow. write_output decides from LintWrites whether a failed write stops the lint. The
 * same option picks each write's durability: BestEffort defers flushing, Required flushes every
 * file.
 */
#include "lint/lint.h"

#include <chrono>
#include <new>

#include <fmt/format.h>

#include "util/file.h"

namespace vexil {

namespace {

// Elapsed time as whole seconds plus nanoseconds, summed in single precision.
float seconds_since(std::chrono::steady_clock::time_point start) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                  .count();
    // Splitting off whole seconds keeps the fraction exact before the float sum: 3'250'000'000 ns
    // gives 3 + 0.25.
    auto secs = static_cast<uint64_t>(ns / 1'000'000'000);
    auto nanos = static_cast<uint32_t>(ns % 1'000'000'000);
    return static_cast<float>(secs) + static_cast<float>(nanos) / 1e9f;
}

// Maps the four input-reading steps one to one onto their lint steps.
LintStep lint_step(InputStep step) {
    switch (step) {
        case InputStep::FootprintMissing: return LintStep::FootprintMissing;
        case InputStep::ModelMissing: return LintStep::ModelMissing;
        case InputStep::Footprint: return LintStep::Footprint;
        case InputStep::Model: return LintStep::Model;
    }
    // Reached only for a value outside the four enumerators, which is then reported as Model.
    return LintStep::Model;
}

// One file of the lint; true when the lint goes on.
bool write_output(const std::filesystem::path& path, const Status& written, LintStep step, const LintOptions& options,
                  ChipLint& out) {
    // Under BestEffort a failed write is never recorded and the flow goes on, so the caller learns
    // of it only through fields such as picture_written.
    if (written || options.writes == LintWrites::BestEffort) return true;
    // The context is the first entry of the error chain, "writing <path>", which the tests compare
    // against.
    out.failure = LintFailure{step, context(written.error(), fmt::format("writing {}", path.string()))};
    return false;
}

// Needs out.judged and out.run set; lint_steps calls it only after the report has been handled.
void diagnose_chip(const std::filesystem::path& chip_dir, const LintOptions& options, ChipLint& out) {
    const ChipInputs& in = out.inputs;
    const DetectionParams pose = pose_params(out.judged->params, out.run->rotation, options.rules);
    const Evidence evidence = gather_evidence(in.scene, out.judged->pads, *out.run, pose);
    out.diagnosis = diagnose(in.paths.mpn, evidence, footprint_model_rotate(in.paths.kicad_mod));
    const Durability durability = options.writes == LintWrites::BestEffort ? Durability::Deferred : Durability::Flushed;
    const std::filesystem::path json = chip_dir / "vexil-diagnosis.json";
    // Under Required a failed diagnosis JSON returns here, so the picture is never attempted.
    if (!write_output(json, write_diagnosis_json(json, *out.diagnosis, durability), LintStep::WriteDiagnosis, options,
                      out))
        return;
    const std::filesystem::path picture = chip_dir / "vexil-diagnosis.svg";
    const Status drawn =
        write_file_atomic(picture, diagnosis_svg(in.scene, evidence, *out.run, in.paths.mpn), durability);
    // Set from the write itself, so it stays false under BestEffort even though that failure is
    // dropped.
    out.picture_written = drawn.has_value();
    // The last step, so the result of write_output is not needed.
    write_output(picture, drawn, LintStep::WriteDiagnosis, options, out);
}

void lint_steps(const std::filesystem::path& chip_dir, const LintOptions& options, ChipLint& out) {
    const auto start = std::chrono::steady_clock::now();
    // Fills out.inputs as far as the reading got, so paths and name are there even when a read
    // fails.
    std::optional<InputFailure> unread = read_chip_inputs(chip_dir, out.inputs);
    // The judged pads are known as soon as the footprint is, so that a chip
    // whose model cannot be read still counts its pads.
    if (!unread || unread->step == InputStep::Model) out.judged = lint_input(out.inputs.pads, options.rules);
    if (unread) {
        out.failure = LintFailure{lint_step(unread->step), std::move(unread->error)};
        return;
    }
    const ChipInputs& in = out.inputs;
    // Uses the default KeepTried::No.
    Result<RunOutput> run = lint_run(in.scene, *out.judged, options.rules);
    if (!run) {
        out.failure = LintFailure{LintStep::Run, std::move(run.error())};
        return;
    }
    out.run = std::move(*run);
    // The report counts the judged pads.
    out.report = build_chip_report(in.paths.mpn, *out.run, out.judged->pads.size());
    const std::filesystem::path report = chip_dir / "vexil-report.json";
    const Durability durability = options.writes == LintWrites::BestEffort ? Durability::Deferred : Durability::Flushed;
    if (!write_output(report, write_chip_report_json(report, *out.report, durability), LintStep::WriteReport, options,
                      out))
        return;
    // Measured only once the report write has been handled, so it leaves out the diagnosis and
    // stays 0 when a Required report write fails.
    out.seconds = seconds_since(start);
    if (options.explain) diagnose_chip(chip_dir, options, out);
}

}  // namespace

// The run uses default-constructed AssignWeights and VerdictTolerances.
Result<RunOutput> lint_run(const GlbScene& scene, const LintInput& judged, Rules rules, KeepTried keep) {
    return run_chip(scene, judged.pads, judged.params, AssignWeights{}, VerdictTolerances{}, rules, keep);
}

ChipLint lint_chip(const std::filesystem::path& chip_dir, const LintOptions& options) {
    ChipLint out;
    try {
        lint_steps(chip_dir, options, out);
    } catch (const std::bad_alloc&) {
        // One chip too big for this machine must not cost a sweep its
        // matrix: what was learnt stays, the memory is given back.
        out.inputs.scene = GlbScene{};
        out.run.reset();
        out.report.reset();
        out.diagnosis.reset();
        // Replaces whatever failure had been recorded before the throw.
        out.failure = LintFailure{LintStep::Memory, Error{{"out of memory"}}};
    }
    return out;
}

}  // namespace vexil
