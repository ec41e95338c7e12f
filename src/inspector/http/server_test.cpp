// The inspector server over real loopback sockets: a server on an ephemeral
// port per test, a scratch chip directory (a synthetic SOIC-8), a page and
// viewer files in scratch places.
#include "inspector/http/server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "inspector/bake/bake_locks.h"
#include "inspector/http/server_routes.h"
#include "testkit/blocking_request.h"
#include "testkit/helpers.h"
#include "testkit/loopback_client.h"
#include "testkit/synth.h"
#include "util/file.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::handle_request;
using testing::write_text;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR", 8) + "rest-of-image";

std::string get(std::string_view target) { return fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\n\r\n", target); }

// An action as the page sends it: a POST without a body.
std::string post(std::string_view target) {
    return fmt::format("POST {} HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", target);
}

std::string post_head(std::string_view target, std::string_view length) {
    return fmt::format("POST {} HTTP/1.1\r\nHost: localhost\r\nContent-Type: image/png\r\nContent-Length: {}\r\n\r\n",
                       target, length);
}

class InspectorServer : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path root = tmp_.path();
        SynthSpec spec;
        spec.mpn = "CHIP-1";
        Result<SynthChip> chip = make_chip(spec);
        ASSERT_TRUE(chip);
        chip_ = root / "CHIP-1";
        ASSERT_TRUE(write_chip(*chip, chip_));
        write_text(chip_ / "vexil-inspector.json", R"({"manifest":true})");
        write_text(chip_ / "sub/file.glb", "sub-glb");
        write_text(chip_ / "NAME.GLB", "upper-glb");
        write_text(chip_ / "doc.pdf", "%PDF");
        write_text(chip_ / "notes.txt", "notes");
        write_text(root / "secret", "secret");
        fs::create_symlink(root / "secret", chip_ / "escape.txt");
        fs::create_symlink(chip_ / "notes.txt", chip_ / "inner.txt");
        write_text(root / "page.html", "<html>page</html>");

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

        config_.chip_dir = fs::canonical(chip_);
        config_.page = fs::canonical(root / "page.html");
        config_.receive_timeout = 5s;
    }

    void TearDown() override {
        if (server_.joinable()) {
            stop_ = true;
            server_.join();
            EXPECT_TRUE(served_) << served_.error().chain[0];
        }
        if (listener_.fd >= 0) ::close(listener_.fd);
    }

    void start() {
        Result<Listener> l = bind_listener("127.0.0.1", 0);
        ASSERT_TRUE(l) << l.error().chain[0];
        listener_ = *l;
        ASSERT_NE(listener_.port, 0);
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
    EXPECT_EQ(exchange({get("/asset/notes.txt")}),
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 5\r\n"
              "Access-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n\r\nnotes");
    EXPECT_EQ(exchange({get("/nowhere")}),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\n404 not found");
}

// The diagnosis: the file when --explain wrote one, else null, never a
// failed request the page would log.
TEST_F(InspectorServer, DiagnosisIsTheFileOrNullAndItsPictureTheFile) {
    start();
    const ParsedResponse none = request("GET /diagnosis.json HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.content_type, "application/json");
    EXPECT_EQ(none.body, "null");
    testing::write_text(chip_ / "vexil-diagnosis.json", R"({"mpn":"X"})");
    const ParsedResponse some = request("GET /diagnosis.json?v=1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(some.status, 200);
    EXPECT_EQ(some.body, R"({"mpn":"X"})");

    // Its picture: not found until drawn, then an image that, opened on its
    // own as a document of this origin, may run and fetch nothing.
    EXPECT_EQ(request("GET /diagnosis.svg HTTP/1.1\r\nHost: localhost\r\n\r\n").status, 404);
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>)";
    testing::write_text(chip_ / "vexil-diagnosis.svg", svg);
    const ParsedResponse picture = request("GET /diagnosis.svg HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.content_type, "image/svg+xml");
    EXPECT_EQ(picture.body, svg);
    EXPECT_NE(picture.head.find("\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"),
              std::string::npos)
        << picture.head;
}

// Files the route table promises but that cannot be read: a server error
// whose JSON body names the file and the reason. A viewer file that is in
// none of its places (the bundle was never built) is not found, so the
// page's import fails at once.
TEST_F(InspectorServer, UnreadableFilesAnswerAServerError) {
    fs::remove(chip_ / "vexil-inspector.json");
    start();
    struct Case {
        const char* target;
        fs::path file;
        const char* reason;
    };
    const Case cases[] = {
        {"/manifest.json", config_.chip_dir / "vexil-inspector.json", "No such file or directory (os error 2)"},
        {"/asset/", config_.chip_dir, "not a regular file (a directory)"},
        {"/asset/sub", config_.chip_dir / "sub", "not a regular file (a directory)"},
    };
    for (const Case& c : cases) {
        const ParsedResponse r = request(get(c.target));
        EXPECT_EQ(r.status, 500) << c.target;
        EXPECT_EQ(r.content_type, "application/json") << c.target;
        EXPECT_EQ(r.body, Json({{"error", fmt::format("reading {}: {}", c.file.string(), c.reason)}}).dump())
            << c.target;
    }

    fs::remove_all(config_.viewer.bundled);
    fs::remove_all(config_.viewer.vexil_vendor);
    fs::remove_all(config_.viewer.fennic_standalone);
    fs::remove_all(config_.viewer.babylon_bundle_dir);
    for (const char* target :
         {"/babylon-bundle.min.js", "/viewer/norbel-3d-viewer-babylon9.esm.js", "/viewer/norbel-3d-viewer-babylon9.min.js",
          "/viewer/style.css", "/viewer/chunk-AB.js", "/viewer/norbel-3d-viewer.min.js"})
        EXPECT_EQ(request(get(target)).status, 404) << target;
}

TEST_F(InspectorServer, HeadersThatNeverEndAreNotFound) {
    start();
    // More than 16384 header bytes without the blank line.
    const std::string huge = "GET / HTTP/1.1\r\nX-Filler: " + std::string(20000, 'a') + "\r\n";
    EXPECT_EQ(request(huge).status, 404);
    // The peer stops sending before the blank line.
    ClientOptions half_close;
    half_close.half_close = true;
    EXPECT_EQ(request("GET / HTTP/1.1\r\nHost: x\r\n", half_close).status, 404);
    // A blank line straddling two packets still ends the headers.
    ClientOptions gap;
    gap.gap = 30ms;
    const std::string raw = exchange({"GET /asset/notes.txt HTTP/1.1\r\nHost: localhost\r", "\n\r\n"}, gap);
    EXPECT_EQ(parse_response(raw).value_or(ParsedResponse{}).body, "notes");
}

TEST_F(InspectorServer, BakeRouteParsesTheOrientation) {
    start();
    struct Case {
        const char* target;
        int orient;
    };
    const Case cases[] = {
        {"/bake?orient=5", 5}, {"/bake?orient=+7", 7}, {"/bake?x=1&orient=3", 3}, {"/bake?orient=x", 0},
        {"/bake?orient=-1", 0}, {"/bake", 0},         {"/bakery", 0},
    };
    for (const Case& c : cases) {
        const ParsedResponse r = request(post(c.target));
        ASSERT_EQ(r.status, 200) << c.target << ": " << r.body;
        EXPECT_EQ(r.content_type, "application/json");
        const Json body = Json::parse(r.body);
        EXPECT_EQ(body["orient_idx"], c.orient) << c.target;
        EXPECT_EQ(body["output_filename"], "CHIP-1-vexil.glb");
    }
    EXPECT_TRUE(fs::exists(chip_ / "CHIP-1-vexil.glb"));

    const ParsedResponse bad = request(post("/bake?orient=24"));
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.content_type, "application/json");
    EXPECT_EQ(bad.body, R"({"error":"orient_idx out of range: 24"})");
}

TEST_F(InspectorServer, ContentLengthLimits) {
    start();
    // A body whose length is ambiguous is refused at once, before any action
    // runs: two lengths, a length that does not parse, any transfer coding.
    const std::string bake_head = "POST /bake?orient=1 HTTP/1.1\r\nHost: localhost\r\n";
    const std::string ambiguous[] = {
        "Content-Length: 0\r\nContent-Length: 4\r\n\r\nbody",
        "Content-Length: -4\r\n\r\nbody",
        "Content-Length: 18446744073709551616\r\n\r\n",
        "Content-Length: abc\r\n\r\n",
        "Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n",
    };
    for (const std::string& rest : ambiguous) {
        const ParsedResponse r = request(bake_head + rest);
        EXPECT_EQ(r.status, 400) << rest;
        EXPECT_EQ(r.body, "400 bad request: the body length is not one plain Content-Length");
    }
    EXPECT_FALSE(fs::exists(chip_ / "CHIP-1-vexil.glb"));

    // Beyond 64 MiB: refused before the body is read.
    const ParsedResponse r = request(post_head("/pin1-validate", "67108865"));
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
        fs::copy_file(fs::path(VEXIL_SOURCE_DIR) / "src/inspector/pin1/testdata/fake_claude.sh", bin_ / "claude");
        fs::permissions(bin_ / "claude", fs::perms::owner_all);
        if (const char* p = std::getenv("PATH")) saved_path_ = p;
        ::setenv("PATH", (bin_.string() + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    void TearDown() override {
        InspectorServer::TearDown();
        if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
        else ::unsetenv("PATH");
    }
    void fake(const char* file, const std::string& text) { write_text(bin_ / file, text); }
    std::string user_prompt() const { return *read_file(bin_ / "args/14", kMaxGlbBytes); }

    fs::path bin_;
    std::optional<std::string> saved_path_;
};

TEST_F(InspectorServerVision, ValidatesTheBodyThatArrivedInPackets) {
    start();
    ASSERT_EQ(request(post("/bake?orient=0")).status, 200);
    const Json answer = {{"found", true}, {"quadrant", "NW"}, {"feature", "dot"}, {"confidence", 0.5},
                         {"reasoning", "a dot"}};
    fake("stdout", Json{{"structured_output", answer}}.dump());

    // Headers, then the body in three packets.
    ClientOptions gap;
    gap.gap = 30ms;
    const std::string raw = exchange({post_head("/pin1-validate", std::to_string(kPng.size())), kPng.substr(0, 5),
                                      kPng.substr(5, 10), kPng.substr(15)},
                                     gap);
    const ParsedResponse r = parse_response(raw).value_or(ParsedResponse{});
    ASSERT_EQ(r.status, 200) << raw;
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(*read_file(chip_ / "CHIP-1-pin1-vision.png", kMaxGlbBytes), kPng);
    const Json body = Json::parse(r.body);
    EXPECT_EQ(body["final_confidence"], "verified");
    EXPECT_EQ(body["found"], true);
    EXPECT_EQ(r.body.find(' '), r.body.find("a dot") + 1) << "compact JSON: " << r.body;
    // No parameter: the expected quadrant is NW; the image is named after
    // the chip directory.
    EXPECT_NE(user_prompt().find("expects pin-1 in the NW quadrant"), std::string::npos);
    EXPECT_NE(user_prompt().find("Image: @" + (config_.chip_dir / "CHIP-1-pin1-vision.png").string()),
              std::string::npos);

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
        EXPECT_EQ(::recv(fd.get(), &byte, 1, 0), 0) << "a silent client is closed without a response";
    }
}

// The actions take only same-origin POSTs and their answers carry no
// cross-origin header; on a loopback listener every route refuses a Host
// that names another machine. The page's own requests still succeed.
TEST_F(InspectorServer, CrossSiteRequestsAreRefused) {
    start();
    const std::string own = fmt::format("127.0.0.1:{}", listener_.port);
    const std::string local = fmt::format("localhost:{}", listener_.port);
    auto req = [](std::string_view method, std::string_view target, std::string_view host, std::string_view origin) {
        std::string r = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", method, target, host);
        if (!origin.empty()) r += fmt::format("Origin: {}\r\n", origin);
        return r + "Content-Length: 0\r\n\r\n";
    };
    const std::string wrong_method = R"({"error":"method GET not allowed; use POST"})";
    const std::string other_site = R"({"error":"refused: the request comes from another site"})";
    const std::string other_host = R"({"error":"refused: the Host header does not name this machine"})";
    struct Case {
        std::string name;
        std::string request;
        int status;
        std::string body;  // empty: not compared
        bool any_origin;   // carries Access-Control-Allow-Origin: *
    };
    const Case refused[] = {
        {"GET bake", req("GET", "/bake?orient=0", own, ""), 405, wrong_method, false},
        {"GET pin-1", req("GET", "/pin1-validate", own, ""), 405, wrong_method, false},
        {"preflight", req("OPTIONS", "/bake", own, "http://evil.example"), 405, "", false},
        {"foreign origin", req("POST", "/bake?orient=0", own, "http://evil.example"), 403, other_site, false},
        {"foreign origin, pin-1", req("POST", "/pin1-validate", own, "http://evil.example"), 403, other_site, false},
        {"another port", req("POST", "/bake", own, "http://127.0.0.1:1"), 403, other_site, false},
        {"opaque origin", req("POST", "/bake", own, "null"), 403, other_site, false},
        {"rebinding host, bake", req("POST", "/bake", "evil.example", "http://evil.example"), 403, other_host, false},
        {"rebinding host, manifest", req("GET", "/manifest.json", "evil.example:80", ""), 403, other_host, false},
        {"rebinding host, asset", req("GET", "/asset/notes.txt", "evil.example", ""), 403, other_host, false},
    };
    for (const Case& c : refused) {
        const ParsedResponse r = request(c.request);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.content_type, "application/json") << c.name;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.name;
        }
        EXPECT_EQ(r.head.find("Access-Control-Allow-Origin"), std::string::npos) << c.name;
        EXPECT_EQ(r.head.find("Allow: POST") != std::string::npos, c.status == 405) << c.name;
    }
    EXPECT_FALSE(fs::exists(chip_ / "CHIP-1-vexil.glb")) << "a refused request baked";
    EXPECT_EQ(exchange({req("GET", "/bake", own, "")}),
              "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(wrong_method.size()) + "\r\nAllow: POST\r\nCache-Control: no-cache\r\n\r\n" +
                  wrong_method);

    // What the page sends: same-origin POSTs, under either name of this
    // machine; and reads from anywhere, as before.
    const Case allowed[] = {
        {"page's bake", req("POST", "/bake?orient=0", own, "http://" + own), 200, "", false},
        {"page's bake via localhost", req("POST", "/bake?orient=0", local, "http://" + local), 200, "", false},
        {"bake without Origin", req("POST", "/bake?orient=0", local, ""), 200, "", false},
        {"manifest from another page", req("GET", "/manifest.json", own, "http://evil.example"), 200,
         R"({"manifest":true})", true},
        {"asset via IPv6 loopback name", req("GET", "/asset/notes.txt", "[::1]:80", ""), 200, "notes", true},
    };
    for (const Case& c : allowed) {
        const ParsedResponse r = request(c.request);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.name;
        }
        EXPECT_EQ(r.head.find("Access-Control-Allow-Origin: *") != std::string::npos, c.any_origin) << c.name;
    }
    EXPECT_TRUE(fs::exists(chip_ / "CHIP-1-vexil.glb"));
}

// A server the user put on the network answers whatever Host it is reached
// by; the actions still take only same-origin POSTs.
TEST_F(InspectorServer, NetworkListenerTakesAnyHost) {
    config_.loopback_listener = false;
    start();
    EXPECT_EQ(request("GET /manifest.json HTTP/1.1\r\nHost: inspector.lan:18420\r\n\r\n").status, 200);
    EXPECT_EQ(request("POST /bake HTTP/1.1\r\nHost: inspector.lan\r\nOrigin: http://inspector.lan\r\n"
                      "Content-Length: 0\r\n\r\n")
                  .status,
              200);
    EXPECT_EQ(request("POST /bake HTTP/1.1\r\nHost: inspector.lan\r\nOrigin: http://evil.example\r\n"
                      "Content-Length: 0\r\n\r\n")
                  .status,
              403);
}

// Slow and silent clients cost the server a socket each, never an answering
// thread: with 64 silent connections and 100 sending their headers a byte at
// a time, a normal request is still answered, long before those clients'
// deadline, and they are all still connected when it is.
TEST_F(InspectorServer, SlowAndSilentClientsDoNotDelayOthers) {
    config_.receive_timeout = 60s;
    config_.max_connections = kMaxConnections;
    start();
    std::vector<UniqueFd> silent, trickling;
    for (int i = 0; i < 64; ++i) {
        Result<UniqueFd> fd = connect_to("127.0.0.1", listener_.port, 10s);
        ASSERT_TRUE(fd);
        silent.push_back(std::move(*fd));
    }
    const std::string start_line = "GET /manifest.json HTTP/1.1\r\nX-Slow: ";
    for (int i = 0; i < 100; ++i) {
        Result<UniqueFd> fd = connect_to("127.0.0.1", listener_.port, 10s);
        ASSERT_TRUE(fd);
        ASSERT_EQ(::send(fd->get(), start_line.data(), start_line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(start_line.size()));
        trickling.push_back(std::move(*fd));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done.load()) {
            for (UniqueFd& fd : trickling) (void)::send(fd.get(), "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(100ms);
        }
    });
    std::this_thread::sleep_for(300ms);  // every client connected and trickling

    const auto began = std::chrono::steady_clock::now();
    const ParsedResponse r = request(get("/manifest.json"));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"manifest":true})");
    RecordProperty("normal_request_ms", static_cast<int>(took.count()));
    EXPECT_LT(took, config_.receive_timeout / 4);

    // Nobody else was answered or closed meanwhile: a recv that would block
    // means an open, silent connection.
    for (std::vector<UniqueFd>* group : {&silent, &trickling}) {
        for (UniqueFd& fd : *group) {
            char byte;
            EXPECT_EQ(::recv(fd.get(), &byte, 1, MSG_DONTWAIT), -1);
            EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    done = true;
    trickle.join();
}

// One deadline for the whole request: a client that keeps sending a byte now
// and then, in its headers or in its body, is closed without a response once
// its time is up, however recently its last byte came.
// Clients that ask for a large file and never read it, and a flood of
// connections that each send a byte now and then up to the waiting limit,
// neither hold an answering thread nor lock anyone out: with fewer threads
// than non-readers, a normal request is still answered within seconds, long
// before anyone's deadline. The non-readers hold pieces of the file, never
// whole copies, and still get their whole answer once they read.
TEST_F(InspectorServer, NonReadersAndTricklingFloodDoNotLockOthersOut) {
    config_.receive_timeout = 60s;
    config_.max_connections = 4;
    constexpr uint64_t kBig = uint64_t{80} << 20;
    testing::make_sparse(chip_ / "big.bin", kBig);
    start();

    std::vector<UniqueFd> non_readers, trickling;
    for (int i = 0; i < 6; ++i) {
        Result<UniqueFd> fd = connect_to("127.0.0.1", listener_.port, 10s);
        ASSERT_TRUE(fd);
        const std::string req = get("/asset/big.bin");
        ASSERT_EQ(::send(fd->get(), req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
        non_readers.push_back(std::move(*fd));
    }
    for (size_t i = 0; i < kMaxWaitingConnections; ++i) {
        Result<UniqueFd> fd = connect_to("127.0.0.1", listener_.port, 10s);
        ASSERT_TRUE(fd);
        ASSERT_EQ(::send(fd->get(), "G", 1, MSG_NOSIGNAL), 1);
        trickling.push_back(std::move(*fd));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done.load()) {
            for (UniqueFd& fd : trickling) (void)::send(fd.get(), "E", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(500ms);
        }
    });
    std::this_thread::sleep_for(300ms);  // every client connected

    for (int round = 0; round < 3; ++round) {
        const auto began = std::chrono::steady_clock::now();
        const ParsedResponse r = request(get("/manifest.json"), ClientOptions{0ms, false, 15s});
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, R"({"manifest":true})");
        EXPECT_LT(took, 10s);
    }
    done = true;
    trickle.join();

    // A non-reader that starts reading gets every byte of its file.
    char buf[1 << 16];
    uint64_t got = 0;
    timeval tv{10, 0};
    ::setsockopt(non_readers[0].get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (;;) {
        const ssize_t n = ::recv(non_readers[0].get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
    }
    EXPECT_GT(got, kBig);  // the head and the whole file
}

TEST_F(InspectorServer, TricklingClientsAreClosedAtTheirDeadline) {
    config_.receive_timeout = 1s;
    start();
    struct Case {
        const char* name;
        std::string first;
    };
    const Case cases[] = {
        {"in the headers", "GET / HTTP/1.1\r\nX-Slow: "},
        {"in the body", post_head("/pin1-validate", "100000")},
    };
    for (const Case& c : cases) {
        Result<UniqueFd> fd = connect_to("127.0.0.1", listener_.port, 10s);
        ASSERT_TRUE(fd);
        ASSERT_GT(::send(fd->get(), c.first.data(), c.first.size(), MSG_NOSIGNAL), 0);
        const auto began = std::chrono::steady_clock::now();
        std::string received;
        bool closed = false;
        while (!closed && std::chrono::steady_clock::now() - began < 20s) {
            std::this_thread::sleep_for(100ms);
            if (::send(fd->get(), "a", 1, MSG_NOSIGNAL) != 1) break;  // reset by the close
            char buf[256];
            const ssize_t n = ::recv(fd->get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) received.append(buf, static_cast<size_t>(n));
            closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_LT(took, 20s) << c.name << ": still open";
        EXPECT_GE(took, 900ms) << c.name << ": closed before its deadline";
        EXPECT_EQ(received, "") << c.name;
    }
}

// Bodies still arriving are held within a budget over all connections:
// while one client's unfinished body fills it, another's body waits unread
// (its headers are still read) and is taken once the first is dropped.
TEST_F(InspectorServer, WaitingBodiesShareOneBudget) {
    config_.max_waiting_bytes = 1000;
    config_.receive_timeout = 2s;
    start();
    Result<UniqueFd> hog = connect_to("127.0.0.1", listener_.port, 10s);
    ASSERT_TRUE(hog);
    const std::string partial = post_head("/bake", "5000") + std::string(3000, 'x');
    ASSERT_EQ(::send(hog->get(), partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
    std::atomic<bool> hog_closed{false};
    std::thread watch([&] {
        char byte;
        (void)::recv(hog->get(), &byte, 1, 0);  // returns when the server drops it
        hog_closed = true;
    });
    std::this_thread::sleep_for(1s);  // the second client's deadline comes a second after the first's

    // A request without a body is answered meanwhile...
    EXPECT_EQ(request(get("/manifest.json")).status, 200);
    EXPECT_FALSE(hog_closed.load());
    // ... while one whose body comes after its headers waits for the budget.
    ClientOptions gap;
    gap.gap = 50ms;
    const std::string raw = exchange({post_head("/bake?orient=1", "4"), "body"}, gap);
    // The watcher may not have run yet under load, so the socket itself is
    // asked too: a dropped hog reads as closed (or reset, since the server
    // left part of its body unread).
    char byte;
    const ssize_t peeked = ::recv(hog->get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    const bool dropped = peeked == 0 || (peeked < 0 && errno == ECONNRESET);
    EXPECT_TRUE(hog_closed.load() || dropped) << "answered while the budget was full";
    watch.join();
    EXPECT_EQ(parse_response(raw).value_or(ParsedResponse{}).status, 200) << raw;
}

// One connection answered on the calling thread: the request read within
// the deadline and answered; a silent peer ends in the time-out, unanswered.
TEST_F(InspectorServer, HandleRequestOnOneConnection) {
    BakeLocks locks;
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd client(ends[0]);
    const std::string req = get("/manifest.json");
    ASSERT_EQ(::send(client.get(), req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    ASSERT_TRUE(handle_request(ends[1], config_, locks));
    std::string raw;
    char buf[4096];
    for (ssize_t n; (n = ::recv(client.get(), buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(parse_response(raw).value_or(ParsedResponse{}).body, R"({"manifest":true})");

    config_.receive_timeout = 200ms;
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd silent(ends[0]);
    const Status st = handle_request(ends[1], config_, locks);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().chain, (std::vector<std::string>{"receiving request", "receive timed out"}));
    EXPECT_EQ(::recv(silent.get(), buf, sizeof buf, 0), 0);
}

TEST(InspectorBind, ErrorsNameTheAddress) {
    Result<Listener> first = bind_listener("127.0.0.1", 0);
    ASSERT_TRUE(first);
    UniqueFd keep(first->fd);
    Result<Listener> again = bind_listener("127.0.0.1", first->port);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().chain,
              (std::vector<std::string>{fmt::format("binding 127.0.0.1:{}", first->port), os_message(EADDRINUSE)}));

    Result<Listener> bad = bind_listener("localhost", 80);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().chain, (std::vector<std::string>{"binding localhost:80", "not an IPv4 or IPv6 address"}));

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
        EXPECT_EQ(*page, page->lexically_normal());
    }
}

// The start-up warning names every place the viewer bundle was looked for,
// and is silent once either place has it.
TEST(InspectorStartup, MissingViewerIsReportedWithItsPlaces) {
    testing::TempDir tmp;
    ViewerPlaces places;
    places.bundled = tmp.path() / "exe/vendor/3d-viewer";
    places.vexil_vendor = tmp.path() / "vendor";
    const std::optional<std::string> note = missing_viewer_note(places);
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, fmt::format("WARN: 3D viewer files not found; looked for:\n"
                                 "      {}/exe/vendor/3d-viewer/norbel-3d-viewer-babylon9.esm.js\n"
                                 "      {}/vendor/norbel-3d-viewer-babylon9.esm.js\n"
                                 "      The page is served without its 3D view; the build's viewer_bundle target "
                                 "makes these files.\n",
                                 tmp.path().string(), tmp.path().string()));
    write_text(places.vexil_vendor / "norbel-3d-viewer-babylon9.esm.js", "esm");
    EXPECT_FALSE(missing_viewer_note(places));
}

}  // namespace
}  // namespace vexil
