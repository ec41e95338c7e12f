// Programs started in the background by tests: one whose standard output is
// read while it keeps running (a server printing its port), or a bare pid to
// wait for or kill.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "inspector/http/unique_fd.h"
#include "testkit/helpers.h"

namespace vexil::testing {

// `binary` with `args`, its standard output on a pipe; killed (SIGTERM) and
// reaped when the object goes.
class Running {
public:
    explicit Running(const std::vector<std::string>& args,
                     const std::filesystem::path& binary = vexil_binary());
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    bool started() const { return pid_ > 0; }

    // Standard output up to and including the first line matching `pattern`;
    // empty when it does not come within `timeout`.
    std::string read_until(const std::regex& pattern, std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    UniqueFd out_;
    std::string text_;
};

// Starts argv[0] with the arguments that follow, sharing the test's standard
// streams; its pid, or -1 when it could not start. The caller reaps it.
pid_t spawn(const std::vector<std::string>& argv);

}  // namespace vexil::testing
