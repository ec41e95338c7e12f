#include "main/progress.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

TEST(Progress, TellsDoneRateAndTimeLeft) {
    const struct {
        size_t done, total;
        double elapsed;
        const char* want;
    } cases[] = {
        {0, 12504, 0.0, "[    0/12504]"},
        {120, 12504, 34.1, "[  120/12504] 3.5/s, 58m 39s left"},
        {6000, 12504, 10.0, "[ 6000/12504] 600.0/s, 11s left"},
        {10, 100000, 1.0, "[    10/100000] 10.0/s, 2h 46m left"},
        {7, 7, 2.0, "[7/7] 3.5/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_text(c.done, c.total, c.elapsed), c.want);
}

// On a terminal the sweep draws one line that rewrites itself, and of the
// chips' own lines prints only those that do not pass; elsewhere every chip
// has its line and no control characters are written.
TEST(Progress, OnATerminalOneLineStandsInForTheRoutineOnes) {
    if (testing::run_command("command -v script").status != 0) GTEST_SKIP() << "script(1) is not installed";
    testing::TempDir tmp;
    const fs::path cases = tmp.path() / "cases";
    testing::make_chip_dir(cases, "A_GOOD");
    testing::make_chip_dir(cases, "B_BROKEN", SynthSpec{.break_footprint = true});
    testing::make_chip_dir(cases, "C_GOOD");
    const std::string sweep = fmt::format("'{}' sweep '{}' --jobs 1", testing::vexil_binary().string(), cases.string());

    const testing::Ran tty = testing::run_command(fmt::format("script -qec \"{}\" /dev/null", sweep));
    EXPECT_EQ(tty.status, 0) << tty.err;
    EXPECT_NE(tty.out.find("\r\033[K[3/3]"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("B_BROKEN"), std::string::npos) << tty.out;
    EXPECT_EQ(tty.out.find("A_GOOD"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("PASS=2 "), std::string::npos) << tty.out;

    const testing::Ran piped = testing::run_command(sweep);
    EXPECT_NE(piped.out.find("A_GOOD"), std::string::npos);
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
    EXPECT_EQ(piped.err.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace vexil
