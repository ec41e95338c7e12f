// Small helpers shared by the tests: a scratch directory that removes itself,
// the path of the real-chip corpus when it is present, files written and read
// whole, synthetic chip directories, and the built program run in a shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "testkit/synth.h"

namespace vexil::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The directory of real KiCad chips (one subdirectory per chip), or nothing
// when it is not there; tests that use it call GTEST_SKIP() then.
std::optional<std::filesystem::path> corpus_dir();

// The built `vexil` executable, for tests that run the program as a user would.
std::filesystem::path vexil_binary();

// Writes `text` to `path`, creating parent directories.
void write_text(const std::filesystem::path& path, const std::string& text);

// The whole file; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// A file of `size` bytes that takes no disk space, in place of whatever was
// at `path` (a link is replaced, not followed).
void make_sparse(const std::filesystem::path& path, uint64_t size);

// Makes the chip `package` describes and writes it into parent/<mpn>, `mpn`
// replacing the description's own when given; returns that directory. Throws
// when the description makes no chip or the files cannot be written: a test
// cannot go on then.
std::filesystem::path make_chip_dir(const std::filesystem::path& parent, SynthSpec package);
std::filesystem::path make_chip_dir(const std::filesystem::path& parent, const std::string& mpn,
                                    SynthSpec package = {});

// A VRML model of one flat strip of `n` triangles (a different model for
// each n), its first point at `first_point`.
std::string wrl_strip(int n, const std::string& first_point = "0 0 0");

// Runs a shell command line, capturing stdout and stderr separately.
struct Ran {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};
Ran run_command(const std::string& command_line);

// Runs the built program with `args` (shell words, quoted by the caller),
// under `timeout` when `timeout_seconds` is not 0, so that a hang shows as a
// failed status (124) rather than a hung test.
Ran run_vexil(const std::string& args, int timeout_seconds = 0);

}  // namespace vexil::testing
