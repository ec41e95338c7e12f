/*
 * Checks that build_chip_report reduces a RunOutput to counts and copied records, and that
 * chip_report_json writes the result as fixed text. That text keeps keys in declaration order,
 * indents by two spaces, has no final newline, writes null for absent or non-finite numbers, uses
 * the shortest number text and puts U+FFFD in place of bytes that are not UTF-8. The last test
 * writes the report to disk over an older, longer file and reads it back.
 */
#include "report/chip_report.h"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "testkit/helpers.h"
#include "util/file.h"

namespace vexil {
namespace {

// Builds a PadResult field by field; `box` is the index of the matched detected box, left empty
// for a pad with no match.
PadResult pad_result(std::string id, PadKind kind, size_t idx, std::optional<size_t> box,
                     std::optional<double> residual, bool inside) {
    PadResult p;
    p.fp_pad_id = std::move(id);
    p.fp_pad_kind = kind;
    p.fp_pad_idx = idx;
    p.detected_idx = box;
    p.residual_mm = residual;
    p.inside_pass = inside;
    return p;
}

// A Warn run in orientation 1: three pads (one unmatched), three boxes (one
// unmatched), two attempts tried.
RunOutput small_run() {
    RunOutput run;
    // Pad "1" matched box 2 and passes, "MP" matched box 0 but fails the inside test, and "3" has
    // no box, which gives two matched pads, one inside pass, and nulls for the third pad in the
    // expected text.
    run.attempt.pad_results = {pad_result("1", PadKind::Smd, 0, 2, 0.25, true),
                       pad_result("MP", PadKind::NpThruHole, 1, 0, 2.0, false),
                       pad_result("3", PadKind::ThruHole, 2, std::nullopt, std::nullopt, false)};
    // Only the sizes of these lists reach the report: one unmatched box and one unmatched pad give
    // unmatched_detected 1 and unmatched_fp 1.
    run.attempt.unmatched_detected = {1};
    run.attempt.unmatched_fp = {2};
    run.attempt.orientation_idx = 1;
    run.attempt.matched_count = 2;
    run.attempt.inside_pass_count = 1;
    run.attempt.verdict = Verdict::Warn;
    // The report's detected_count is the size of this list, 3.
    run.detected.resize(3);
    // AttemptScore initialisers go in its field order, which the expected text shows as
    // orientation, inside-pass count, detected count, verdict.
    run.all_attempts = {{0, 0, 0, Verdict::Unmatched}, {1, 1, 3, Verdict::Warn}};
    run.centroid_offset_mm = {1.5, -0.125};
    return run;
}

// The exact bytes expected: no newline after the closing brace, and 2.0 written with its fraction.
constexpr const char* kSmallRunJson = R"({
  "mpn": "LM358",
  "verdict": "warn",
  "orientation_idx": 1,
  "matched_count": 2,
  "inside_pass_count": 1,
  "fp_pad_count": 3,
  "detected_count": 3,
  "unmatched_detected": 1,
  "unmatched_fp": 1,
  "centroid_offset_mm": [
    1.5,
    -0.125
  ],
  "pad_results": [
    {
      "fp_pad_id": "1",
      "fp_pad_kind": "smd",
      "detected_idx": 2,
      "residual_mm": 0.25,
      "inside_test_pass": true
    },
    {
      "fp_pad_id": "MP",
      "fp_pad_kind": "np_thru_hole",
      "detected_idx": 0,
      "residual_mm": 2.0,
      "inside_test_pass": false
    },
    {
      "fp_pad_id": "3",
      "fp_pad_kind": "thru_hole",
      "detected_idx": null,
      "residual_mm": null,
      "inside_test_pass": false
    }
  ],
  "all_attempts": [
    {
      "orientation_idx": 0,
      "verdict": "unmatched",
      "inside_pass_count": 0,
      "detected_count": 0
    },
    {
      "orientation_idx": 1,
      "verdict": "warn",
      "inside_pass_count": 1,
      "detected_count": 3
    }
  ]
})";

TEST(ChipReport, SerialisesByteForByte) {
    // The pad count of 3 comes from the caller, not from the run.
    EXPECT_EQ(chip_report_json(build_chip_report("LM358", small_run(), 3)), kSmallRunJson);
}

TEST(ChipReport, EmptyListsAndNonFiniteNumbers) {
    // Nothing tried, no pads; a NaN offset and an infinite residual become null,
    // and non-ASCII names stay UTF-8.
    ChipReport r;
    r.mpn = "Ω-µ\"x\"";
    // Both offsets pass through the finite check, so NaN and infinity alike print as null.
    r.centroid_offset_mm = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    const std::string empty = chip_report_json(r);
    // The quotes are escaped, while Ω and µ stay as raw UTF-8 bytes.
    EXPECT_NE(empty.find("\"mpn\": \"Ω-µ\\\"x\\\"\""), std::string::npos) << empty;
    EXPECT_NE(empty.find("\"centroid_offset_mm\": [\n    null,\n    null\n  ]"), std::string::npos) << empty;
    EXPECT_NE(empty.find("\"pad_results\": [],\n  \"all_attempts\": []\n}"), std::string::npos) << empty;

    // The 0 fills detected_idx with a present 0, so only the infinite residual becomes null here.
    r.pad_results = {{"1", PadKind::Smd, 0, std::numeric_limits<double>::infinity(), false}};
    EXPECT_NE(chip_report_json(r).find("\"residual_mm\": null"), std::string::npos);
}

TEST(ChipReport, NumbersInTheirShortestText) {
    // Values nlohmann alone would write with a needless 17th digit.
    ChipReport r;
    r.centroid_offset_mm = {50.20745311231315, -0.31999996};
    r.pad_results = {{"1", PadKind::Smd, 0, 5.669344682246447e-05, true}};
    const std::string text = chip_report_json(r);
    EXPECT_NE(text.find("\"centroid_offset_mm\": [\n    50.20745311231315,\n    -0.31999996\n  ]"), std::string::npos)
        << text;
    // The trailing comma shows the residual is still followed by inside_test_pass in the same pad
    // object.
    EXPECT_NE(text.find("\"residual_mm\": 5.669344682246447e-05,"), std::string::npos) << text;
}

TEST(ChipReport, InvalidUtf8NameDoesNotAbort) {
    ChipReport r;
    // The explicit length keeps the 0xFF byte; the expected output has the three bytes of U+FFFD
    // in its place.
    r.mpn = std::string("bad\xff", 4);
    const std::string text = chip_report_json(r);
    EXPECT_NE(text.find("\"mpn\": \"bad\xEF\xBF\xBD\""), std::string::npos) << text;
}

TEST(ChipReport, CountsComeFromListsAndCaller) {
    // An all-unmatched run: counts are the lengths of the run's lists, the pad
    // count is the caller's, every detected_idx is null.
    RunOutput run;
    run.attempt.unmatched_fp = {0, 1};
    run.attempt.unmatched_detected = {0, 1, 2, 3};
    run.detected.resize(4);
    // Empty braces leave both detected_idx and residual_mm as nullopt, so no copied pad carries an
    // index.
    run.attempt.pad_results = {pad_result("1", PadKind::Smd, 0, {}, {}, false),
                       pad_result("2", PadKind::Smd, 1, {}, {}, false)};
    const ChipReport r = build_chip_report("X", run, 2);
    EXPECT_EQ(r.matched_count, 0u);
    EXPECT_EQ(r.detected_count, 4u);
    EXPECT_EQ(r.unmatched_detected, 4u);
    // Two unmatched pads and a caller count of 2 make these equal.
    EXPECT_EQ(r.unmatched_fp, r.fp_pad_count);
    for (const auto& p : r.pad_results) EXPECT_FALSE(p.detected_idx);
}

TEST(ChipReport, WritesOneFileWithoutFinalNewline) {
    testing::TempDir dir;
    const auto path = dir.path() / "vexil-report.json";
    // A longer older file: the exact match below fails if any of its 5000 bytes survive the write.
    testing::write_text(path, std::string(5000, 'x'));  // truncated by the write
    const ChipReport r = build_chip_report("LM358", small_run(), 3);
    ASSERT_TRUE(write_chip_report_json(path, r));
    const auto text = read_file(path, kMaxGlbBytes);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, kSmallRunJson);
    EXPECT_NE(text->back(), '\n');

    // Keys read back in declaration order.
    const auto doc = nlohmann::ordered_json::parse(*text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"mpn", "verdict", "orientation_idx", "matched_count",
                                              "inside_pass_count", "fp_pad_count", "detected_count",
                                              "unmatched_detected", "unmatched_fp", "centroid_offset_mm",
                                              "pad_results", "all_attempts"}));

    // A missing parent directory makes the write fail, and the error must carry a non-empty chain.
    const auto failed = write_chip_report_json(dir.path() / "missing" / "vexil-report.json", r);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().chain.empty());
}

}  // namespace
}  // namespace vexil
