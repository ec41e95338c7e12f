// The program's entry: parsing, the command that runs, exit statuses.
#pragma once

namespace vexil {

// Parses argv, runs one command, returns the process exit status:
// 0 finished (also after help/version), 1 command error, 2 rejected command
// line, 3 (kExitFailOn) finished but a chip is at or below --fail-on or a
// kicad conversion failed.
int cli_main(int argc, char** argv);

}  // namespace vexil
