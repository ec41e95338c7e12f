/*
 * Tests the GLB split and join by building container bytes by hand with small helpers (u32, chunk,
 * glb, nested) and feeding them to parse_glb and encode_glb. Table-driven cases check each refusal
 * and the length of its error chain, then lenient reading in which later JSON or BIN chunks win.
 * Further tests pin encode_glb's exact byte layout, padding and number text, and check that
 * encoding and parsing reproduce the document and bytes, including for every file in the fuzz
 * corpus.
 */
#include "glb/glb_container.h"

#include <cmath>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/file.h"

namespace vexil {
namespace {

// The chunk type codes as little-endian 32-bit values, the same numbers the container code reads
// and writes.
constexpr uint32_t kJson = 0x4E4F534A;
constexpr uint32_t kBin = 0x004E4942;

// Little-endian, low byte first: u32(8) gives the bytes 08 00 00 00.
std::string u32(uint32_t v) {
    std::string s;
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    return s;
}

// Folds from the highest byte down, so the bytes 08 00 00 00 give 8 again.
uint32_t read_u32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(s[at + k]);
    return v;
}

// Length and type header followed by the data without padding, so tests can build chunks whose
// length is not a multiple of 4.
std::string chunk(uint32_t type, const std::string& data) { return u32(uint32_t(data.size())) + u32(type) + data; }

// A GLB header with the given version and length fields, then `body` as is.
std::string glb(const std::string& body, uint32_t version = 2, std::optional<uint32_t> length = std::nullopt) {
    // The default length is the true file size, 12 plus the body; passing another value lets a
    // test show that parse_glb ignores it.
    return "glTF" + u32(version) + u32(length.value_or(uint32_t(12 + body.size()))) + body;
}

// nested(2) is "[[]]": `depth` levels of empty arrays, for probing the 512-level limit.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseGlb, RefusesBrokenContainersWithTheirMessage) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    const std::string json = chunk(kJson, R"({"a":1})");
    // "length one byte past the end" declares 8 bytes where 7 follow; the 0xFFFFFFFF length is
    // held in 64 bits by parse_glb, so at + 8 + length cannot wrap round and pass the bounds
    // check.
    const std::vector<Case> cases = {
        {"empty", "", "GLB too small"},
        {"11 bytes", glb("").substr(0, 11), "GLB too small"},
        {"header only", glb(""), "GLB has no JSON chunk"},
        {"header and 7 stray bytes", glb("1234567"), "GLB has no JSON chunk"},
        {"bad magic", "glTf" + glb(json).substr(4), "not a GLB (magic mismatch)"},
        {"only a BIN chunk", glb(chunk(kBin, "abcd")), "GLB has no JSON chunk"},
        {"length one byte past the end", glb(u32(8) + u32(kJson) + R"({"a":1})"), "GLB chunk overflow"},
        {"length 0xFFFFFFFF", glb(u32(0xFFFFFFFF) + u32(kJson) + "{}  "), "GLB chunk overflow"},
        {"overflow after a good chunk", glb(json + u32(100) + u32(kBin) + "ab"), "GLB chunk overflow"},
        {"JSON padded with zero bytes", glb(chunk(kJson, std::string(R"({"a":1})") + '\0')),
         "parsing GLB JSON chunk"},
        {"zero byte then text", glb(chunk(kJson, std::string("{}\0{", 4))), "parsing GLB JSON chunk"},
        {"zero byte in a string", glb(chunk(kJson, std::string("[\"a\0\"]", 6))), "parsing GLB JSON chunk"},
        {"number beyond double", glb(chunk(kJson, "[1e400]")), "parsing GLB JSON chunk"},
        {"JSON followed by text", glb(chunk(kJson, R"({"a":1} x)")), "parsing GLB JSON chunk"},
        {"truncated JSON", glb(chunk(kJson, R"({"a":)")), "parsing GLB JSON chunk"},
        {"two JSON values", glb(chunk(kJson, "1 2")), "parsing GLB JSON chunk"},
        {"invalid UTF-8 in a string", glb(chunk(kJson, "\"\xff\"")), "parsing GLB JSON chunk"},
        {"100000 open brackets", glb(chunk(kJson, std::string(100000, '['))), "parsing GLB JSON chunk"},
        {"513 levels", glb(chunk(kJson, nested(513))), "parsing GLB JSON chunk"},
        {"bad second JSON chunk", glb(json + chunk(kJson, "{")), "parsing GLB JSON chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<ParsedGlb> r = parse_glb(c.bytes);
        ASSERT_FALSE(r);
        // front() is the outermost message, the one these cases name.
        EXPECT_EQ(r.error().chain.front(), c.message);
        // Parse errors keep the JSON reader's message underneath.
        EXPECT_EQ(r.error().chain.size(), std::string(c.message) == "parsing GLB JSON chunk" ? 2u : 1u);
    }
}

TEST(ParseGlb, ReadsLenientlyAndLaterChunksWin) {
    struct Case {
        const char* what;
        std::string bytes;
        nlohmann::json doc;
        std::optional<std::string> payload;
    };
    // The trailing space is chunk padding that the JSON reader accepts as whitespace; keys written
    // as b, a still equal `ab`.
    const std::string obj = chunk(kJson, R"({"b":1,"a":2} )");
    const nlohmann::json ab = {{"a", 2}, {"b", 1}};
    // A string holding 1000 '[' characters: brackets inside a string must not count toward the
    // depth limit.
    const std::string deep_text = "[\"" + std::string(1000, '[') + "\"]";
    // Fewer than 8 stray bytes after the last chunk end the chunk loop without an error, and only
    // the magic of the header is checked.
    const std::vector<Case> cases = {
        {"version 1 and a wrong length", glb(obj, 1, 999), ab, std::nullopt},
        {"JSON only", glb(obj), ab, std::nullopt},
        {"space, tab, newline padding", glb(chunk(kJson, "{\"a\":2,\"b\":1} \t\r\n")), ab, std::nullopt},
        {"two JSON chunks", glb(obj + chunk(kJson, "[1] ")), nlohmann::json::array({1}), std::nullopt},
        {"two BIN chunks", glb(obj + chunk(kBin, "1234") + chunk(kBin, "ab")), ab, std::string("ab")},
        {"BIN before JSON", glb(chunk(kBin, "wxyz") + obj), ab, std::string("wxyz")},
        {"unknown chunk skipped", glb(obj + chunk(0x12345678, "zz") + chunk(kBin, "pq")), ab, std::string("pq")},
        {"empty BIN chunk", glb(obj + chunk(kBin, "")), ab, std::string()},
        {"1 stray byte", glb(obj + "x"), ab, std::nullopt},
        {"7 stray bytes", glb(obj + "1234567"), ab, std::nullopt},
        {"a scalar document", glb(chunk(kJson, "42  ")), 42, std::nullopt},
        {"512 levels", glb(chunk(kJson, nested(512))), nlohmann::json::parse(nested(512)), std::nullopt},
        {"brackets inside a string", glb(chunk(kJson, deep_text)), nlohmann::json::parse(deep_text), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<ParsedGlb> r = parse_glb(c.bytes);
        ASSERT_TRUE(r) << r.error().chain.front();
        EXPECT_EQ(r->doc, c.doc);
        EXPECT_EQ(r->payload, c.payload);
    }
}

TEST(EncodeGlb, WritesSortedCompactJsonPaddedWithSpaces) {
    nlohmann::json doc = nlohmann::json::object();
    doc["b"] = 1;
    doc["a"] = 2;
    Result<std::string> bytes = encode_glb(doc, std::nullopt);
    ASSERT_TRUE(bytes);
    // 36 bytes in all: 12 for the header, 8 for the chunk header and 16 for the 13-byte JSON
    // padded with three spaces.
    const std::string expected = "glTF" + u32(2) + u32(36) + u32(16) + u32(kJson) + R"({"a":2,"b":1})" + "   ";
    EXPECT_EQ(*bytes, expected);
}

TEST(EncodeGlb, PadsThePayloadWithZerosAndSkipsAnEmptyOne) {
    nlohmann::json doc = {{"b", 1}, {"a", 2}};
    Result<std::string> with = encode_glb(doc, std::string("12345"));
    ASSERT_TRUE(with);
    // 52 = 36 + 8 for the BIN chunk header + 8 for the 5-byte payload padded with three zero
    // bytes.
    ASSERT_EQ(with->size(), 52u);
    EXPECT_EQ(read_u32(*with, 8), 52u);
    EXPECT_EQ(with->substr(36), u32(8) + u32(kBin) + "12345" + std::string(3, '\0'));

    Result<std::string> empty = encode_glb(doc, std::string());
    ASSERT_TRUE(empty);
    // An empty payload writes no BIN chunk, so the file matches the JSON-only size.
    EXPECT_EQ(empty->size(), 36u);
    EXPECT_EQ(read_u32(*empty, 8), empty->size());
}

TEST(EncodeGlb, NumbersRoundTripAndNonFiniteBecomeNull) {
    nlohmann::json doc = nlohmann::json::object();
    doc["int"] = 7;
    doc["neg"] = -3;
    doc["f"] = static_cast<double>(0.001f);
    doc["one"] = 1.0;
    doc["nan"] = json_number(std::nan(""));
    doc["inf"] = json_number(INFINITY);
    doc["raw_inf"] = INFINITY;  // placed without json_number: the writer still says null
    doc["short"] = 50.20745311231315;  // nlohmann alone: 50.207453112313146
    Result<std::string> bytes = encode_glb(doc, std::nullopt);
    ASSERT_TRUE(bytes);
    // The JSON text starts at byte 20 (12 header + 8 chunk header) and its length sits in the
    // chunk's length field at byte 12; pad spaces are trimmed before comparing.
    const std::string text = bytes->substr(20, read_u32(*bytes, 12));
    EXPECT_EQ(text.substr(0, text.find_last_not_of(' ') + 1),
              R"({"f":0.0010000000474974513,"inf":null,"int":7,"nan":null,"neg":-3,"one":1.0,"raw_inf":null,)"
              R"("short":50.20745311231315})");
}

TEST(EncodeGlb, ParsingTheOutputGivesBackDocumentAndPaddedPayload) {
    const nlohmann::json doc = {{"asset", {{"version", "2.0"}}},
                                {"nodes", {{{"name", "ü \"quoted\" \n"}, {"translation", {0.5, -1e-7, 3}}}}},
                                {"buffers", {{{"byteLength", 6}}}}};
    for (const std::optional<std::string>& payload :
         {std::optional<std::string>(), std::optional<std::string>(std::string("\0\1\2\3\4\5", 6))}) {
        Result<std::string> bytes = encode_glb(doc, payload);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size() % 4, 0u);
        Result<ParsedGlb> back = parse_glb(*bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->doc, doc);
        if (payload) {
            // The 6 bytes come back as 8, since parsing keeps the zero padding as part of the BIN
            // chunk.
            EXPECT_EQ(back->payload, *payload + std::string(2, '\0'));
        } else {
            EXPECT_FALSE(back->payload);
        }
        // Encoding what was parsed gives the same bytes again.
        Result<std::string> again = encode_glb(back->doc, back->payload);
        ASSERT_TRUE(again);
        // Re-encoding gives the same bytes because the padded payload is already a multiple of 4
        // long.
        EXPECT_EQ(*again, *bytes);
    }
}

TEST(EncodeGlb, InvalidUtf8InADocumentIsAnErrorNotAnException) {
    const nlohmann::json doc = {{"name", std::string("\xff\xfe")}};
    Result<std::string> bytes = encode_glb(doc, std::nullopt);
    ASSERT_FALSE(bytes);
    // Two entries: "serialising GLB JSON" over the writer's own message.
    EXPECT_EQ(bytes.error().chain.size(), 2u);
}

// The fuzzer's seeds and saved findings: whatever parses must encode and read
// back to the same document.
TEST(ParseGlb, FuzzCorpusRoundTrips) {
    const std::filesystem::path dir =
        std::filesystem::path(VEXIL_SOURCE_DIR) / "fuzz" / "seeds" / "glb_container_fuzz";
    size_t files = 0, parsed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        // Each file is read with the same size cap used for real GLB files.
        Result<std::string> bytes = read_file(entry.path(), kMaxGlbBytes);
        ASSERT_TRUE(bytes);
        ++files;
        Result<ParsedGlb> r = parse_glb(*bytes);
        // Files that do not parse are skipped; only what parses must round-trip.
        if (!r) continue;
        ++parsed;
        Result<std::string> encoded = encode_glb(r->doc, r->payload);
        ASSERT_TRUE(encoded);
        Result<ParsedGlb> back = parse_glb(*encoded);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->doc, r->doc);
    }
    // Both counts must be positive, so an empty corpus or one where nothing parses fails the test
    // instead of passing vacuously.
    EXPECT_GT(files, 0u);
    EXPECT_GT(parsed, 0u);
}

}  // namespace
}  // namespace vexil
