#include "inspector/pin1/child_process.h"

#include <cerrno>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace vexil {
namespace {

using namespace std::chrono_literals;

Result<ChildRun> run_sh(const std::string& script, std::chrono::milliseconds timeout = 60s) {
    Result<ChildProcess> child = start_child("sh", {"-c", script});
    if (!child) return tl::unexpected(child.error());
    return finish_child(*child, timeout);
}

TEST(ChildProcess, CapturesBothStreamsAndExitStatusWithEmptyInput) {
    // `cat` ends at once only when standard input is empty.
    Result<ChildRun> run = run_sh("cat; printf out; printf 'e1\\ne2\\n' >&2; exit 3");
    ASSERT_TRUE(run) << run.error().chain[0];
    EXPECT_EQ(run->end, ChildEnd::Exited);
    EXPECT_EQ(run->code, 3);
    EXPECT_EQ(run->out, "out");
    EXPECT_EQ(run->err, "e1\ne2\n");
    EXPECT_FALSE(succeeded(*run));
    EXPECT_EQ(describe_end(*run), "exit code 3");

    Result<ChildRun> ok = run_sh("true");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(succeeded(*ok));
}

TEST(ChildProcess, DrainsLargeOutputOnBothStreams) {
    // Standard error is filled first: a reader that waited for standard
    // output to end before reading standard error would never finish.
    Result<ChildRun> run = run_sh(
        "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048577 /dev/zero | tr '\\0' o");
    ASSERT_TRUE(run) << run.error().chain[0];
    EXPECT_TRUE(succeeded(*run));
    EXPECT_EQ(run->err, std::string(1048576, 'e'));
    EXPECT_EQ(run->out, std::string(1048577, 'o'));
}

TEST(ChildProcess, ReportsTerminatingSignal) {
    Result<ChildRun> run = run_sh("printf partial; kill -KILL $$");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->end, ChildEnd::Signaled);
    EXPECT_EQ(run->code, 9);
    EXPECT_EQ(run->out, "partial");
    EXPECT_FALSE(succeeded(*run));
    EXPECT_EQ(describe_end(*run), "signal 9 (SIGKILL)");
}

TEST(ChildProcess, KillsAndReapsAChildThatOutlivesTheBound) {
    // Either holding its pipes open or having closed them, a child that does
    // not end is killed when the bound passes and leaves no zombie behind.
    for (const char* script : {"printf early; exec sleep 600", "exec >&- 2>&-; exec sleep 600"}) {
        Result<ChildProcess> child = start_child("sh", {"-c", script});
        ASSERT_TRUE(child);
        const pid_t pid = child->pid;
        Result<ChildRun> run = finish_child(*child, 2s);
        ASSERT_TRUE(run) << script;
        EXPECT_EQ(run->end, ChildEnd::TimedOut) << script;
        EXPECT_FALSE(succeeded(*run));
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << script;
        EXPECT_EQ(errno, ECHILD) << script;
    }
}

TEST(ChildProcess, MissingProgramCannotBeStarted) {
    Result<ChildProcess> child = start_child("vexil-no-such-program-here", {});
    ASSERT_FALSE(child);
    ASSERT_EQ(child.error().chain.size(), 1u);
    EXPECT_EQ(child.error().chain[0], os_message(ENOENT));
}

}  // namespace
}  // namespace vexil
