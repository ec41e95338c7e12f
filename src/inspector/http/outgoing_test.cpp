// Sending in pieces over a socket pair whose reader drains as the test goes:
// every byte arrives in order, whatever mix of memory and file the answer
// is, and a file that shrank after it was opened fails the answer instead of
// sending short.
#include "inspector/http/outgoing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "testkit/helpers.h"
#include "util/file.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

// Sends `out` through a non-blocking socket pair, reading the far end
// whenever the send side is full. The outcome and every byte read.
std::pair<SendState, std::string> send_through_pair(Outgoing& out) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
    UniqueFd near(ends[0]), far(ends[1]);
    std::string got;
    SendState state = SendState::More;
    for (int rounds = 0; state == SendState::More && rounds < 100000; ++rounds) {
        state = send_some(near.get(), out, 5000);
        char buf[8192];
        for (ssize_t n; (n = ::recv(far.get(), buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
    }
    near.reset();
    char buf[8192];
    for (ssize_t n; (n = ::recv(far.get(), buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
    return {state, got};
}

TEST(Outgoing, SendsHeadBodyAndFileInOrder) {
    testing::TempDir tmp;
    std::string file_bytes;
    for (size_t i = 0; i < 3 * kFilePieceBytes + 17; ++i) file_bytes.push_back(static_cast<char>('a' + i % 26));
    testing::write_text(tmp.path() / "file.bin", file_bytes);

    struct Case {
        const char* name;
        std::string head, body;
        bool file;
        uint64_t announced;  // bytes of the file the answer promises
        SendState want;
    };
    const Case cases[] = {
        {"head only", "HEAD\r\n\r\n", "", false, 0, SendState::Done},
        {"memory body", "HEAD\r\n\r\n", std::string(100000, 'm'), false, 0, SendState::Done},
        {"file body", "HEAD\r\n\r\n", "", true, file_bytes.size(), SendState::Done},
        {"file shorter than announced", "HEAD\r\n\r\n", "", true, file_bytes.size() + 1, SendState::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outgoing out;
        out.head = c.head;
        out.body = c.body;
        if (c.file) {
            Result<OpenedFile> f = open_regular_file(tmp.path() / "file.bin", kMaxGlbBytes);
            ASSERT_TRUE(f);
            out.file = UniqueFd(f->fd);
            out.file_left = c.announced;
        }
        const auto [state, got] = send_through_pair(out);
        EXPECT_EQ(state, c.want);
        if (c.want == SendState::Done) {
            EXPECT_EQ(got, c.head + c.body + (c.file ? file_bytes : ""));
            EXPECT_EQ(out.total_sent, got.size());
        }
    }
}

}  // namespace
}  // namespace vexil
