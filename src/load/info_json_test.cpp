/*
 * Tests the info.json loader through its three entry points: parse_info_json on literal text,
 * load_info on a temporary directory, and info_to_json on a record built in code. Tables of
 * accepted and rejected texts pin the strict rules (required keys, exact types, no repeated known
 * key, exactly one value, exact bytes). They also show that unknown members may hold any valid
 * JSON, even numbers or strings no double or UTF-8 text can hold. Rejected cases search the first
 * message of the error chain, so that wording is part of what is tested.
 */
#include "load/chip_dir.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

// Every record key and provenance are given, so a key mapped to the wrong field fails a check
// below; L is the integer 3, showing integers are read where a double is expected.
TEST(InfoJson, FullRecordReadsEveryField) {
    auto r = parse_info_json(R"({
      "mpn": "ABC123", "category": "IC", "structural_type": "smd_inset_pads",
      "package": "QFN-16", "body_dims_mm": {"L": 3, "W": 3.5, "H": 0.75},
      "expected_pad_count": 17, "expected_signal_pads": 16,
      "expected_mechanical_thru_holes": 0, "has_ep": true, "step_missing": false,
      "glb_missing": true, "provenance": {"package": "KiCad footprint filename X", "datasheet_url": "https://x"}
    })");
    // On failure the first chain entry is printed; it holds the reader's message with its line and
    // column.
    ASSERT_TRUE(r) << r.error().chain[0];
    const InfoJson& i = r->info;
    EXPECT_EQ(i.mpn, "ABC123");
    EXPECT_EQ(i.category, "IC");
    EXPECT_EQ(i.structural_type, "smd_inset_pads");
    EXPECT_EQ(i.package, "QFN-16");
    ASSERT_TRUE(i.body_dims_mm);
    EXPECT_EQ(i.body_dims_mm->L, 3.0);
    EXPECT_EQ(i.body_dims_mm->W, 3.5);
    EXPECT_EQ(i.body_dims_mm->H, 0.75);
    EXPECT_EQ(i.expected_pad_count, 17u);
    EXPECT_EQ(i.expected_signal_pads, 16u);
    EXPECT_EQ(i.expected_mechanical_thru_holes, 0u);
    EXPECT_EQ(i.has_ep, true);
    EXPECT_EQ(i.step_missing, false);
    EXPECT_EQ(i.glb_missing, true);
    ASSERT_TRUE(r->provenance);
    EXPECT_EQ(r->provenance->package, "KiCad footprint filename X");
    EXPECT_EQ(r->provenance->datasheet_url, "https://x");
}

// Three spellings of one minimal record: optional keys left out, every optional key set to null,
// and white space (CR included) around the object; all three must read alike.
TEST(InfoJson, MinimalRecordLeavesOptionalsAbsent) {
    for (const char* text : {
             R"({"mpn": "A", "category": "B"})",
             R"({"mpn": "A", "category": "B", "structural_type": null, "package": null,
                 "body_dims_mm": null, "expected_pad_count": null, "expected_signal_pads": null,
                 "expected_mechanical_thru_holes": null, "has_ep": null, "step_missing": null,
                 "glb_missing": null})",
             " \n\t{\"mpn\": \"A\", \"category\": \"B\"}\r\n ",
         }) {
        auto r = parse_info_json(text);
        ASSERT_TRUE(r) << text;
        const InfoJson& i = r->info;
        EXPECT_EQ(i.mpn, "A");
        EXPECT_EQ(i.category, "B");
        // One combined check: any optional that came out set fails it, which shows null and
        // absence end the same way.
        EXPECT_FALSE(i.structural_type || i.package || i.body_dims_mm || i.expected_pad_count ||
                     i.expected_signal_pads || i.expected_mechanical_thru_holes || i.has_ep ||
                     i.step_missing || i.glb_missing)
            << text;
        // With no provenance member there is no Provenance at all, not an empty one.
        EXPECT_FALSE(r->provenance);
    }
}

TEST(InfoJson, AcceptedOddities) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Some limits shown here: 18446744073709551615 is 2^64 - 1, the largest value from_chars fits
    // into a u64; 1e-400 underflows to 0.0, which is finite and accepted; 500 nested brackets
    // inside the object stay under the 512-level limit that the rejected table crosses with 600.
    const Case cases[] = {
        {"unknown keys hold anything",
         R"({"mpn":"A","category":"B","x":[1,{"y":null}],"z":{"a":1,"a":2},"w":-5})"},
        {"unknown key repeated", R"({"mpn":"A","category":"B","x":1,"x":2})"},
        {"provenance repeated (not a record field)",
         R"({"mpn":"A","category":"B","provenance":1,"provenance":{}})"},
        {"unknown key repeated inside body dims",
         R"({"mpn":"A","category":"B","body_dims_mm":{"L":1,"W":2,"H":3,"q":1,"q":2}})"},
        {"same key name in an ignored nested object",
         R"({"mpn":"A","category":"B","other":{"mpn":1,"mpn":2}})"},
        {"largest u64", R"({"mpn":"A","category":"B","expected_pad_count":18446744073709551615})"},
        {"dims as negative and exponent numbers",
         R"({"mpn":"A","category":"B","body_dims_mm":{"L":-1,"W":2e0,"H":0.5}})"},
        {"escaped key names match", R"({"\u006dpn":"A","category":"B"})"},
        // Valid JSON that no double or UTF-8 text can hold, where nothing reads it.
        {"unknown number past double range", R"({"mpn":"A","category":"B","x":1e400,"y":[-1e999]})"},
        {"unknown lone surrogates", R"({"mpn":"A","category":"B","x":"\ud800","y":{"z":"\udc00x"}})"},
        {"unknown key that is a lone surrogate", R"({"\ud800":1,"mpn":"A","category":"B"})"},
        {"unknown member of body dims past range",
         R"({"mpn":"A","category":"B","body_dims_mm":{"L":1,"W":2,"H":3,"q":1e400}})"},
        {"tiny numbers read as zero", R"({"mpn":"A","category":"B","body_dims_mm":{"L":1e-400,"W":2,"H":3}})"},
        {"surrogate pair in a known text", R"({"mpn":"\ud83d\ude00","category":"B"})"},
        {"deep but within bounds", R"({"mpn":"A","category":"B","x":)" + std::string(500, '[') +
                                       std::string(500, ']') + "}"},
    };
    // Only success is checked here; the values themselves are checked by the other tests.
    for (const Case& c : cases) EXPECT_TRUE(parse_info_json(c.text)) << c.name;
}

// Each case must fail, and its cause must appear in the first chain entry; an empty cause always
// matches because find("") returns 0.
TEST(InfoJson, RejectedRecords) {
    struct Case {
        const char* name;
        std::string text;
        const char* cause;  // substring of the reader's message, or "" for any
    };
    // Several causes follow from the reader's rules: "-0" is a signed integer, so read_u64 refuses
    // it; "1.0" is a double; 18446744073709551616 is 2^64, too large for a u64, so it becomes a
    // double. The object before the zero byte is 26 bytes, which puts the zero byte at column 27.
    // The unterminated object ends after the 14 bytes of its second line, at column 15.
    const Case cases[] = {
        {"missing category", R"({"mpn":"A"})", "missing field `category`"},
        {"missing mpn", R"({"category":"B"})", "missing field `mpn`"},
        {"null required", R"({"mpn":null,"category":"B"})", "expected a string"},
        {"duplicate known key", R"({"mpn":"A","category":"B","mpn":"C"})", "duplicate field `mpn`"},
        {"duplicate optional key", R"({"mpn":"A","category":"B","has_ep":true,"has_ep":true})",
         "duplicate field `has_ep`"},
        {"duplicate inside body dims",
         R"({"mpn":"A","category":"B","body_dims_mm":{"L":1,"W":2,"H":3,"L":4}})",
         "duplicate field `L`"},
        {"body dims missing H", R"({"mpn":"A","category":"B","body_dims_mm":{"L":1,"W":2}})",
         "missing field `H`"},
        {"body dims null member", R"({"mpn":"A","category":"B","body_dims_mm":{"L":1,"W":2,"H":null}})", ""},
        {"body dims not an object", R"({"mpn":"A","category":"B","body_dims_mm":[1,2,3]})", ""},
        {"body dims out of range", R"({"mpn":"A","category":"B","body_dims_mm":{"L":1e999,"W":2,"H":3}})", ""},
        {"negative count", R"({"mpn":"A","category":"B","expected_pad_count":-1})", ""},
        {"negative zero count", R"({"mpn":"A","category":"B","expected_pad_count":-0})", ""},
        {"fractional count", R"({"mpn":"A","category":"B","expected_pad_count":1.0})", ""},
        {"count past u64", R"({"mpn":"A","category":"B","expected_pad_count":18446744073709551616})", ""},
        {"count as string", R"({"mpn":"A","category":"B","expected_signal_pads":"3"})", ""},
        {"boolean as number", R"({"mpn":"A","category":"B","glb_missing":1})", ""},
        {"text as number", R"({"mpn":"A","category":"B","package":5})", ""},
        {"trailing garbage", R"({"mpn":"A","category":"B"} x)", ""},
        {"two values", R"({"mpn":"A","category":"B"}{})", ""},
        {"not an object", R"(["A","B"])", ""},
        {"empty text", "", ""},
        {"byte order mark", "\xEF\xBB\xBF{\"mpn\":\"A\",\"category\":\"B\"}", ""},
        {"comment", "{\"mpn\":\"A\",\"category\":\"B\"} // c", ""},
        {"keys are case sensitive", R"({"MPN":"A","category":"B"})", "missing field `mpn`"},
        // The exact bytes are read: a zero byte ends nothing.
        {"zero byte after the object", std::string(R"({"mpn":"A","category":"B"})") + '\0' + "x",
         "trailing characters at line 1 column 27"},
        {"zero byte in a string", std::string(R"({"mpn":"A)") + '\0' + R"(","category":"B"})", "control character"},
        // Unknown values are skipped, but they must still be JSON.
        {"syntax error in an unknown value", R"({"mpn":"A","category":"B","x":[1,]})", "expected value"},
        {"bad escape in an unknown value", R"({"mpn":"A","category":"B","x":"\q"})", "invalid escape"},
        {"short \\u escape in an unknown value", R"({"mpn":"A","category":"B","x":"\u12"})", "invalid escape"},
        {"leading zero", R"({"mpn":"A","category":"B","x":01})", ""},
        {"bare minus", R"({"mpn":"A","category":"B","x":-})", ""},
        {"unterminated object", "{\"mpn\":\"A\",\n\"category\":\"B\"", "line 2 column 15"},
        {"raw line feed in a string", "{\"mpn\":\"A\nB\",\"category\":\"B\"}", "control character"},
        // Known members are read, so what they cannot hold is an error.
        {"lone surrogate in a known text", R"({"mpn":"\ud800","category":"B"})", "lone surrogate"},
        {"high surrogate without its pair", R"({"mpn":"\ud800\u0041","category":"B"})", "lone surrogate"},
        // Bytes that are not UTF-8 could not be written back out.
        {"bad bytes in a known text", "{\"mpn\":\"A\xff\xfe\",\"category\":\"B\"}", "valid UTF-8"},
        {"nested too deep", R"({"mpn":"A","category":"B","x":)" + std::string(600, '[') + std::string(600, ']') + "}",
         "nested deeper than 512 levels"},
    };
    // ASSERT_FALSE stops the test at the first case that parses, because calling r.error() on a
    // success below would not be valid.
    for (const Case& c : cases) {
        auto r = parse_info_json(c.text);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().chain[0].find(c.cause), std::string::npos)
            << c.name << ": " << r.error().chain[0];
    }
}

// prov wraps one member (with its leading comma) into a minimal record, requires the record itself
// to load, and returns its provenance or nothing.
TEST(InfoJson, ProvenanceShapes) {
    auto prov = [](const std::string& member) {
        auto r = parse_info_json(R"({"mpn":"A","category":"B")" + member + "}");
        EXPECT_TRUE(r) << member;
        return r ? r->provenance : std::nullopt;
    };
    EXPECT_FALSE(prov(""));
    // A string or null provenance is simply absent, never an error.
    EXPECT_FALSE(prov(R"(,"provenance":"KiCad")"));
    EXPECT_FALSE(prov(R"(,"provenance":null)"));
    // package is the number 7, so only that member is dropped; datasheet_url in the same object is
    // still read.
    auto p = prov(R"(,"provenance":{"package":7,"datasheet_url":"u"})");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->package);
    EXPECT_EQ(p->datasheet_url, "u");
    p = prov(R"(,"provenance":{})");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->package || p->datasheet_url);
    // A member that cannot be read is absent; the rest of it still counts.
    p = prov(R"(,"provenance":{"package":"\udc00","datasheet_url":"u","x":1e400})");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->package);
    EXPECT_EQ(p->datasheet_url, "u");
    // The last occurrence wins, as for any repeated unknown key.
    EXPECT_FALSE(prov(R"(,"provenance":{"package":"a"},"provenance":1)"));
    // Reversed order: the object comes last, so the record keeps it.
    EXPECT_EQ(prov(R"(,"provenance":1,"provenance":{"package":"a"})")->package, "a");
}

TEST(InfoJson, UnreadableUnknownValuesKeepTheRecord) {
    // What the sweep and the manifest need from the file survives whatever
    // sits beside it.
    vexil::testing::TempDir tmp;
    // The known members sit beside an unknown object holding an overflowing number and a lone
    // surrogate, both of which the reader only checks and skips.
    vexil::testing::write_text(tmp.path() / "info.json",
                               R"({"mpn":"A","category":"B","structural_type":"smd_inset_pads","glb_missing":true,)"
                               R"("notes":{"scale":1e400,"label":"\ud800"}})");
    // Going through load_info rather than parse_info_json also covers the file read and its UTF-8
    // check.
    auto r = load_info(tmp.path());
    ASSERT_TRUE(r) << r.error().chain.back();
    EXPECT_EQ(r->info.structural_type, "smd_inset_pads");
    EXPECT_EQ(r->info.glb_missing, true);
}

// Each error from load_info is a two-entry chain: the first entry names the step and the path, and
// the second carries the cause.
TEST(InfoJson, LoadWrapsErrorsWithThePath) {
    vexil::testing::TempDir tmp;
    fs::path file = tmp.path() / "info.json";

    // There is no file yet, so reading it fails and the chain is tagged with reading.
    auto r = load_info(tmp.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain[0], "reading " + file.string());
    EXPECT_EQ(r.error().chain.size(), 2u);

    vexil::testing::write_text(file, R"({"mpn":"A"})");
    r = load_info(tmp.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain[0], "parsing " + file.string());
    ASSERT_EQ(r.error().chain.size(), 2u);
    EXPECT_NE(r.error().chain[1].find("missing field `category`"), std::string::npos);

    // A lone 0xE9 byte is not UTF-8; load_info checks this itself before parsing, so the tag is
    // reading, not parsing.
    vexil::testing::write_text(file, "{\"mpn\":\"\xE9\",\"category\":\"B\"}");
    r = load_info(tmp.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain[0], "reading " + file.string());

    // false must come back as a set value, distinct from absent.
    vexil::testing::write_text(file, R"({"mpn":"A","category":"B","has_ep":false})");
    r = load_info(tmp.path());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->info.has_ep, false);
}

// dump() writes object keys sorted, because nlohmann's default object type is an ordered map, so
// this expected text fixes that order. Every key is written, with absent optionals as null.
TEST(InfoJson, WriteBackHasAllKeysSortedWithNulls) {
    InfoJson info;
    info.mpn = "A";
    info.category = "B";
    info.expected_pad_count = 8;
    info.has_ep = false;
    // W is NaN and H is infinity; JSON has no such numbers, so both must be written as null.
    info.body_dims_mm = BodyDims{1.5, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()};
    EXPECT_EQ(info_to_json(info).dump(),
              R"({"body_dims_mm":{"H":null,"L":1.5,"W":null},"category":"B",)"
              R"("expected_mechanical_thru_holes":null,"expected_pad_count":8,)"
              R"("expected_signal_pads":null,"glb_missing":null,"has_ep":false,"mpn":"A",)"
              R"("package":null,"step_missing":null,"structural_type":null})");

    // Read back, the written form is the same record.
    InfoJson other;
    other.mpn = "X";
    other.category = "Y";
    other.structural_type = "t";
    other.body_dims_mm = BodyDims{1, 2, 3};
    // Round trip: the dumped text goes back through the strict reader, so every null written for
    // an absent optional must read back as absent.
    auto again = parse_info_json(info_to_json(other).dump());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->info.structural_type, "t");
    EXPECT_EQ(again->info.body_dims_mm->W, 2.0);
}

}  // namespace
}  // namespace vexil
