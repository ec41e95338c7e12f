#include "inspector/http/http_request.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "inspector/http/http_access.h"
#include "inspector/http/http_response.h"
#include "inspector/http/server_routes.h"
#include "util/file.h"

namespace vexil {
namespace {

TEST(HttpRequest, UnsignedDecimal) {
    struct Case {
        const char* text;
        std::optional<uint64_t> want;
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+7", 7},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  // one past 64 bits
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
        {"1x", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_unsigned_decimal(c.text), c.want) << c.text;
}

// The head's fields: names trimmed and lower-cased, values trimmed, bare
// line feeds taken, lines without a colon and the request line skipped.
TEST(HttpRequest, HeadFields) {
    // The first Content-Length value, as a number (0 when absent or unparsable).
    const auto content_length = [](std::string_view header) -> uint64_t {
        const RequestHead head = parse_request_head(header);
        const std::vector<std::string_view> values = header_values(head, "content-length");
        return values.empty() ? 0 : parse_unsigned_decimal(values.front()).value_or(0);
    };
    struct Case {
        const char* header;
        uint64_t want;
    };
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 12", 12},
        {"POST / HTTP/1.1\r\nHost: x\r\ncontent-LENGTH:   +34  \r\nX: y", 34},
        {"POST / HTTP/1.1\r\n  Content-Length \t: 5", 5},  // the name is trimmed too
        {"POST / HTTP/1.1\nContent-Length: 6\n", 6},         // bare line feeds
        {"POST / HTTP/1.1\r\nContent-Length: abc", 0},
        {"POST / HTTP/1.1\r\nContent-Length: -3", 0},
        {"POST / HTTP/1.1\r\nContent-Length:", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999", 0},
        // the first matching line decides, even when it does not parse
        {"POST / HTTP/1.1\r\nContent-Length: x\r\nContent-Length: 9", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9", 3},
        // lines without a colon are skipped; the request line never counts
        {"Content-Length: 8\r\nno colon here\r\nContent-Length: 2", 2},
        {"Content-Length: 8", 0},
        {"GET / HTTP/1.1\r\nContent-Length-X: 4\r\nX-Content-Length: 4", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(content_length(c.header), c.want) << c.header;
}

// One Content-Length line that parses, or none; anything else is ambiguous
// and gives nothing, whatever a lenient reading of the first line would say.
TEST(HttpRequest, FramedBodyLength) {
    struct Case {
        const char* header;
        std::optional<uint64_t> want;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: a", 0},
        {"POST / HTTP/1.1\r\nContent-Length: 12", 12},
        {"POST / HTTP/1.1\r\ncontent-LENGTH:   +34  ", 34},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9", std::nullopt},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3", std::nullopt},
        {"POST / HTTP/1.1\r\nContent-Length: 3, 3", std::nullopt},
        {"POST / HTTP/1.1\r\nContent-Length: abc", std::nullopt},
        {"POST / HTTP/1.1\r\nContent-Length: -3", std::nullopt},
        {"POST / HTTP/1.1\r\nContent-Length:", std::nullopt},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999", std::nullopt},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked", std::nullopt},
        {"POST / HTTP/1.1\r\nContent-Length: 4\r\ntransfer-encoding: identity", std::nullopt},
        {"Content-Length: 8\r\nHost: a", 0},  // the request line never counts
    };
    for (const Case& c : cases) EXPECT_EQ(framed_body_length(parse_request_head(c.header)), c.want) << c.header;
}

TEST(HttpRequest, TargetAndPath) {
    struct Case {
        const char* header;
        const char* target;
        const char* path;
    };
    const Case cases[] = {
        {"GET /index.html?x=1 HTTP/1.1\r\nHost: a", "/index.html?x=1", "/index.html"},
        {"GET   /a/b\tHTTP/1.1", "/a/b", "/a/b"},
        {"GET /bake?orient=1?x=2", "/bake?orient=1?x=2", "/bake"},
        {"GET ?x", "?x", ""},
        {"GET", "/", "/"},
        {"GET \r\nHost: /x", "/", "/"},  // the target comes from the first line only
        {"", "/", "/"},
        {"  GET /m  ", "/m", "/m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_request_head(c.header).target, c.target) << c.header;
        EXPECT_EQ(target_path(parse_request_head(c.header).target), c.path) << c.header;
    }
}

TEST(HttpRequest, QueryParam) {
    struct Case {
        const char* header;
        const char* name;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"GET /bake?orient=5 HTTP/1.1", "orient", "5"},
        {"GET /bake?a=1&orient=7&orient=8 HTTP/1.1", "orient", "7"},
        {"GET /bake?orient= HTTP/1.1", "orient", ""},
        {"GET /bake?orient=1=2 HTTP/1.1", "orient", "1"},      // value ends at a further "="
        {"GET /bake?x=1?orient=2 HTTP/1.1", "orient", std::nullopt},  // query ends at the next "?"
        {"GET /bake?orient&orient=3 HTTP/1.1", "orient", "3"},  // a part without "=" is skipped
        {"GET /bake?Orient=3 HTTP/1.1", "orient", std::nullopt},
        {"GET /bake?orient=%41 HTTP/1.1", "orient", "%41"},  // not percent-decoded
        {"GET /p?expected_quadrant=SE HTTP/1.1\r\nX: ?expected_quadrant=NW", "expected_quadrant", "SE"},
        {"GET /bake HTTP/1.1", "orient", std::nullopt},
        {"GET", "orient", std::nullopt},
        {"GET /bake?=5 HTTP/1.1", "", "5"},
        {"GET /bake?orient=5\r\n", "orient", "5"},
    };
    for (const Case& c : cases) EXPECT_EQ(query_param(parse_request_head(c.header).target, c.name), c.want) << c.header;
}

// The request put together from pieces of every size gives the same result:
// headers up to the first blank line (also when it straddles two pieces),
// the body up to the announced length, never more than asked for after the
// headers.
TEST(HttpRequest, AssemblyFromPieces) {
    struct Case {
        const char* name;
        std::string bytes;
        bool closes;  // the peer closes after the bytes
        RequestEnd end;
        std::string header;
        std::string body;
    };
    const Case cases[] = {
        {"get", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", false, RequestEnd::Complete, "GET / HTTP/1.1\r\nHost: a", ""},
        {"post", "POST /bake HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", false, RequestEnd::Complete,
         "POST /bake HTTP/1.1\r\nContent-Length: 3", "abc"},
        {"short body, closed", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nab", true, RequestEnd::Complete,
         "POST / HTTP/1.1\r\nContent-Length: 9", "ab"},
        {"closed in the headers", "GET / HTTP/1.1\r\nHost: a\r\n", true, RequestEnd::Unterminated, "", ""},
        {"headers too long", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeaderBytes, 'x'), false,
         RequestEnd::Unterminated, "", ""},
        {"body too large", "POST / HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n", false, RequestEnd::TooLarge,
         "POST / HTTP/1.1\r\nContent-Length: 67108865", ""},
        {"invalid UTF-8 replaced", "GET /\xff HTTP/1.1\r\n\r\n", false, RequestEnd::Complete,
         "GET /\xef\xbf\xbd HTTP/1.1", ""},
        // Ambiguous framing is refused before any body is read: bytes that
        // came with the headers are all the body there is.
        {"two lengths", "POST /bake HTTP/1.1\r\nContent-Length: 0\r\ncontent-length: 0\r\n\r\n", false,
         RequestEnd::BadFraming, "POST /bake HTTP/1.1\r\nContent-Length: 0\r\ncontent-length: 0", ""},
        {"negative length", "POST /bake HTTP/1.1\r\nContent-Length: -5\r\n\r\n", false, RequestEnd::BadFraming,
         "POST /bake HTTP/1.1\r\nContent-Length: -5", ""},
        {"chunked", "POST /bake HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", false, RequestEnd::BadFraming,
         "POST /bake HTTP/1.1\r\nTransfer-Encoding: chunked", ""},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{2048}}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << piece);
            RequestAssembly a = start_request(kMaxBodyBytes);
            std::string_view rest = c.bytes;
            while (!a.done && !rest.empty()) {
                const size_t n = std::min({piece, wanted(a), rest.size()});
                ASSERT_GT(n, 0u);
                add_bytes(a, rest.substr(0, n));
                rest.remove_prefix(n);
            }
            if (c.closes) end_of_input(a);
            ASSERT_TRUE(a.done);
            EXPECT_EQ(wanted(a), 0u);
            EXPECT_EQ(a.read.end, c.end);
            EXPECT_EQ(a.read.request.head, parse_request_head(c.header));
            EXPECT_EQ(a.read.request.body, c.body);
        }
    }
    // Bytes past the announced length that come with the headers stay.
    RequestAssembly a = start_request(kMaxBodyBytes);
    add_bytes(a, "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nxyz");
    ASSERT_TRUE(a.done);
    EXPECT_EQ(a.read.request.body, "xyz");
}

TEST(HttpRequest, MethodAndHeaderValues) {
    const RequestHead head =
        parse_request_head("POST /bake HTTP/1.1\r\nHost:  localhost:80 \r\nORIGIN: http://a\nhost: b\r\nX-Host: c");
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(parse_request_head(" \r\nHost: a").method, "");
    EXPECT_EQ(header_values(head, "Host"), (std::vector<std::string_view>{"localhost:80", "b"}));
    EXPECT_EQ(header_values(head, "origin"), (std::vector<std::string_view>{"http://a"}));
    EXPECT_TRUE(header_values(parse_request_head("Host: request line only"), "host").empty());
}

TEST(HttpAccess, LoopbackHosts) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"localhost", true},        {"LocalHost:18420", true},   {"127.0.0.1", true},
        {"127.0.0.1:8080", true},   {"127.255.3.4:1", true},     {"[::1]:18420", true},
        {"[::1]", true},            {"::1", true},               {"[::ffff:127.0.0.1]:80", true},
        {"evil.example", false},    {"evil.example:18420", false}, {"localhost.evil.example", false},
        {"127.0.0.1.nip.io", false}, {"192.168.1.5:80", false},  {"0.0.0.0", false},
        {"[::2]:80", false},        {"", false},                 {"2130706433", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(HttpAccess, ActionsTakeSameOriginPostsOnly) {
    struct Case {
        const char* header;
        const char* action_method;
        bool loopback_listener;
        Access want;
    };
    const Case cases[] = {
        // The page's own requests, and tools that send no Origin.
        {"POST /bake HTTP/1.1\r\nHost: 127.0.0.1:9\r\nOrigin: http://127.0.0.1:9", "POST", true, Access::Allowed},
        {"POST /bake HTTP/1.1\r\nHost: localhost:9\r\nOrigin: http://LOCALHOST:9", "POST", true, Access::Allowed},
        {"POST /bake HTTP/1.1\r\nHost: localhost:9", "POST", true, Access::Allowed},
        {"POST /bake HTTP/1.1", "POST", true, Access::Allowed},
        {"GET /manifest.json HTTP/1.1\r\nHost: [::1]:9\r\nOrigin: http://evil.example", "", true,
         Access::Allowed},
        // Another method.
        {"GET /bake HTTP/1.1\r\nHost: localhost:9", "POST", true, Access::WrongMethod},
        {"post /bake HTTP/1.1\r\nHost: localhost:9", "POST", true, Access::WrongMethod},
        {"OPTIONS /bake HTTP/1.1\r\nHost: localhost:9\r\nOrigin: http://evil.example", "POST", true,
         Access::WrongMethod},
        // Another origin: another site, another port, https, an opaque origin,
        // several origins, an origin without a Host to compare with.
        {"POST /bake HTTP/1.1\r\nHost: localhost:9\r\nOrigin: http://evil.example", "POST", true,
         Access::ForeignOrigin},
        {"POST /bake HTTP/1.1\r\nHost: localhost:9\r\nOrigin: http://localhost:8", "POST", true, Access::ForeignOrigin},
        {"POST /bake HTTP/1.1\r\nHost: localhost:9\r\nOrigin: https://localhost:9", "POST", true,
         Access::ForeignOrigin},
        {"POST /bake HTTP/1.1\r\nHost: localhost:9\r\nOrigin: null", "POST", true, Access::ForeignOrigin},
        {"POST /bake HTTP/1.1\r\nHost: localhost:9\r\nOrigin: http://localhost:9\r\nOrigin: http://e", "POST", true,
         Access::ForeignOrigin},
        {"POST /bake HTTP/1.1\r\nOrigin: http://localhost:9", "POST", false, Access::ForeignOrigin},
        // A rebinding host name, or two Host headers, on a loopback listener:
        // refused on every route; a server on the network takes any Host.
        {"GET /manifest.json HTTP/1.1\r\nHost: evil.example:9", "", true, Access::ForeignHost},
        {"POST /bake HTTP/1.1\r\nHost: evil.example:9\r\nOrigin: http://evil.example:9", "POST", true,
         Access::ForeignHost},
        {"GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example", "", true, Access::ForeignHost},
        {"GET /manifest.json HTTP/1.1\r\nHost: evil.example:9", "", false, Access::Allowed},
        {"POST /bake HTTP/1.1\r\nHost: 192.168.1.5:9\r\nOrigin: http://192.168.1.5:9", "POST", false,
         Access::Allowed},
        {"POST /bake HTTP/1.1\r\nHost: 192.168.1.5:9\r\nOrigin: http://evil.example", "POST", false,
         Access::ForeignOrigin},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_access(parse_request_head(c.header), c.action_method, c.loopback_listener), c.want) << c.header;
}

// The request fuzzer's inputs (a piece size, then what the client sends
// before closing) read as the server reads them, each with the outcome it
// was stored for; inputs the fuzzer once found troublesome must at least
// come out complete with a parseable refusal.
TEST(HttpRequestFuzzSeeds, EveryStoredInputGetsItsOutcome) {
    const std::map<std::string, std::string> expected = {
        {"get-page", "serve"},
        {"post-bake-own-origin", "serve"},
        {"post-pin1-body-in-pieces", "serve"},
        {"get-asset-ipv6-host", "serve"},
        {"get-bake-wrong-method", "wrong method"},
        {"post-bake-foreign-origin", "forbidden"},
        {"get-manifest-rebinding-host", "forbidden"},
        {"get-two-hosts", "forbidden"},
        {"get-unknown-path", "not found"},
        {"unterminated", "unterminated"},
        {"post-too-large", "too large"},
        {"post-two-lengths", "bad framing"},
        {"post-chunked", "bad framing"},
    };
    const std::filesystem::path dir = std::filesystem::path(VEXIL_SOURCE_DIR) / "fuzz/seeds/http_request_fuzz";
    size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        Result<std::string> bytes = read_file(entry.path(), kMaxInfoJsonBytes);
        ASSERT_TRUE(bytes);
        ASSERT_FALSE(bytes->empty());
        const size_t piece = static_cast<unsigned char>((*bytes)[0]) + size_t{1};
        std::string_view rest = std::string_view(*bytes).substr(1);
        RequestAssembly a = start_request(kMaxBodyBytes);
        while (!a.done && !rest.empty()) {
            const size_t n = std::min({piece, wanted(a), rest.size()});
            add_bytes(a, rest.substr(0, n));
            rest.remove_prefix(n);
        }
        end_of_input(a);
        ASSERT_TRUE(a.done);
        std::string outcome = a.read.end == RequestEnd::Unterminated ? "unterminated"
                              : a.read.end == RequestEnd::TooLarge   ? "too large"
                              : a.read.end == RequestEnd::BadFraming ? "bad framing"
                                                                     : "";
        if (outcome.empty()) {
            const Dispatch d = dispatch_request(a.read.request, ServerConfig{});
            outcome = d.kind == Dispatch::Kind::Serve       ? "serve"
                      : d.kind == Dispatch::Kind::NotFound  ? "not found"
                      : d.kind == Dispatch::Kind::Forbidden ? "forbidden"
                                                            : "wrong method";
            if (!d.error.empty()) {
                EXPECT_TRUE(nlohmann::json::accept(error_body(d.error)));
            }
        }
        if (auto it = expected.find(name); it != expected.end()) {
            EXPECT_EQ(outcome, it->second);
            ++seen;
        }
    }
    EXPECT_EQ(seen, expected.size());
}

TEST(HttpResponse, HeadAndErrorBody) {
    EXPECT_EQ(response_head("200 OK", "application/json", 17),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 17\r\n"
              "Access-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n\r\n");
    EXPECT_EQ(response_head("405 Method Not Allowed", "application/json", 2, "Allow: POST\r\n"),
              "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
              "Allow: POST\r\nCache-Control: no-cache\r\n\r\n");
    struct Case {
        std::string message;
        std::string want;
    };
    const Case cases[] = {
        {"orient_idx out of range: 24", R"({"error":"orient_idx out of range: 24"})"},
        {R"(he said "no")", R"({"error":"he said 'no'"})"},
        // Quotation marks become apostrophes; what would break the JSON is
        // escaped so that the page can still read the message.
        {"a\\b", R"({"error":"a\\b"})"},
        {"line 1\nline 2\t\x01", R"({"error":"line 1\nline 2\t\u0001"})"},
        {"bad \xff byte", "{\"error\":\"bad \xef\xbf\xbd byte\"}"},
        {"Größe ↔", "{\"error\":\"Größe ↔\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_body(c.message), c.want) << c.message;
}

}  // namespace
}  // namespace vexil
