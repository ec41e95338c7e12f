// `vexil __read-model <FILE>`: the hidden command under which the program,
// started by itself, reads one model for its parent (convert.h,
// read_model_isolated). Not listed in the help; its output is for the
// parent alone.
#pragma once

#include <filesystem>

namespace vexil {

// Writes the model stream of FILE on standard output and returns the exit
// status (serve_model_read's). Anything else that writes on standard output
// while the model is read (a library's progress messages) goes to /dev/null
// instead, so it cannot corrupt the stream.
int read_model_cmd(const std::filesystem::path& model);

// `vexil __read-models`: models named on standard input, one reply each on
// standard output (convert.h's serve_model_reads).
int read_models_cmd();

}  // namespace vexil
