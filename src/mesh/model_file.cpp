// Opens without blocking (a FIFO must not hang the reader), checks type and
// size on the open descriptor, then reads at most `limit` + 1 bytes so a file
// that grows after the check is still caught.
#include "mesh/model_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vexil {
namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<std::string> read_model_bytes(const std::filesystem::path& path, uint64_t limit) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return fail(os_message(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return fail(os_message(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    const auto too_large = [&] { return fail(fmt::format("the file is larger than {} bytes", limit)); };
    if (static_cast<uint64_t>(st.st_size) > limit) return too_large();

    std::string out(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (have > limit) return too_large();
            out.resize(have + (1 << 16));
        }
        const ssize_t n = ::read(f.fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_message(errno));
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (have > limit) return too_large();
    out.resize(have);
    return out;
}

}  // namespace vexil
