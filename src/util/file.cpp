#include "util/file.h"

#include <cerrno>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include <fmt/format.h>

namespace vexil {

namespace {

// Closes the descriptor on every way out.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

Status check_readable(const struct stat& st, uint64_t max_bytes) {
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("not a regular file ({})", kind_of(st.st_mode)));
    if (static_cast<uint64_t>(st.st_size) > max_bytes)
        return fail(fmt::format("too large: {} bytes, at most {}", st.st_size, max_bytes));
    return {};
}

// Reads to the end, never past max_bytes. The size from fstat is only a
// hint: the file may grow while it is read, and files such as those in /proc
// report 0 and then deliver more. The buffer starts a byte longer than the
// hint, so the read that meets the end of a file of the hinted size has room
// and the buffer is not grown (and the whole file copied) just to learn that.
template <class Buffer>
Result<Buffer> read_bounded(int fd, uint64_t size_hint, uint64_t max_bytes) {
    Buffer out;
    size_t got = 0;
    try {
        out.resize(static_cast<size_t>(std::min(size_hint, max_bytes) + 1));
        for (;;) {
            if (got == out.size()) {
                if (got > max_bytes) break;
                const uint64_t grown = std::max<uint64_t>(uint64_t{got} * 2, uint64_t{got} + (1 << 16));
                out.resize(static_cast<size_t>(std::min(grown, max_bytes + 1)));
            }
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(os_message(errno));
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        return fail(fmt::format("out of memory reading {} bytes", size_hint));
    }
    if (got > max_bytes) return fail(fmt::format("too large: more than {} bytes", max_bytes));
    out.resize(got);
    return out;
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_message(errno));
        }
        if (n == 0) return fail("write accepted zero bytes");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Outputs are readable like any file the user writes.
constexpr mode_t kOutputMode = 0644;

constexpr std::string_view kTmpMark = ".tmp-";
constexpr size_t kRandomChars = 6;  // mkstemp's XXXXXX
// Temporary names must fit in NAME_MAX (255) with the dot, the mark, a pid
// and the random part; longer target names are cut to this many bytes.
constexpr size_t kMaxTargetNameInTemp = 200;

std::string_view name_in_temp(std::string_view target_name) {
    return target_name.substr(0, std::min(target_name.size(), kMaxTargetNameInTemp));
}

bool process_alive(long pid) {
    if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

// Looked at before opening, so that a device is never opened at all
// (opening some has effects); checked again on the open descriptor, which is
// what is actually read.
Result<OpenedFile> open_regular_file(const std::filesystem::path& path, uint64_t max_bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(os_message(errno));
    if (Status ok = check_readable(st, max_bytes); !ok) return tl::unexpected(ok.error());
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.fd < 0) return fail(os_message(errno));
    if (::fstat(fd.fd, &st) != 0) return fail(os_message(errno));
    if (Status ok = check_readable(st, max_bytes); !ok) return tl::unexpected(ok.error());
    return OpenedFile{std::exchange(fd.fd, -1), static_cast<uint64_t>(st.st_size)};
}

namespace {

template <class Buffer>
Result<Buffer> read_regular(const std::filesystem::path& path, uint64_t max_bytes) {
    Result<OpenedFile> opened = open_regular_file(path, max_bytes);
    if (!opened) return tl::unexpected(std::move(opened.error()));
    const Fd fd(opened->fd);
    return read_bounded<Buffer>(fd.fd, opened->size, max_bytes);
}

// Whether `path` already is what a write of `bytes` would leave there: a
// regular file, not a link, with one name, ours, of the output mode, holding
// exactly these bytes. Replacing such a file would change nothing but its
// inode and times, yet it costs a new inode and a rename (on ext4 a rename
// over a file also starts its writeback at once). Such a file is kept: its
// times are set to now, as a rewrite would have left them (tools like make
// compare them), and a flushed write flushes it, so the caller's bytes are on
// the disk either way.
bool keep_identical(const std::filesystem::path& path, std::string_view bytes, Durability durability) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.fd < 0) return false;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != kOutputMode || static_cast<uint64_t>(st.st_size) != bytes.size())
        return false;
    const Result<std::string> have = read_bounded<std::string>(fd.fd, bytes.size(), bytes.size());
    if (!have || *have != bytes) return false;
    if (::futimens(fd.fd, nullptr) != 0) return false;
    return durability != Durability::Flushed || ::fsync(fd.fd) == 0;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
    return read_regular<std::string>(path, max_bytes);
}

Result<Bytes> read_file_bytes(const std::filesystem::path& path, uint64_t max_bytes) {
    return read_regular<Bytes>(path, max_bytes);
}

std::optional<long> temporary_owner(std::string_view name, std::string_view target_name) {
    const std::string_view base = name_in_temp(target_name);
    if (name.size() < 1 + base.size() + kTmpMark.size() || name[0] != '.') return std::nullopt;
    name.remove_prefix(1);
    if (!name.starts_with(base)) return std::nullopt;
    name.remove_prefix(base.size());
    if (!name.starts_with(kTmpMark)) return std::nullopt;
    name.remove_prefix(kTmpMark.size());
    long pid = 0;
    size_t digits = 0;
    while (digits < name.size() && digits < 10 && name[digits] >= '0' && name[digits] <= '9')
        pid = pid * 10 + (name[digits++] - '0');
    if (digits == 0 || name.size() != digits + 1 + kRandomChars || name[digits] != '-') return std::nullopt;
    for (char c : name.substr(digits + 1))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
    return pid;
}

void remove_stale_temporaries(const std::filesystem::path& target, std::chrono::seconds max_age) {
    const std::string target_name = target.filename().string();
    if (target_name.empty()) return;
    const std::filesystem::path dir = target.parent_path();
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    const auto now = std::chrono::system_clock::now();
    while (const dirent* e = ::readdir(d)) {
        const std::optional<long> owner = temporary_owner(e->d_name, target_name);
        if (!owner) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
        if (process_alive(*owner) && now - modified <= max_age) continue;
        ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, Durability durability) {
    if (keep_identical(path, bytes, durability)) {
        remove_stale_temporaries(path);
        return {};
    }
    return write_file_atomic_pieces(path, [&](const ByteSink& sink) { return sink(bytes); }, durability);
}

Status write_file_atomic_pieces(const std::filesystem::path& path, const std::function<Status(const ByteSink&)>& produce,
                                Durability durability) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return fail("not a file name: " + path.string());
    remove_stale_temporaries(path);
    const std::string temp_name =
        fmt::format(".{}{}{}-XXXXXX", name_in_temp(name), kTmpMark, static_cast<long>(::getpid()));
    std::string temp = (path.parent_path() / temp_name).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(os_message(errno));
    // mkostemp creates the file for its owner alone.
    Status st;
    if (::fchmod(fd, kOutputMode) != 0) st = fail(os_message(errno));
    if (st) st = produce([fd](std::string_view piece) { return write_all(fd, piece); });
    if (st && durability == Durability::Flushed && ::fsync(fd) != 0) st = fail(os_message(errno));
    if (::close(fd) != 0 && st) st = fail(os_message(errno));
    // rename replaces the directory entry itself: a symbolic link in the
    // target's place is replaced, the file it pointed to left alone.
    if (st && ::rename(temp.c_str(), path.c_str()) != 0) st = fail(os_message(errno));
    if (!st) ::unlink(temp.c_str());
    return st;
}

Status sync_file_system(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(os_message(errno));
    Status st;
    if (::syncfs(fd) != 0) st = fail(os_message(errno));
    ::close(fd);
    return st;
}

bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool something_at(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        else if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Reject overlong forms, surrogates and values past U+10FFFF.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

}  // namespace vexil
