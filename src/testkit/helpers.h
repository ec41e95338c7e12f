// Small helpers shared by the tests: a scratch directory that removes itself,
// and the path of the real-chip corpus when it is present.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

// Runs a shell command line, capturing stdout and stderr separately.
struct Ran {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};
Ran run_command(const std::string& command_line);

}  // namespace vexil::testing
