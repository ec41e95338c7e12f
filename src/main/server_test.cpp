// The inspector server over real loopback sockets: a server on an ephemeral
// port per test, a scratch chip directory (a synthetic SOIC-8), a page and
// viewer files in scratch places.
#include "main/server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/loopback_client.h"
#include "synth/synth.h"
#include "testing/testing.h"
#include "util/file.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::write_text;

// The image body for the pin-1 route. The two 8-byte pieces use the length-taking string
// constructor because they hold NUL bytes, which a plain C string would cut short.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8) + "rest-of-image";

// Each test request names localhost as Host, since a loopback listener refuses a Host naming
// another machine.
std::string get(std::string_view target) { return fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\n\r\n", target); }

// The length is text so tests can also send a Content-Length that does not parse.
std::string post_head(std::string_view target, std::string_view length) {
    return fmt::format("POST {} HTTP/1.1\r\nHost: localhost\r\nContent-Type: image/png\r\nContent-Length: {}\r\n\r\n",
                       target, length);
}

class InspectorServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The scratch root holds the chip directory plus a file outside it. escape.txt links out
        // of the chip directory and inner.txt links to a file inside it, so the asset route's
        // containment check can be probed both ways.
        const fs::path root = tmp_.path();
        SynthSpec spec;
        spec.mpn = "CHIP-1";
        Result<SynthChip> chip = make_chip(spec);
        ASSERT_TRUE(chip);
        chip_ = root / "CHIP-1";
        ASSERT_TRUE(write_chip(*chip, chip_));
        write_text(chip_ / "vexil-inspector.json", R"({"manifest":true})");
        write_text(chip_ / "sub/file.glb", "sub-glb");
        // An upper-case extension checks that content types are chosen case-sensitively.
        write_text(chip_ / "NAME.GLB", "upper-glb");
        write_text(chip_ / "doc.pdf", "%PDF");
        write_text(chip_ / "notes.txt", "notes");
        write_text(root / "secret", "secret");
        fs::create_symlink(root / "secret", chip_ / "escape.txt");
        fs::create_symlink(chip_ / "notes.txt", chip_ / "inner.txt");
        write_text(root / "page.html", "<html>page</html>");

        // Every viewer place points into scratch. The same file name is put in more than one place
        // so the lookup order shows in which body comes back: bundled before vendor, vendor for
        // files only it has.
        ViewerPlaces& v = config_.viewer;
        v.bundled = root / "exe/vendor/3d-viewer";
        v.vexil_vendor = root / "vexil-vendor";
        v.fennic_standalone = root / "fennic";
        v.babylon_bundle_dir = root / "tolvern";
        write_text(v.bundled / "norbel-3d-viewer-babylon9.esm.js", "esm-bundled");
        write_text(v.vexil_vendor / "norbel-3d-viewer-babylon9.esm.js", "esm-vendor");
        write_text(v.vexil_vendor / "norbel-3d-viewer-babylon9.min.js", "min-vendor");
        write_text(v.bundled / "chunk-AB.js", "chunk-bundled");
        write_text(v.vexil_vendor / "chunk-CD.js", "chunk-vendor");
        write_text(v.vexil_vendor / "style.css", "css-vendor");
        write_text(v.fennic_standalone / "norbel-3d-viewer.min.js", "legacy-fennic");
        write_text(v.babylon_bundle_dir / "babylon-bundle.min.js", "babylon");

        // ServerConfig expects canonical paths; the error bodies compare against these exact
        // strings.
        config_.chip_dir = fs::canonical(chip_);
        config_.page = fs::canonical(root / "page.html");
        // A short receive time-out keeps tests that leave a request unfinished from hanging long.
        config_.receive_timeout = 5s;
    }

    void TearDown() override {
        if (server_.joinable()) {
            // run_server looks at stop between accepts and waits for running handlers, so join
            // returns only after every connection thread is done.
            stop_ = true;
            server_.join();
            EXPECT_TRUE(served_) << served_.error().chain[0];
        }
        // run_server never closes the listener, so the fixture does.
        if (listener_.fd >= 0) ::close(listener_.fd);
    }

    void start() {
        // Port 0 asks the system for a free port; bind_listener reports the real one, which must
        // then be non-zero.
        Result<Listener> l = bind_listener("127.0.0.1", 0);
        ASSERT_TRUE(l) << l.error().chain[0];
        listener_ = *l;
        ASSERT_NE(listener_.port, 0);
        // served_ is written by the server thread and read only after join in TearDown.
        server_ = std::thread([this] { served_ = run_server(listener_.fd, config_, stop_); });
    }

    // Every byte the server sent before closing ("" when it closed without a
    // response).
    std::string exchange(std::vector<std::string> packets, ClientOptions options = {}) {
        Result<std::string> raw = http_exchange("127.0.0.1", listener_.port, packets, options);
        EXPECT_TRUE(raw) << (raw ? "" : raw.error().chain[0] + ": " + raw.error().chain.back());
        return raw ? *raw : std::string();
    }

    ParsedResponse request(const std::string& raw_request, ClientOptions options = {}) {
        // An empty exchange (the server closed without answering) fails to parse and yields a
        // default ParsedResponse.
        const std::string raw = exchange({raw_request}, options);
        std::optional<ParsedResponse> r = parse_response(raw);
        EXPECT_TRUE(r) << "not a response: " << raw;
        return r.value_or(ParsedResponse{});
    }

    testing::TempDir tmp_;
    fs::path chip_;
    ServerConfig config_;
    Listener listener_;
    std::atomic<bool> stop_{false};
    std::thread server_;
    Status served_;
};

TEST_F(InspectorServer, RoutesServeFilesWithTheirContentTypes) {
    start();
    struct Case {
        const char* request_line;
        int status;
        const char* type;
        std::string body;
    };
    const char* kJs = "application/javascript";
    const char* kNot = "text/plain";
    const std::string not_found = "404 not found";
    // The router ignores the method for file routes (DELETE reads the manifest). It matches paths
    // case-sensitively and strips the query. It refuses traversal, absolute paths and symlinks
    // leaving the chip directory. A bare "GET" with no target gets the page.
    const Case cases[] = {
        {"GET / HTTP/1.1", 200, "text/html; charset=utf-8", "<html>page</html>"},
        {"GET /?x=1 HTTP/1.1", 200, "text/html; charset=utf-8", "<html>page</html>"},
        {"GET /index.html?x=1 HTTP/1.1", 200, "text/html; charset=utf-8", "<html>page</html>"},
        {"GET", 200, "text/html; charset=utf-8", "<html>page</html>"},
        {"GET /Index.html HTTP/1.1", 404, kNot, not_found},
        {"GET /manifest.json HTTP/1.1", 200, "application/json", R"({"manifest":true})"},
        {"DELETE /manifest.json?v=2 HTTP/1.1", 200, "application/json", R"({"manifest":true})"},
        {"GET /manifest.jsonx HTTP/1.1", 404, kNot, not_found},
        {"GET /asset/sub/file.glb HTTP/1.1", 200, "model/gltf-binary", "sub-glb"},
        {"GET /asset/NAME.GLB HTTP/1.1", 200, "application/octet-stream", "upper-glb"},
        {"GET /asset/doc.pdf HTTP/1.1", 200, "application/pdf", "%PDF"},
        {"GET /asset/vexil-inspector.json HTTP/1.1", 200, "application/json", R"({"manifest":true})"},
        {"GET /asset/notes.txt?dl=1 HTTP/1.1", 200, "application/octet-stream", "notes"},
        {"GET /asset/inner.txt HTTP/1.1", 200, "application/octet-stream", "notes"},
        {"GET /asset/missing.glb HTTP/1.1", 404, kNot, not_found},
        {"GET /asset/../secret HTTP/1.1", 404, kNot, not_found},
        {"GET /asset/sub/../../secret HTTP/1.1", 404, kNot, not_found},
        {"GET /asset//etc/passwd HTTP/1.1", 404, kNot, not_found},
        {"GET /asset/escape.txt HTTP/1.1", 404, kNot, not_found},
        {"GET /babylon-bundle.min.js HTTP/1.1", 200, kJs, "babylon"},
        {"GET /viewer/norbel-3d-viewer-babylon9.esm.js HTTP/1.1", 200, kJs, "esm-bundled"},
        {"GET /viewer/norbel-3d-viewer-babylon9.min.js HTTP/1.1", 200, kJs, "min-vendor"},
        {"GET /viewer/norbel-3d-viewer.min.js HTTP/1.1", 200, kJs, "legacy-fennic"},
        {"GET /viewer/chunk-AB.js HTTP/1.1", 200, kJs, "chunk-bundled"},
        {"GET /viewer/chunk-CD.js?v=1 HTTP/1.1", 200, kJs, "chunk-vendor"},
        {"GET /viewer/chunk-XY.js HTTP/1.1", 404, kNot, not_found},
        {"GET /viewer/chunk-/../../tolvern/babylon-bundle.min.js HTTP/1.1", 404, kNot, not_found},
        {"GET /viewer/chunk-AB.jsx HTTP/1.1", 404, kNot, not_found},
        {"GET /viewer/style.css HTTP/1.1", 200, "text/css", "css-vendor"},
        {"GET /viewer/ HTTP/1.1", 404, kNot, not_found},
        {"GET * HTTP/1.1", 404, kNot, not_found},
        {"GET a HTTP/1.1", 404, kNot, not_found},
        {"GET /favicon.ico HTTP/1.1", 404, kNot, not_found},
    };
    for (const Case& c : cases) {
        // Only the request line varies; the Host header is always added.
        const ParsedResponse r = request(std::string(c.request_line) + "\r\nHost: localhost\r\n\r\n");
        EXPECT_EQ(r.status, c.status) << c.request_line;
        EXPECT_EQ(r.content_type, c.type) << c.request_line;
        EXPECT_EQ(r.body, c.body) << c.request_line;
    }
    // A request line without a target, and no other header at all.
    EXPECT_EQ(request("GET\r\n\r\n").body, "<html>page</html>");
}

TEST_F(InspectorServer, ResponseHeadsAreExact) {
    start();
    // Served files carry the CORS and no-cache headers; the 404 response carries neither. Its
    // Content-Length 13 is the length of "404 not found".
    EXPECT_EQ(exchange({get("/asset/notes.txt")}),
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 5\r\n"
              "Access-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n\r\nnotes");
    EXPECT_EQ(exchange({get("/nowhere")}),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\n404 not found");
}

// Files the route table promises but that cannot be read: a server error
// whose JSON body names the file and the reason.
TEST_F(InspectorServer, UnreadableFilesAnswerAServerError) {
    // Files are removed before the server starts, so the routes that promise them must answer 500
    // rather than 404.
    fs::remove(chip_ / "vexil-inspector.json");
    fs::remove(config_.viewer.babylon_bundle_dir / "babylon-bundle.min.js");
    fs::remove(config_.viewer.vexil_vendor / "style.css");
    start();
    struct Case {
        const char* target;
        fs::path file;
        const char* reason;
    };
    // "/asset/" resolves to the chip directory itself, which is refused as not a regular file.
    const Case cases[] = {
        {"/manifest.json", config_.chip_dir / "vexil-inspector.json", "No such file or directory (os error 2)"},
        {"/asset/", config_.chip_dir, "not a regular file (a directory)"},
        {"/asset/sub", config_.chip_dir / "sub", "not a regular file (a directory)"},
        {"/babylon-bundle.min.js", config_.viewer.babylon_bundle_dir / "babylon-bundle.min.js",
         "No such file or directory (os error 2)"},
        {"/viewer/style.css", config_.viewer.vexil_vendor / "style.css", "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        const ParsedResponse r = request(get(c.target));
        EXPECT_EQ(r.status, 500) << c.target;
        EXPECT_EQ(r.content_type, "application/json") << c.target;
        // The error body is a one-member JSON object: "reading <path>: <reason>".
        EXPECT_EQ(r.body, Json({{"error", fmt::format("reading {}: {}", c.file.string(), c.reason)}}).dump())
            << c.target;
    }
    // ... while the legacy viewer, with no candidate at all, is not found.
    fs::remove(config_.viewer.fennic_standalone / "norbel-3d-viewer.min.js");
    EXPECT_EQ(request(get("/viewer/norbel-3d-viewer.min.js")).status, 404);
}

TEST_F(InspectorServer, HeadersThatNeverEndAreNotFound) {
    start();
    // More than 16384 header bytes without the blank line.
    const std::string huge = "GET / HTTP/1.1\r\nX-Filler: " + std::string(20000, 'a') + "\r\n";
    EXPECT_EQ(request(huge).status, 404);
    // The peer stops sending before the blank line.
    ClientOptions half_close;
    half_close.half_close = true;
    // half_close makes the client stop sending before the blank line; the server answers 404
    // instead of waiting out the time-out.
    EXPECT_EQ(request("GET / HTTP/1.1\r\nHost: x\r\n", half_close).status, 404);
    // A blank line straddling two packets still ends the headers.
    ClientOptions gap;
    gap.gap = 30ms;
    // "\r" ends the first packet and "\n\r\n" starts the second, so the blank line is found only
    // across the packet boundary.
    const std::string raw = exchange({"GET /asset/notes.txt HTTP/1.1\r\nHost: x\r", "\n\r\n"}, gap);
    EXPECT_EQ(parse_response(raw).value_or(ParsedResponse{}).body, "notes");
}

TEST_F(InspectorServer, BakeRouteParsesTheOrientation) {
    start();
    struct Case {
        const char* target;
        int orient;
    };
    // A leading "+" is accepted. Non-numbers, negatives and a missing parameter all give orient 0.
    // "/bakery" is expected to bake with orient 0 as well.
    const Case cases[] = {
        {"/bake?orient=5", 5}, {"/bake?orient=+7", 7}, {"/bake?x=1&orient=3", 3}, {"/bake?orient=x", 0},
        {"/bake?orient=-1", 0}, {"/bake", 0},         {"/bakery", 0},
    };
    for (const Case& c : cases) {
        const ParsedResponse r = request(get(c.target));
        ASSERT_EQ(r.status, 200) << c.target << ": " << r.body;
        EXPECT_EQ(r.content_type, "application/json");
        const Json body = Json::parse(r.body);
        EXPECT_EQ(body["orient_idx"], c.orient) << c.target;
        // The baked file is named after the chip directory, whatever the orient.
        EXPECT_EQ(body["output_filename"], "CHIP-1-vexil.glb");
    }
    EXPECT_TRUE(fs::exists(chip_ / "CHIP-1-vexil.glb"));

    // 24 is refused as out of range: a 500 with a JSON error, not a 404.
    const ParsedResponse bad = request(get("/bake?orient=24"));
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.content_type, "application/json");
    EXPECT_EQ(bad.body, R"({"error":"orient_idx out of range: 24"})");
}

TEST_F(InspectorServer, ContentLengthLimits) {
    start();
    // A length that does not parse reads no body: the answer comes at once
    // (waiting for a body would end in the receive time-out, unanswered),
    // and the vision step sees an empty image.
    ParsedResponse r = request(post_head("/pin1-validate", "abc"));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"x({"error":"PNG body too small (0 bytes)"})x");

    // Beyond 64 MiB: refused before the body is read.
    r = request(post_head("/pin1-validate", "67108865"));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.head,
              "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n"
              "Access-Control-Allow-Origin: *\r\nCache-Control: no-cache");
    EXPECT_FALSE(fs::exists(chip_ / "CHIP-1-pin1-vision.png"));
}

// The pin-1 route with the fake `claude` of the vision tests first on PATH.
class InspectorServerVision : public InspectorServer {
protected:
    void SetUp() override {
        InspectorServer::SetUp();
        bin_ = tmp_.path() / "bin";
        fs::create_directories(bin_);
        // The fake script is copied as "claude" into a private bin directory, which is put first
        // on PATH, so the vision step runs it instead of any real CLI.
        fs::copy_file(fs::path(VEXIL_SOURCE_DIR) / "src/pin1_vision/testdata/fake_claude.sh", bin_ / "claude");
        fs::permissions(bin_ / "claude", fs::perms::owner_all);
        // PATH is saved so TearDown can restore or unset it. The fallback is used only when PATH
        // was unset.
        if (const char* p = std::getenv("PATH")) saved_path_ = p;
        ::setenv("PATH", (bin_.string() + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    void TearDown() override {
        // The server is stopped before PATH is restored, so no handler thread can still be running
        // the fake when PATH changes.
        InspectorServer::TearDown();
        if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
        else ::unsetenv("PATH");
    }
    // Writes a file beside the fake script; the tests use stdout, stderr and status to choose what
    // the fake prints and returns.
    void fake(const char* file, const std::string& text) { write_text(bin_ / file, text); }
    // The fake leaves its arguments in files; args/14 is where these tests find the user prompt
    // text.
    std::string user_prompt() const { return *read_file(bin_ / "args/14", kMaxGlbBytes); }

    fs::path bin_;
    std::optional<std::string> saved_path_;
};

TEST_F(InspectorServerVision, ValidatesTheBodyThatArrivedInPackets) {
    start();
    // Baking first leaves a GLB for the pin-1 answer to be written back into.
    ASSERT_EQ(request(get("/bake?orient=0")).status, 200);
    const Json answer = {{"found", true}, {"quadrant", "NW"}, {"feature", "dot"}, {"confidence", 0.5},
                         {"reasoning", "a dot"}};
    fake("stdout", Json{{"structured_output", answer}}.dump());

    // Headers, then the body in three packets.
    ClientOptions gap;
    gap.gap = 30ms;
    // The body arrives in three packets, split at bytes 5 and 15, with a pause between packets.
    // The saved image must still equal the whole body.
    const std::string raw = exchange({post_head("/pin1-validate", std::to_string(kPng.size())), kPng.substr(0, 5),
                                      kPng.substr(5, 10), kPng.substr(15)},
                                     gap);
    const ParsedResponse r = parse_response(raw).value_or(ParsedResponse{});
    ASSERT_EQ(r.status, 200) << raw;
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(*read_file(chip_ / "CHIP-1-pin1-vision.png", kMaxGlbBytes), kPng);
    const Json body = Json::parse(r.body);
    // The fake reports NW, and the default expected quadrant is NW, so the result is verified.
    EXPECT_EQ(body["final_confidence"], "verified");
    EXPECT_EQ(body["found"], true);
    // The first space in the body is the one inside "a dot", proving the JSON is written with no
    // spaces between tokens.
    EXPECT_EQ(r.body.find(' '), r.body.find("a dot") + 1) << "compact JSON: " << r.body;
    // No parameter: the expected quadrant is NW; the image is named after
    // the chip directory.
    EXPECT_NE(user_prompt().find("expects pin-1 in the NW quadrant"), std::string::npos);
    EXPECT_NE(user_prompt().find("Image: @" + (config_.chip_dir / "CHIP-1-pin1-vision.png").string()),
              std::string::npos);

    // This time the head and a 16-byte body go in one packet. Expecting SE against the fake's NW
    // gives conflict.
    const std::string twice = exchange({post_head("/pin1-validate?expected_quadrant=SE", "16") + kPng.substr(0, 16)});
    EXPECT_EQ(Json::parse(parse_response(twice).value_or(ParsedResponse{}).body)["final_confidence"], "conflict");
    EXPECT_NE(user_prompt().find("expects pin-1 in the SE quadrant"), std::string::npos);
}

TEST_F(InspectorServerVision, ActionErrorsBecomeOneMemberJson) {
    start();
    fake("stderr", "he said \"no\" \\ twice\nsecond line");
    fake("status", "3");
    const ParsedResponse r = request(post_head("/pin1-validate", "16") + kPng.substr(0, 16));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "application/json");
    // Four quote marks means only the key and value delimiters. The fake's own double quotes were
    // turned into single ones, and its newline into " / ".
    EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '"'), 4) << r.body;
    const Json body = Json::parse(r.body);  // valid JSON despite the quote and backslash
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(body["error"], "claude CLI failed (status=exit code 3): he said 'no' \\ twice / second line");
    // Nothing baked yet: the marker's write-back fails after a good answer.
    fake("status", "0");
    fake("stderr", "");
    fake("stdout", R"({"structured_output":{"found":false}})");
    const ParsedResponse unbaked = request(post_head("/pin1-validate", "16") + kPng.substr(0, 16));
    EXPECT_EQ(unbaked.status, 500);
    EXPECT_EQ(Json::parse(unbaked.body)["error"],
              "reading baked GLB " + (config_.chip_dir / "CHIP-1-vexil.glb").string());
}

// Many clients at once, some of them silent: the silent ones are dropped
// after the receive time-out and every well-formed request is answered, even
// with fewer connection threads than clients.
TEST_F(InspectorServer, ManyClientsAtOnceWithSilentOnes) {
    // Four answering threads against 40 clients and 6 silent connections. The silent ones must be
    // dropped after 300 ms so the rest get through.
    config_.receive_timeout = 300ms;
    config_.max_connections = 4;
    start();
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 6; ++i) {
        Result<UniqueFd> fd = connect_to("127.0.0.1", listener_.port, 10s);
        ASSERT_TRUE(fd);
        silent.push_back(std::move(*fd));
    }
    constexpr int kClients = 40;
    std::vector<std::string> answers(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            // Odd clients ask for the manifest and even ones for an asset, so mixed-up responses
            // between connections would show.
            const char* target = i % 2 ? "/manifest.json" : "/asset/sub/file.glb";
            Result<std::string> raw = http_exchange("127.0.0.1", listener_.port, {get(target)});
            if (raw) answers[i] = *raw;
        });
    }
    for (std::thread& t : clients) t.join();
    for (int i = 0; i < kClients; ++i) {
        const std::optional<ParsedResponse> r = parse_response(answers[i]);
        ASSERT_TRUE(r) << "client " << i << ": " << answers[i];
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, i % 2 ? R"({"manifest":true})" : "sub-glb");
    }
    for (UniqueFd& fd : silent) {
        char byte;
        // recv returning 0 is an orderly close with no bytes sent: the silent client got no
        // response.
        EXPECT_EQ(::recv(fd.get(), &byte, 1, 0), 0) << "a silent client is closed without a response";
    }
}

TEST(InspectorBind, ErrorsNameTheAddress) {
    Result<Listener> first = bind_listener("127.0.0.1", 0);
    ASSERT_TRUE(first);
    UniqueFd keep(first->fd);
    // SO_REUSEADDR does not let a second listener take a port that has a live one; the error chain
    // is the address, then EADDRINUSE.
    Result<Listener> again = bind_listener("127.0.0.1", first->port);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().chain,
              (std::vector<std::string>{fmt::format("binding 127.0.0.1:{}", first->port), os_message(EADDRINUSE)}));

    // Only numeric literals are accepted; "localhost" is not resolved.
    Result<Listener> bad = bind_listener("localhost", 80);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().chain, (std::vector<std::string>{"binding localhost:80", "not an IPv4 or IPv6 address"}));

    // IPv6 may be absent on the test machine. The error must still name the address in brackets
    // before the test is skipped.
    Result<Listener> v6 = bind_listener("::1", 0);
    if (!v6) {
        EXPECT_EQ(v6.error().chain[0], "binding [::1]:0");
        GTEST_SKIP() << "no IPv6 loopback here: " << v6.error().chain.back();
    }
    UniqueFd keep6(v6->fd);
    EXPECT_NE(v6->port, 0);
}

TEST(InspectorStartup, BannerAndPageLookup) {
    EXPECT_EQ(serving_banner("127.0.0.1", 18420),
              "\n=== Inspector serving at http://localhost:18420 ===\n"
              "  open this URL in a Ostrand webview to inspect.\n\n");
    EXPECT_EQ(serving_banner("0.0.0.0", 1), serving_banner("127.0.0.1", 1));
    EXPECT_NE(serving_banner("192.168.1.5", 80).find("http://192.168.1.5:80 ==="), std::string::npos);
    EXPECT_NE(serving_banner("::1", 80).find("http://[::1]:80 ==="), std::string::npos);

    testing::TempDir tmp;
    const fs::path exe = tmp.path() / "a/b/bin";
    fs::create_directories(exe);
    const fs::path fixed = tmp.path() / "fixed.html";
    // With no candidate present, the error lists all four in lookup order, quoted and
    // comma-separated.
    Result<fs::path> none = locate_page(exe, fixed);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().chain[0],
              fmt::format("inspector.html not found in any of: [\"{0}/../../web/inspector.html\", "
                          "\"{0}/../web/inspector.html\", \"{0}/web/inspector.html\", \"{1}\"]",
                          exe.string(), fixed.string()));
    // Later candidates are used until an earlier one appears; the result is
    // canonical.
    const std::pair<fs::path, fs::path> order[] = {
        {fixed, fixed},
        {exe / "web/inspector.html", exe / "web/inspector.html"},
        {exe / "../web/inspector.html", tmp.path() / "a/b/web/inspector.html"},
        {exe / "../../web/inspector.html", tmp.path() / "a/web/inspector.html"},
    };
    for (const auto& [file, canonical] : order) {
        write_text(file, "page");
        Result<fs::path> page = locate_page(exe, fixed);
        ASSERT_TRUE(page);
        EXPECT_EQ(*page, fs::canonical(canonical));
        // The canonical result holds no "." or ".." left to normalize away.
        EXPECT_EQ(*page, page->lexically_normal());
    }
}

}  // namespace
}  // namespace vexil
