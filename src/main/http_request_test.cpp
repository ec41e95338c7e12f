/*
 * Table-driven checks of the lenient request parsing: decimal numbers, the Content-Length lookup,
 * the request target and its path, and query parameters. They also cover the response head and the
 * JSON error body built by the response side. Each case streams its input into the failure
 * message, so a failing row names itself.
 */
#include "main/http_request.h"

#include <gtest/gtest.h>

#include "main/http_response.h"
#include "main/server.h"

namespace vexil {
namespace {

TEST(HttpRequest, UnsignedDecimal) {
    struct Case {
        const char* text;
        std::optional<uint64_t> want;
    };
    // "007" shows that leading zeros are accepted. " 1" fails because this parser trims nothing;
    // content_length trims the value before calling it.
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

TEST(HttpRequest, ContentLength) {
    struct Case {
        const char* header;
        uint64_t want;
    };
    // The request line is always skipped, so a header-like first line such as "Content-Length: 8"
    // with nothing after it gives 0.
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

TEST(HttpRequest, TargetAndPath) {
    struct Case {
        const char* header;
        const char* target;
        const char* path;
    };
    // Leading white space before the method is skipped, and a target that starts with "?" has an
    // empty path.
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
    // The path is taken from the target, so the "/" fallback for a missing target also gives the
    // path "/".
    for (const Case& c : cases) {
        EXPECT_EQ(request_target(c.header), c.target) << c.header;
        EXPECT_EQ(target_path(request_target(c.header)), c.path) << c.header;
    }
}

TEST(HttpRequest, QueryParam) {
    struct Case {
        const char* header;
        const char* name;
        std::optional<std::string> want;
    };
    // The last two rows show that only the first line is read: a query on a later header line is
    // ignored, and the first line's trailing carriage return is dropped.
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
    for (const Case& c : cases) EXPECT_EQ(query_param(c.header, c.name), c.want) << c.header;
}

TEST(HttpResponse, HeadAndErrorBody) {
    // The head ends with the blank line and always carries the wildcard
    // Access-Control-Allow-Origin and no-cache headers after the type and length.
    EXPECT_EQ(response_head("200 OK", "application/json", 17),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 17\r\n"
              "Access-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n\r\n");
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
