#include "main/read_model_cmd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "convert/convert.h"

namespace vexil {

namespace {

// Standard output moved to a descriptor of its own, with /dev/null in its
// place: what the readers' libraries print must not mix into the stream.
int private_stream() {
    std::fflush(stdout);
    const int stream = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (stream < 0) return -1;
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, 1);
        ::close(null_fd);
    }
    return stream;
}

}  // namespace

int read_model_cmd(const std::filesystem::path& model) {
    const int stream = private_stream();
    if (stream < 0) return 2;
    const int status = serve_model_read(model, stream);
    ::close(stream);
    return status;
}

int read_models_cmd() {
    const int stream = private_stream();
    if (stream < 0) return 2;
    const int status = serve_model_reads(0, stream);
    ::close(stream);
    return status;
}

}  // namespace vexil
