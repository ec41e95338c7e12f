// Directories built whole before anyone sees them: the files go into a
// temporary directory beside the target, which is then renamed into the
// target's place in one step. A failure (a full disk, a killed process)
// leaves no half-made target that a later run would take for a finished one;
// and a symbolic link in the target's place is replaced, never written
// through.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace vexil {

struct StagedDir {
    std::filesystem::path target;
    std::filesystem::path temp;  // ".<name>.tmp-<pid>-XXXXXX" beside the target
};

// Makes the temporary directory (mode 0755). Errors: "not a directory name:
// {}", the OS message.
Result<StagedDir> stage_dir(const std::filesystem::path& target);

// Whether `name` is a staged directory's temporary name: a directory still
// being built (or left by a killed process), never a finished one.
bool is_staged_dir_name(const std::string& name);

// Removes the staged directories in `folder` that killed processes left: the
// owner is gone or the directory is older than kStaleTemporaryAge (see
// temporary_owner in util/file.h). Staged directories of live writers are
// left alone. Once per folder and batch: it reads the whole folder. Errors
// are ignored.
void remove_stale_staged_dirs(const std::filesystem::path& folder);

// Renames the staged directory to its target. When something is already
// there (a directory, a file or a symbolic link): with `replace` it is
// swapped out and removed (a link alone, not what it points to), without it
// nothing is changed and the result is false. Errors: the OS message; the
// staged directory is left for the caller to discard.
Result<bool> publish_dir(const StagedDir& staged, bool replace);

// Removes the staged directory with everything in it; errors are ignored.
void discard_dir(const StagedDir& staged);

}  // namespace vexil
