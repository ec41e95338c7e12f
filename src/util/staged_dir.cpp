// The swap uses renameat2: RENAME_NOREPLACE so that a target made meanwhile
// is kept, RENAME_EXCHANGE so that a replaced target is never missing, not
// even for a moment. On a file system without them (EINVAL) the same is done
// in two renames through a second temporary directory.
#include "util/staged_dir.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "util/file.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxNameInTemp = 200;  // as write_file_atomic: the temporary name fits NAME_MAX

bool owner_gone(long pid) {
    return pid <= 0 || pid != static_cast<pid_t>(pid) || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM);
}

// The owner's pid when `name` is a staged directory's temporary name (of any
// target), else nothing.
std::optional<long> staged_owner(const std::string& name) {
    const size_t mark = name.rfind(".tmp-");
    if (name.empty() || name[0] != '.' || mark == std::string::npos || mark < 1) return std::nullopt;
    return temporary_owner(name, name.substr(1, mark - 1));
}

}  // namespace

bool is_staged_dir_name(const std::string& name) { return staged_owner(name).has_value(); }

namespace {

Result<fs::path> make_temp_dir(const fs::path& target) {
    const std::string name = target.filename().string();
    std::string temp = (target.parent_path() / fmt::format(".{}.tmp-{}-XXXXXX", name.substr(0, kMaxNameInTemp),
                                                           static_cast<long>(::getpid())))
                           .string();
    if (!::mkdtemp(temp.data())) return fail(os_message(errno));
    // mkdtemp makes it for its owner alone; a chip directory is readable
    // like any the user makes.
    if (::chmod(temp.c_str(), 0755) != 0) {
        const int err = errno;
        ::rmdir(temp.c_str());
        return fail(os_message(err));
    }
    return fs::path(temp);
}

// Without renameat2's flags: the old target moves into a second temporary
// directory, the new one takes its place, and the old one is removed; should
// the second rename fail, the old target is put back.
Status replace_in_two_steps(const StagedDir& s) {
    Result<fs::path> aside = make_temp_dir(s.target);
    if (!aside) return tl::unexpected(aside.error());
    const fs::path old = *aside / "old";
    if (::rename(s.target.c_str(), old.c_str()) != 0) {
        const int err = errno;
        ::rmdir(aside->c_str());
        return fail(os_message(err));
    }
    if (::rename(s.temp.c_str(), s.target.c_str()) != 0) {
        const int err = errno;
        ::rename(old.c_str(), s.target.c_str());
        ::rmdir(aside->c_str());
        return fail(os_message(err));
    }
    std::error_code ignored;
    fs::remove_all(*aside, ignored);
    return {};
}

}  // namespace

void remove_stale_staged_dirs(const fs::path& folder) {
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::optional<long> owner = staged_owner(it->path().filename().string());
        std::error_code entry_ec;
        if (!owner || it->is_symlink(entry_ec) || !it->is_directory(entry_ec)) continue;
        const auto age = now - it->last_write_time(entry_ec);
        if (owner_gone(*owner) || age > kStaleTemporaryAge) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

Result<StagedDir> stage_dir(const fs::path& target) {
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return fail("not a directory name: " + target.string());
    Result<fs::path> temp = make_temp_dir(target);
    if (!temp) return tl::unexpected(temp.error());
    return StagedDir{target, *temp};
}

Result<bool> publish_dir(const StagedDir& s, bool replace) {
    if (::renameat2(AT_FDCWD, s.temp.c_str(), AT_FDCWD, s.target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST && !replace) return false;
    if (errno == EEXIST) {
        if (::renameat2(AT_FDCWD, s.temp.c_str(), AT_FDCWD, s.target.c_str(), RENAME_EXCHANGE) == 0) {
            // The old target now sits under the temporary name; a link is
            // removed as a link (remove_all never follows one).
            std::error_code ignored;
            fs::remove_all(s.temp, ignored);
            return true;
        }
        if (errno != EINVAL) return fail(os_message(errno));
    } else if (errno != EINVAL && errno != ENOSYS) {
        return fail(os_message(errno));
    }
    // A file system without the flags.
    if (something_at(s.target)) {
        if (!replace) return false;
        if (Status st = replace_in_two_steps(s); !st) return tl::unexpected(st.error());
        return true;
    }
    if (::rename(s.temp.c_str(), s.target.c_str()) != 0) return fail(os_message(errno));
    return true;
}

void discard_dir(const StagedDir& s) {
    std::error_code ignored;
    fs::remove_all(s.temp, ignored);
}

}  // namespace vexil
