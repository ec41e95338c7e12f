// The lint of one chip directory, the flow `run` and `sweep` share: read the
// inputs, choose what the rules judge, run every orientation, build and
// write the report, and when asked, diagnose the verdict and write the
// diagnosis and its picture. The commands differ only in what they make of
// the outcome: `run` prints it, `sweep` turns it into a row.
#pragma once

#include <filesystem>
#include <optional>

#include "diagnose/diagnose.h"
#include "lint/chip_inputs.h"
#include "report/chip_report.h"
#include "run/run.h"
#include "util/rules.h"

namespace vexil {

// What a failed write means. Required: the lint fails with "writing {}" and
// the write's error. BestEffort: a sweep over a library must not stop at a
// read-only chip, so the failure is ignored, and the files are not flushed
// one by one either (one sync covers the whole sweep).
enum class LintWrites { Required, BestEffort };

struct LintOptions {
    Rules rules = Rules::Product;
    bool explain = false;  // diagnose, and write vexil-diagnosis.json and .svg
    LintWrites writes = LintWrites::Required;
};

// The step a lint stopped at: one of reading the inputs, the run itself,
// writing the report or the diagnosis, or memory running out anywhere.
enum class LintStep { FootprintMissing, ModelMissing, Footprint, Model, Run, WriteReport, WriteDiagnosis, Memory };

struct LintFailure {
    LintStep step;
    Error error;
};

struct ChipLint {
    ChipInputs inputs;                     // as far as they were read
    std::optional<LintInput> judged;       // once the footprint is read
    std::optional<RunOutput> run;
    std::optional<ChipReport> report;      // built; written unless failure says otherwise
    float seconds = 0;                     // from the start to the report written
    std::optional<Diagnosis> diagnosis;    // with explain
    bool picture_written = false;          // vexil-diagnosis.svg
    std::optional<LintFailure> failure;
};

// The run of a chip's read model on what `rules` judge, as every lint makes
// it; the inspector keeps every pose tried as well.
Result<RunOutput> lint_run(const GlbScene& scene, const LintInput& judged, Rules rules,
                           KeepTried keep = KeepTried::No);

// The whole flow on `chip_dir`; never throws for lack of memory (that is the
// Memory step, the large inputs released).
ChipLint lint_chip(const std::filesystem::path& chip_dir, const LintOptions& options);

}  // namespace vexil
