// A command of the program as the command line sees it: its name, its help,
// the words it takes and what runs once they are read. Each command's file
// defines its own row (run_cmd.cpp has cli_run, and so on) and cli.cpp lists
// the rows in the order the help shows them, so a new command is its own
// file plus one line there. The parser library stays inside cli.cpp.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/rules.h"
#include "verdict/verdict.h"

namespace vexil {

// Exit status of a finished run or sweep whose chips did not clear --fail-on,
// and of a kicad batch that finished with a failed conversion.
constexpr int kExitFailOn = 3;

// One word, or one option with its value, of a command.
struct Argument {
    enum class Kind { Positional, Option, Flag };
    Kind kind = Kind::Option;
    std::string names;          // "CHIP_DIR", "--port", "-j,--jobs"
    std::string help;
    std::string value_name;     // "<PORT>" in the help; "" for none
    std::string shown_default;  // the default the help shows; "" for none
    bool required = false;
    std::string* text = nullptr;               // a positional's or an option's value
    std::vector<std::string>* texts = nullptr;  // a positional that takes every remaining word
    bool* flag = nullptr;                      // set when the flag is given
    // "" when a value is acceptable, else what is wrong with it; none: any
    // value is.
    std::function<std::string(const std::string&)> check;
};

struct Command {
    std::string name;
    std::string help;
    std::string footer;  // below the options in the command's help; "" for none
    std::vector<Argument> arguments;
    // Runs the command on the values the arguments received: the exit status
    // of a finished command (0, or kExitFailOn), or its error.
    std::function<Result<int>(std::FILE* out, std::FILE* err)> run;
};

// One row of the command table: the command, given the machine's core
// count (what --jobs defaults to and is capped by).
using CommandRow = Command (*)(unsigned cores);

// The options and words several commands take, each read one way.
Argument positional(std::string name, std::string* text, bool required = true);
Argument option(std::string names, std::string* text, std::string value_name, std::string help = "");
Argument flag(std::string names, bool* value, std::string help = "");

// --fail-on <LEVEL>: warn, refuse or unmatched.
Argument fail_on_option(std::string* text);
std::optional<Verdict> parse_fail_on(const std::string& text);

// --rules <RULES>: product or spec.
Argument rules_option(std::string* text);

// -j,--jobs <N>: an integer from 1 to 1024; `what` begins its help ("Chips
// linted"). jobs_value is the count a command runs with: the cores when none
// was given, and never more than kJobsPerCore per core.
Argument jobs_option(std::string* text, std::string_view what);
unsigned jobs_value(const std::string& text, unsigned cores);

// A port: a decimal integer from 0 to 65535, a leading plus sign allowed.
std::optional<uint16_t> parse_port(const std::string& text);

// The exit status of a command that either finished or failed.
Result<int> finished(const Status& st);

}  // namespace vexil
