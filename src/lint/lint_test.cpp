// The lint's outcome as its two commands read it: where it stopped, what it
// had learnt by then, and which failed writes stop it.
#include "lint/lint.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "testkit/helpers.h"
#include "testkit/synth.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using vexil::testing::make_chip_dir;
using vexil::testing::TempDir;
using vexil::testing::write_text;

// Each case spoils a passing chip directory in one way, then checks the step the lint stopped at,
// that no report was built or written, and whether pads were counted.
TEST(LintChip, StopsAtTheFirstFailingStepKeepingWhatWasRead) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        std::optional<LintStep> step;
        bool pads_counted;
    };
    const Case cases[] = {
        {"nothing wrong", [](const fs::path&) {}, std::nullopt, true},
        {"no footprint, no model",
         [](const fs::path& d) {
             fs::remove(d / "U1.kicad_mod");
             fs::remove(d / "U1.glb");
         },
         LintStep::FootprintMissing, false},
        {"no model", [](const fs::path& d) { fs::remove(d / "U1.glb"); }, LintStep::ModelMissing, false},
        {"footprint unreadable", [](const fs::path& d) { write_text(d / "U1.kicad_mod", "(footprint"); },
         LintStep::Footprint, false},
        // A sweep row still counts the pads of a chip whose model is unreadable.
        {"model unreadable", [](const fs::path& d) { write_text(d / "U1.glb", "not a model"); }, LintStep::Model,
         true},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const fs::path dir = make_chip_dir(tmp.path(), "U1");
        // make_chip_dir has just built a chip that passes, so the spoil is the only fault.
        c.spoil(dir);
        // Default options: Product rules, no explain, Required writes.
        const ChipLint lint = lint_chip(dir, LintOptions{});
        ASSERT_EQ(lint.failure.has_value(), c.step.has_value()) << c.what;
        if (c.step) {
            EXPECT_EQ(lint.failure->step, *c.step) << c.what;
            EXPECT_FALSE(lint.report) << c.what;
            EXPECT_FALSE(fs::exists(dir / "vexil-report.json")) << c.what;
        } else {
            EXPECT_EQ(lint.report->verdict, Verdict::Pass);
            EXPECT_TRUE(fs::exists(dir / "vexil-report.json"));
        }
        // The unreadable model still counts pads, because lint_steps judges the footprint when the
        // failed step is Model.
        EXPECT_EQ(lint.judged && !lint.judged->pads.empty(), c.pads_counted) << c.what;
        // The name comes from the directory alone, so it is there whatever failed.
        EXPECT_EQ(lint.inputs.paths.name, "U1") << c.what;
    }
}

TEST(LintChip, AFailedWriteStopsARunButNotASweep) {
    // A directory where a file should go makes every write of it fail.
    for (const char* blocked : {"vexil-report.json", "vexil-diagnosis.json", "vexil-diagnosis.svg"}) {
        TempDir tmp;
        const fs::path dir = make_chip_dir(tmp.path(), "U1");
        // A directory in the file's place makes each write to that path fail.
        fs::create_directory(dir / blocked);

        // Explain is on, so both diagnosis files are written as well as the report.
        const ChipLint required = lint_chip(dir, LintOptions{Rules::Product, true, LintWrites::Required});
        ASSERT_TRUE(required.failure) << blocked;
        EXPECT_EQ(required.failure->step, std::string(blocked) == "vexil-report.json" ? LintStep::WriteReport
                                                                                      : LintStep::WriteDiagnosis)
            << blocked;
        // The first link of the error chain is the write context with the blocked path.
        EXPECT_EQ(required.failure->error.chain.front(), "writing " + (dir / blocked).string());

        // The same blocked directory under BestEffort: no failure, and the diagnosis is still
        // built.
        const ChipLint best = lint_chip(dir, LintOptions{Rules::Product, true, LintWrites::BestEffort});
        EXPECT_FALSE(best.failure) << blocked;
        ASSERT_TRUE(best.diagnosis) << blocked;
        // A blocked diagnosis JSON does not stop the picture under BestEffort, so only a blocked
        // SVG leaves picture_written false.
        EXPECT_EQ(best.picture_written, std::string(blocked) != "vexil-diagnosis.svg") << blocked;
    }
}

}  // namespace
}  // namespace vexil
