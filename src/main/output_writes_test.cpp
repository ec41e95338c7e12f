// The program's output files, through the binary: a write that fails (a
// file-size limit, as a full disk would) or a process killed at any moment
// leaves the previous file whole and no temporary behind (the next write
// clears a killed writer's); a symbolic link in an output's place is
// replaced, and the file it points to is left alone.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testkit/helpers.h"
#include "testkit/running.h"
#include "testkit/synth.h"
#include "util/file.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::make_chip_dir;
using testing::Ran;
using testing::spawn;
using testing::TempDir;

std::string binary() { return testing::vexil_binary().string(); }

std::string contents(const fs::path& p) { return read_file(p, kMaxManifestBytes).value_or("<unreadable>"); }

// Names in `dir` (not below) that look like a temporary file.
std::vector<std::string> temporaries_in(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(e.path().string());
    return found;
}

// Each command's outputs, with the error a failed write of its first output
// gives: always the file's name, then the system's reason.
struct Command {
    const char* name;
    std::string args;
    std::vector<fs::path> outputs;
    std::string write_error;
};

std::vector<Command> commands(const fs::path& cases, const fs::path& chip) {
    const std::string efbig = "File too large (os error 27)";
    const fs::path report = chip / "vexil-report.json", manifest = chip / "vexil-inspector.json";
    return {
        {"run", "run " + chip.string(), {report}, fmt::format("Error: writing {}\n\nCaused by:\n    {}\n", report.string(), efbig)},
        {"inspect", "inspect --no-serve " + chip.string(), {manifest},
         fmt::format("Error: writing {}\n\nCaused by:\n    {}\n", manifest.string(), efbig)},
        {"sweep", "sweep " + cases.string(), {cases / "coverage-matrix.json", cases / "coverage.html", report},
         fmt::format("Error: writing {}\n\nCaused by:\n    {}\n", (cases / "coverage-matrix.json").string(), efbig)},
    };
}

TEST(OutputWrites, AFailedWriteLeavesThePreviousFileWhole) {
    TempDir tmp;
    const fs::path cases = tmp.path() / "cases";
    const fs::path chip = make_chip_dir(cases, "CHIP_A");
    for (const Command& c : commands(cases, chip)) {
        SCOPED_TRACE(c.name);
        const Ran first = testing::run_command(fmt::format("timeout 120 '{}' {}", binary(), c.args));
        ASSERT_EQ(first.status, 0) << first.err;
        // Outputs that already hold what the command would write are kept
        // as they are; these must be replaced.
        std::vector<std::string> before;
        for (const fs::path& o : c.outputs) {
            testing::write_text(o, "previous " + o.filename().string() + "\n");
            before.push_back(contents(o));
        }
        // No byte may be written to a file: every write fails with EFBIG.
        // The error text and status travel through a pipe, which the limit
        // does not touch.
        const Ran failed = testing::run_command(fmt::format(
            "(ulimit -f 0; timeout 120 '{}' {} 2>&1 >/dev/null; echo \"status=$?\") | cat", binary(), c.args));
        EXPECT_EQ(failed.out, c.write_error + "status=1\n");
        for (size_t k = 0; k < c.outputs.size(); ++k) EXPECT_EQ(contents(c.outputs[k]), before[k]) << c.outputs[k];
        EXPECT_EQ(temporaries_in(chip), std::vector<std::string>{});
        EXPECT_EQ(temporaries_in(cases), std::vector<std::string>{});
    }
}

// Kills `run` at points spread over its whole run time, the report write
// included. Whenever it dies, the report is the previous one or the new one,
// byte for byte; a temporary left by a kill between write and rename is
// removed by the next run.
TEST(OutputWrites, AKilledRunNeverLeavesABrokenReport) {
    TempDir tmp;
    const fs::path chip = make_chip_dir(tmp.path(), "CHIP_K");
    const fs::path report = chip / "vexil-report.json";
    const std::vector<std::string> args = {binary(), "run", chip.string()};

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = spawn(args);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto full = std::chrono::steady_clock::now() - start;
    const std::string whole = contents(report);
    ASSERT_TRUE(Json::accept(whole));

    // A report that already holds the run's bytes is kept, not rewritten;
    // each try starts from another one so that the run has to replace it.
    constexpr int kTries = 40;
    for (int k = 0; k < kTries; ++k) {
        const std::string previous = fmt::format("{{\"previous\": {}}}\n", k);
        testing::write_text(report, previous);
        pid = spawn(args);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(full * (k + 1) / kTries);
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string now = contents(report);
        ASSERT_TRUE(now == previous || now == whole) << "after a kill at " << k + 1 << "/" << kTries
                                                     << " of the run time: " << now;
    }
    const Ran last = testing::run_command(fmt::format("timeout 120 '{}' run '{}'", binary(), chip.string()));
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(contents(report), whole);
    EXPECT_EQ(temporaries_in(chip), std::vector<std::string>{});
}

TEST(OutputWrites, ALinkInAnOutputsPlaceIsReplacedNotFollowed) {
    TempDir tmp;
    const fs::path cases = tmp.path() / "cases";
    const fs::path chip = make_chip_dir(cases, "CHIP_L");
    for (const Command& c : commands(cases, chip)) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> victims;
        for (const fs::path& o : c.outputs) {
            victims.push_back(tmp.path() / ("victim-" + o.filename().string()));
            testing::write_text(victims.back(), "someone else's file");
            fs::remove(o);
            fs::create_symlink(victims.back(), o);
        }
        const Ran r = testing::run_command(fmt::format("timeout 120 '{}' {}", binary(), c.args));
        ASSERT_EQ(r.status, 0) << r.err;
        for (size_t k = 0; k < c.outputs.size(); ++k) {
            EXPECT_EQ(contents(victims[k]), "someone else's file") << victims[k];
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.outputs[k]))) << c.outputs[k];
            EXPECT_NE(contents(c.outputs[k]).find(c.outputs[k].extension() == ".html" ? "<html" : "{"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace vexil
