// `vexil inspect DIR` end to end: the program writes the manifest, prints its
// summary and the start-up lines, and serves on the port it printed until it
// is killed; a port already taken ends it with the bind error.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "main/loopback_client.h"
#include "main/http/server.h"
#include "synth/synth.h"
#include "testing/testing.h"
#include "util/file.h"

extern char** environ;

namespace vexil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path make_chip_dir(const fs::path& parent) {
    SynthSpec spec;
    spec.mpn = "SOIC8_SERVE";
    Result<SynthChip> chip = make_chip(spec);
    EXPECT_TRUE(chip);
    const fs::path dir = parent / spec.mpn;
    EXPECT_TRUE(write_chip(*chip, dir));
    return dir;
}

// The program running in the background with its standard output on a pipe;
// killed and reaped when the test ends.
class Running {
public:
    explicit Running(const std::vector<std::string>& args, const fs::path& binary = testing::vexil_binary()) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        out_ = UniqueFd(ends[0]);
        UniqueFd write_end(ends[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
        std::vector<std::string> argv_text = {binary.string()};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Running() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    bool started() const { return pid_ > 0; }

    // Standard output up to and including the first line matching `pattern`;
    // empty when it does not come within `timeout`.
    std::string read_until(const std::regex& pattern, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!std::regex_search(text_, pattern)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{out_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(out_.get(), buf, sizeof buf);
            if (n <= 0) return {};
            text_.append(buf, static_cast<size_t>(n));
        }
        return text_;
    }

private:
    pid_t pid_ = -1;
    UniqueFd out_;
    std::string text_;
};

TEST(InspectServe, ServesTheChipOnThePrintedPort) {
    testing::TempDir tmp;
    const fs::path dir = make_chip_dir(tmp.path());
    struct Case {
        const char* host;
        const char* shown;
    };
    for (const Case c : {Case{"127.0.0.1", "localhost"}, Case{"::1", "\\[::1\\]"}}) {
        if (std::string_view(c.host) == "::1") {
            Result<Listener> probe = bind_listener("::1", 0);
            if (!probe) continue;  // no IPv6 loopback on this machine
            ::close(probe->fd);
        }
        Running vexil({"inspect", dir.string(), "--port", "0", "--host", c.host});
        ASSERT_TRUE(vexil.started());
        const std::regex banner(fmt::format("=== Inspector serving at http://{}:([0-9]+) ===\n", c.shown));
        const std::string out = vexil.read_until(banner, 120s);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, banner)) << out;
        EXPECT_TRUE(out.starts_with("manifest: " + (dir / "vexil-inspector.json").string() + "\n")) << out;
        EXPECT_TRUE(out.ends_with("===\n  open this URL in a Ostrand webview to inspect.\n\n")) << out;
        const uint16_t port = static_cast<uint16_t>(std::stoi(m[1]));

        Result<std::string> manifest = http_exchange(c.host, port, {"GET /manifest.json HTTP/1.1\r\n\r\n"});
        ASSERT_TRUE(manifest);
        const std::optional<ParsedResponse> r = parse_response(*manifest);
        ASSERT_TRUE(r) << *manifest;
        EXPECT_EQ(r->body, *read_file(dir / "vexil-inspector.json", kMaxGlbBytes));
        // The page is found beside the built program (or in the source tree
        // above it).
        Result<std::string> page = http_exchange(c.host, port, {"GET / HTTP/1.1\r\n\r\n"});
        ASSERT_TRUE(page);
        EXPECT_NE(page->find("<html"), std::string::npos);
    }
}

TEST(InspectServe, PortInUseFailsWithTheBindError) {
    testing::TempDir tmp;
    const fs::path dir = make_chip_dir(tmp.path());
    Result<Listener> taken = bind_listener("127.0.0.1", 0);
    ASSERT_TRUE(taken);
    UniqueFd keep(taken->fd);
    const testing::Ran r = testing::run_command(fmt::format("'{}' inspect '{}' --port {}",
                                                            testing::vexil_binary().string(), dir.string(), taken->port));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fmt::format("Error: binding 127.0.0.1:{}\n\nCaused by:\n    {}\n", taken->port,
                                 os_message(EADDRINUSE)));
    EXPECT_NE(r.out.find("conclusion: "), std::string::npos) << "the manifest is written first";
    EXPECT_TRUE(fs::exists(dir / "vexil-inspector.json"));
}

// `cmake --install` into a fresh prefix gives a program that works from
// there: reached through bin/vexil, a link into lib/vexil, it writes the
// manifest and serves the installed page and viewer bundle.
TEST(InspectServe, InstalledTreeServesPageAndViewer) {
    testing::TempDir tmp;
    const fs::path prefix = tmp.path() / "usr";
    const testing::Ran installed = testing::run_command(
        fmt::format("'{}' --install '{}' --prefix '{}'", VEXIL_CMAKE, VEXIL_BUILD_DIR, prefix.string()));
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const fs::path bin = prefix / "bin" / "vexil";
    ASSERT_TRUE(fs::is_symlink(bin));
    EXPECT_EQ(fs::read_symlink(bin), "../lib/vexil/vexil");
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib/vexil/web/inspector.html"));
    const fs::path bundle = "norbel-3d-viewer-babylon9.esm.js";
    const bool built_viewer = fs::exists(fs::path(VEXIL_BUILD_DIR) / "vendor/3d-viewer" / bundle);
    EXPECT_EQ(fs::exists(prefix / "lib/vexil/vendor/3d-viewer" / bundle), built_viewer);

    const fs::path dir = make_chip_dir(tmp.path());
    const testing::Ran no_serve = testing::run_command(fmt::format("'{}' inspect '{}' --no-serve", bin.string(), dir.string()));
    EXPECT_EQ(no_serve.status, 0) << no_serve.err;
    EXPECT_TRUE(no_serve.out.starts_with("manifest: " + (dir / "vexil-inspector.json").string() + "\n")) << no_serve.out;

    Running vexil({"inspect", dir.string(), "--port", "0"}, bin);
    ASSERT_TRUE(vexil.started());
    const std::regex banner("=== Inspector serving at http://localhost:([0-9]+) ===\n");
    const std::string out = vexil.read_until(banner, 120s);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, banner)) << out;
    const uint16_t port = static_cast<uint16_t>(std::stoi(m[1]));
    auto get = [&](const std::string& path) {
        Result<std::string> raw = http_exchange("127.0.0.1", port, {"GET " + path + " HTTP/1.1\r\n\r\n"});
        EXPECT_TRUE(raw) << path;
        return raw ? parse_response(*raw) : std::nullopt;
    };
    const std::optional<ParsedResponse> page = get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, *read_file(prefix / "lib/vexil/web/inspector.html", kMaxPageBytes));
    if (!built_viewer) GTEST_SKIP() << "no viewer bundle in this build (npm missing); page checked only";
    const std::optional<ParsedResponse> viewer = get("/viewer/" + bundle.string());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->status, 200);
    EXPECT_EQ(viewer->body, *read_file(prefix / "lib/vexil/vendor/3d-viewer" / bundle, kMaxViewerFileBytes));
}

}  // namespace
}  // namespace vexil
