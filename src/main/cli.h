// The command line: parsing, dispatch to the four commands, exit statuses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/rules.h"
#include "verdict/verdict.h"

namespace vexil {

// Exit status of a finished run or sweep whose chips did not clear --fail-on,
// and of a kicad batch that finished with a failed conversion.
constexpr int kExitFailOn = 3;

struct CmdRun {
    std::filesystem::path chip_dir;
    bool verbose = false;
    bool explain = false;  // print the diagnosis and write vexil-diagnosis.json
    std::optional<Verdict> fail_on;  // exit kExitFailOn at this verdict or worse
    Rules rules = Rules::Product;
};
struct CmdSweep {
    std::filesystem::path cases_dir = "test-cases";
    unsigned jobs = 1;  // worker threads
    std::optional<Verdict> fail_on;
    bool explain = false;  // diagnose each chip; print it for chips not passing in orientation 0
    Rules rules = Rules::Product;
};
struct CmdInspect {
    std::filesystem::path chip_dir;
    uint16_t port = 18420;
    bool no_serve = false;
    std::string host = "127.0.0.1";  // address the inspector listens on
    Rules rules = Rules::Product;
};
struct CmdInstall {};
struct CmdConvert {
    std::filesystem::path chip_dir;
    bool force = false;
};

struct CmdKicad {
    std::vector<std::filesystem::path> footprints;  // .kicad_mod files or .pretty folders
    std::filesystem::path models_dir;
    std::filesystem::path out_dir;
    unsigned jobs = 1;
    bool force = false;
};

using Cmd = std::variant<CmdRun, CmdSweep, CmdInspect, CmdInstall, CmdConvert, CmdKicad>;

struct Cli {
    Cmd cmd;
};

// Parses argv, runs one command, returns the process exit status:
// 0 finished (also after help/version), 1 command error, 2 rejected command
// line, 3 (kExitFailOn) finished but a chip is at or below --fail-on or a
// kicad conversion failed.
int cli_main(int argc, char** argv);

}  // namespace vexil
