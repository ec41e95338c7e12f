// `vexil inspect DIR` end to end: the program writes the manifest, prints its
// summary and the start-up lines, and serves on the port it printed until it
// is killed; a port already taken ends it with the bind error.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "inspector/http/server.h"
#include "testkit/helpers.h"
#include "testkit/loopback_client.h"
#include "testkit/running.h"
#include "testkit/synth.h"
#include "util/file.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Running;

TEST(InspectServe, ServesTheChipOnThePrintedPort) {
    testing::TempDir tmp;
    const fs::path dir = testing::make_chip_dir(tmp.path(), "SOIC8_SERVE");
    struct Case {
        const char* host;
        const char* shown;
    };
    // Runs once per loopback address. The banner names IPv4 loopback as localhost and IPv6
    // loopback in brackets, escaped here for the regex.
    for (const Case c : {Case{"127.0.0.1", "localhost"}, Case{"::1", "\\[::1\\]"}}) {
        if (std::string_view(c.host) == "::1") {
            // Binding port 0 on ::1 probes for IPv6 loopback; the probe socket is closed at once.
            Result<Listener> probe = bind_listener("::1", 0);
            if (!probe) continue;  // no IPv6 loopback on this machine
            ::close(probe->fd);
        }
        // Port 0 lets the system choose a port; the test learns which one from the banner.
        Running vexil({"inspect", dir.string(), "--port", "0", "--host", c.host});
        ASSERT_TRUE(vexil.started());
        const std::regex banner(fmt::format("=== Inspector serving at http://{}:([0-9]+) ===\n", c.shown));
        // Allows up to two minutes, since the manifest is built and written before the server
        // starts.
        const std::string out = vexil.read_until(banner, 120s);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, banner)) << out;
        EXPECT_TRUE(out.starts_with("manifest: " + (dir / "vexil-inspector.json").string() + "\n")) << out;
        // The banner and the line after it are the last output before the server waits for
        // requests.
        EXPECT_TRUE(out.ends_with("===\n  open this URL in a Ostrand webview to inspect.\n\n")) << out;
        const uint16_t port = static_cast<uint16_t>(std::stoi(m[1]));

        // The served manifest must match the written file byte for byte.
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
    const fs::path dir = testing::make_chip_dir(tmp.path(), "SOIC8_SERVE");
    // A listener on a system-chosen port holds that port, so the command's bind must fail.
    Result<Listener> taken = bind_listener("127.0.0.1", 0);
    ASSERT_TRUE(taken);
    // Keeps the port taken until the test ends.
    UniqueFd keep(taken->fd);
    const testing::Ran r = testing::run_command(fmt::format("'{}' inspect '{}' --port {}",
                                                            testing::vexil_binary().string(), dir.string(), taken->port));
    EXPECT_EQ(r.status, 1);
    // The whole error stream is compared: the bind context, then the system's message for
    // EADDRINUSE.
    EXPECT_EQ(r.err, fmt::format("Error: binding 127.0.0.1:{}\n\nCaused by:\n    {}\n", taken->port,
                                 os_message(EADDRINUSE)));
    // The summary is printed before binding, so it shows even though the bind fails.
    EXPECT_NE(r.out.find("conclusion: "), std::string::npos) << "the manifest is written first";
    EXPECT_TRUE(fs::exists(dir / "vexil-inspector.json"));
}

// `cmake --install` into a fresh prefix gives a program that works from
// there: reached through bin/vexil, a link into lib/vexil, it writes the
// manifest and serves the installed page and viewer bundle.
TEST(InspectServe, InstalledTreeServesPageAndViewer) {
    testing::TempDir tmp;
    const fs::path prefix = tmp.path() / "usr";
    // Installs the build tree into a prefix inside the temporary directory.
    const testing::Ran installed = testing::run_command(
        fmt::format("'{}' --install '{}' --prefix '{}'", VEXIL_CMAKE, VEXIL_BUILD_DIR, prefix.string()));
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const fs::path bin = prefix / "bin" / "vexil";
    ASSERT_TRUE(fs::is_symlink(bin));
    // The link's target is relative. The served page must be the one under lib/vexil/web, so the
    // program has to look beside the link's target, not beside bin.
    EXPECT_EQ(fs::read_symlink(bin), "../lib/vexil/vexil");
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib/vexil/web/inspector.html"));
    const fs::path bundle = "norbel-3d-viewer-babylon9.esm.js";
    // The bundle is installed only when the build produced it, so both existence checks must
    // agree.
    const bool built_viewer = fs::exists(fs::path(VEXIL_BUILD_DIR) / "vendor/3d-viewer" / bundle);
    EXPECT_EQ(fs::exists(prefix / "lib/vexil/vendor/3d-viewer" / bundle), built_viewer);

    const fs::path dir = testing::make_chip_dir(tmp.path(), "SOIC8_SERVE");
    // With --no-serve the installed program exits after printing the summary.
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
    // Records a failed exchange and returns nothing, so each caller asserts only on the parsed
    // response.
    auto get = [&](const std::string& path) {
        Result<std::string> raw = http_exchange("127.0.0.1", port, {"GET " + path + " HTTP/1.1\r\n\r\n"});
        EXPECT_TRUE(raw) << path;
        return raw ? parse_response(*raw) : std::nullopt;
    };
    const std::optional<ParsedResponse> page = get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, *read_file(prefix / "lib/vexil/web/inspector.html", kMaxPageBytes));
    // Without a built bundle only the page is checked.
    if (!built_viewer) GTEST_SKIP() << "no viewer bundle in this build (npm missing); page checked only";
    const std::optional<ParsedResponse> viewer = get("/viewer/" + bundle.string());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->status, 200);
    EXPECT_EQ(viewer->body, *read_file(prefix / "lib/vexil/vendor/3d-viewer" / bundle, kMaxViewerFileBytes));
}

}  // namespace
}  // namespace vexil
