#include "confine/confine.h"

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

namespace vexil {
namespace {

using namespace std::chrono_literals;

MeshModel two_meshes() {
    MeshModel m;
    m.meshes.push_back({{"mat_0", {0.1f, 0.2f, 0.3f, 1.0f}}, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}});
    m.meshes.push_back({{"", {1, 1, 1, 0.5f}}, {0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1}, {0, 1, 2, 2, 1, 3}});
    return m;
}

void expect_same(const MeshModel& a, const MeshModel& b) {
    ASSERT_EQ(a.meshes.size(), b.meshes.size());
    for (size_t i = 0; i < a.meshes.size(); ++i) {
        EXPECT_EQ(a.meshes[i].material.name, b.meshes[i].material.name);
        EXPECT_EQ(a.meshes[i].material.rgba, b.meshes[i].material.rgba);
        EXPECT_EQ(a.meshes[i].positions, b.meshes[i].positions);
        EXPECT_EQ(a.meshes[i].indices, b.meshes[i].indices);
    }
}

TEST(MeshStream, CarriesAModelOrAnErrorChainWhole) {
    Result<Result<MeshModel>> model = decode_mesh_stream(encode_mesh_stream(two_meshes()));
    ASSERT_TRUE(model);
    ASSERT_TRUE(*model);
    expect_same(**model, two_meshes());

    Result<Result<MeshModel>> empty = decode_mesh_stream(encode_mesh_stream(MeshModel{}));
    ASSERT_TRUE(empty && *empty);
    EXPECT_TRUE((*empty)->meshes.empty());

    const Error chain{{"reading STEP a.step", "parentheses nested deeper than 64 levels (line 8)"}};
    Result<Result<MeshModel>> error = decode_mesh_stream(encode_mesh_stream(tl::unexpected(chain)));
    ASSERT_TRUE(error);
    ASSERT_FALSE(*error);
    EXPECT_EQ(error->error().chain, chain.chain);
}

// Whatever a dying or hostile child leaves on the pipe is refused with a
// reason, never trusted: no read past the end, no allocation from a count
// the bytes cannot hold, no index past its positions.
TEST(MeshStream, RefusesEveryBrokenStream) {
    const std::string good = encode_mesh_stream(two_meshes());
    // Every cut short of the whole stream is refused.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(decode_mesh_stream(good.substr(0, n))) << n;

    // The first mesh record as written: header 8, kind 1, name 4+5, rgba 16,
    // then the position count at 34, positions at 42, the index count at 78.
    auto patched = [&good](size_t at, const void* bytes, size_t n) {
        std::string s = good;
        std::memcpy(s.data() + at, bytes, n);
        return s;
    };
    const uint64_t huge = uint64_t{1} << 60;
    const uint32_t far_index = 7;
    const struct {
        const char* name;
        std::string bytes;
        std::string why;
    } cases[] = {
        {"empty", "", "empty"},
        {"foreign", "GARBAGE!", "bad header"},
        {"huge position count", patched(34, &huge, sizeof huge), "truncated"},
        {"index out of range", patched(86, &far_index, sizeof far_index), "index 7 out of range (3 positions)"},
        {"unknown record", good.substr(0, good.size() - 1) + "Q", "unknown record 0x51"},
        {"bytes after the end", good + "x", "1 bytes after the end"},
        {"model and error", good.substr(0, good.size() - 1) + encode_mesh_stream(fail("x")).substr(8),
         "both a model and an error"},
    };
    for (const auto& c : cases) {
        Result<Result<MeshModel>> got = decode_mesh_stream(c.bytes);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().chain.at(0), c.why) << c.name;
    }
}

struct Case {
    const char* name;
    std::string script;
    ChildLimits limits;
    LimitedEnd end;
    int code;
    std::string out;
};

// Every way a child can end, through a shell: the end, its code and what it
// wrote. None may hang the parent or outlive the call.
TEST(RunLimited, ReportsHowTheChildEnded) {
    ChildLimits quick;
    quick.time = 1s;
    ChildLimits small_output;
    small_output.output_bytes = 1000;
    const Case cases[] = {
        {"output", "printf 'a\\000b'", {}, LimitedEnd::Exited, 0, std::string("a\0b", 3)},
        {"exit status", "echo partial; exit 3", {}, LimitedEnd::Exited, 3, "partial\n"},
        {"crash", "kill -SEGV $$", {}, LimitedEnd::Signaled, SIGSEGV, ""},
        {"killed", "kill -KILL $$", {}, LimitedEnd::Signaled, SIGKILL, ""},
        {"hangs", "exec sleep 30", quick, LimitedEnd::TimedOut, 0, ""},
        {"closes its output and hangs", "exec >&-; exec sleep 30", quick, LimitedEnd::TimedOut, 0, ""},
        {"too much output", "yes", small_output, LimitedEnd::OutputTooLarge, 0, ""},
        {"stdin is empty", "cat", {}, LimitedEnd::Exited, 0, ""},
        // Nothing of ours is inherited: ls sees the three streams and its own
        // directory handle.
        {"descriptors", "exec ls /proc/self/fd", {}, LimitedEnd::Exited, 0, "0\n1\n2\n3\n"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        Result<LimitedRun> run = run_limited("/bin/sh", {"-c", c.script}, c.limits);
        ASSERT_TRUE(run) << c.name << ": " << run.error().chain.back();
        EXPECT_EQ(run->end, c.end) << c.name;
        EXPECT_EQ(run->code, c.code) << c.name;
        if (c.end == LimitedEnd::Exited) {
            EXPECT_EQ(run->out, c.out) << c.name;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.name;
    }
}

// A child that allocates past its address-space limit fails (the shell
// reports it cannot get the memory), where without the limit it succeeds.
// Builds with AddressSanitizer set no such limit.
TEST(RunLimited, AddressSpaceLimitStopsAGreedyChild) {
    if (!address_space_limit_works()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    const std::string greedy = "x=$(head -c 64000000 /dev/zero | tr '\\0' a); echo ${#x}";
    ChildLimits tight;
    tight.address_space_bytes = 32 << 20;
    Result<LimitedRun> limited = run_limited("/bin/sh", {"-c", greedy}, tight);
    ASSERT_TRUE(limited);
    EXPECT_FALSE(limited->end == LimitedEnd::Exited && limited->code == 0 && limited->out == "64000000\n");
    Result<LimitedRun> free_run = run_limited("/bin/sh", {"-c", greedy}, {});
    ASSERT_TRUE(free_run);
    EXPECT_EQ(free_run->out, "64000000\n");
}

TEST(RunLimited, AProgramThatCannotStartIsAnError) {
    Result<LimitedRun> run = run_limited("/nonexistent/reader", {}, {});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().chain, (std::vector<std::string>{"starting /nonexistent/reader",
                                                           "No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace vexil
