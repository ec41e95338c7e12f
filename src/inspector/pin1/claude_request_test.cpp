/*
 * Checks the exact schema text, how parse_claude_output finds an answer in the program's JSON
 * envelope or refuses it, how much of a bad text an error quotes, that deep nesting fails as an
 * error, and what vision_verdict, is_quadrant and to_json produce. Most tests loop over a table of
 * cases and name the failing input through SCOPED_TRACE or a streamed message. Error checks
 * compare chain[0], the outer message, and the chain size, which shows whether a parser's own
 * message sits beneath it.
 */
#include <gtest/gtest.h>

#include "inspector/pin1/pin1_vision.h"

namespace vexil {
namespace {

// Keys come out sorted and without spaces, whatever order answer_schema_text inserts them in,
// while the enum arrays keep their written order; the bounds print as 0.0 and 1.0 because they are
// doubles.
TEST(ClaudeRequest, SchemaIsCompactSortedWithDecimalBounds) {
    EXPECT_EQ(answer_schema_text(),
              R"({"properties":{"confidence":{"maximum":1.0,"minimum":0.0,"type":"number"},)"
              R"("feature":{"enum":["dot","notch","chamfer","print","none"],"type":"string"},)"
              R"("found":{"type":"boolean"},)"
              R"("quadrant":{"enum":["NW","NE","SW","SE",null],"type":["string","null"]},)"
              R"("reasoning":{"type":"string"}},)"
              R"("required":["found","quadrant","feature","confidence","reasoning"],"type":"object"})");
}

// Expected answer fields: quadrant is empty when the value is missing, null or mistyped, and
// missing items fall back to feature "none", confidence 0 and empty reasoning.
struct AnswerCase {
    const char* name;
    std::string stdout_text;
    bool found;
    std::optional<std::string> quadrant;
    std::string feature;
    float confidence;
    std::string reasoning;
};

TEST(ClaudeRequest, FindsTheAnswerInTheEnvelope) {
    // The repeated-fence case traces through strip_code_fence like this: trimming, removing
    // "```json" twice, removing one more "```", removing "```" twice from the end, then trimming
    // again leaves just {"feature":"chamfer"}.
    const AnswerCase cases[] = {
        {"structured output",
         R"({"structured_output":{"found":true,"quadrant":"NE","feature":"dot","confidence":0.75,"reasoning":"r"}})",
         true, "NE", "dot", 0.75f, "r"},
        {"structured output wins over result",
         R"({"result":"{\"found\":false}","structured_output":{"found":true,"quadrant":"SW"}})", true, "SW",
         "none", 0.0f, ""},
        {"result holding plain JSON", R"({"result":"{\"found\":true,\"feature\":\"notch\"}"})", true, std::nullopt,
         "notch", 0.0f, ""},
        {"result holding a fenced block",
         R"({"result":"```json\n{\"found\":true,\"quadrant\":\"SE\",\"confidence\":0.5}\n```"})", true, "SE",
         "none", 0.5f, ""},
        {"repeated fences and white space around them",
         R"({"result":"  ```json```json```\n{\"feature\":\"chamfer\"}\n``````  "})", false, std::nullopt,
         "chamfer", 0.0f, ""},
        {"result holding a number gives the defaults", R"({"result":"42"})", false, std::nullopt, "none", 0.0f,
         ""},
        {"result holding a fenced array gives the defaults", R"({"result":"```\n[1]\n```"})", false,
         std::nullopt, "none", 0.0f, ""},
        {"integer confidence, null quadrant, mistyped items",
         R"({"structured_output":{"found":"yes","quadrant":null,"feature":3,"confidence":1,"reasoning":[]}})",
         false, std::nullopt, "none", 1.0f, ""},
        {"white space around the envelope", " \n{\"structured_output\":{\"found\":true}}\n", true, std::nullopt,
         "none", 0.0f, ""},
    };
    // An ASSERT inside the loop ends the whole test at the first bad case; SCOPED_TRACE names
    // which case that was.
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Result<VisionAnswer> a = parse_claude_output(c.stdout_text);
        ASSERT_TRUE(a) << a.error().chain[0];
        EXPECT_EQ(a->found, c.found);
        EXPECT_EQ(a->quadrant, c.quadrant);
        EXPECT_EQ(a->feature, c.feature);
        // Exact float comparison holds because 0.75, 0.5 and 1.0 are exactly representable when
        // the parsed double is narrowed to float.
        EXPECT_EQ(a->confidence, c.confidence);
        EXPECT_EQ(a->reasoning, c.reasoning);
    }
}

TEST(ClaudeRequest, RefusesEnvelopesWithoutAUsableAnswer) {
    // The same message covers an envelope that is not an object, an empty object, a result that is
    // not a string, and neither key being present.
    const std::string neither = "claude response has neither structured_output nor .result";
    struct Case {
        std::string stdout_text;
        std::string message;
        bool has_cause;
    };
    const Case cases[] = {
        {"{}", neither, false},
        {"[]", neither, false},
        {"\"text\"", neither, false},
        {R"({"result":5})", neither, false},
        {R"({"other":{}})", neither, false},
        {R"({"structured_output":null})", "structured_output present but not an object: null", false},
        {R"({"structured_output":[1,"a"]})", R"(structured_output present but not an object: [1,"a"])", false},
        {"I cannot help with that.", "parsing claude CLI envelope: I cannot help with that.", true},
        {R"({"result":"sorry, no JSON"})", "parsing inner JSON from result: sorry, no JSON", true},
        {R"({"result":"  ```json\n{oops}\n```"})", "parsing inner JSON from result:   ```json\n{oops}\n```", true},
        // A zero byte ends nothing: what follows it still counts.
        {std::string(R"({"structured_output":{"found":true}})") + '\0' + "junk",
         std::string(R"(parsing claude CLI envelope: {"structured_output":{"found":true}})") + '\0' + "junk", true},
        {std::string(R"({"structured_output":{"found":true}})") + '\0',
         std::string(R"(parsing claude CLI envelope: {"structured_output":{"found":true}})") + '\0', true},
        {R"({"result":"{\"found\":true}\u0000junk"})",
         std::string(R"(parsing inner JSON from result: {"found":true})") + '\0' + "junk", true},
        {R"({"result":"```json\n{\"found\":true}\n```\u0000"})",
         std::string("parsing inner JSON from result: ```json\n{\"found\":true}\n```") + '\0', true},
    };
    for (const Case& c : cases) {
        Result<VisionAnswer> a = parse_claude_output(c.stdout_text);
        ASSERT_FALSE(a) << c.stdout_text;
        EXPECT_EQ(a.error().chain[0], c.message);
        EXPECT_EQ(a.error().chain.size(), c.has_cause ? 2u : 1u) << c.stdout_text;
    }
}

TEST(ClaudeRequest, QuotesAtMost200CodePoints) {
    // 150 ASCII letters then 100 two-byte letters: the quote ends after 50 of them.
    std::string eacute;
    for (int i = 0; i < 100; ++i) eacute += "\xC3\xA9";
    Result<VisionAnswer> outer = parse_claude_output(std::string(150, 'x') + eacute);
    ASSERT_FALSE(outer);
    EXPECT_EQ(outer.error().chain[0], "parsing claude CLI envelope: " + std::string(150, 'x') + eacute.substr(0, 100));

    // The envelope parses here; the 300-letter result fails as inner JSON, and its quote stops at
    // 200 letters.
    Result<VisionAnswer> inner = parse_claude_output(R"({"result":")" + std::string(300, 'y') + "\"}");
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().chain[0], "parsing inner JSON from result: " + std::string(200, 'y'));
}

// 100000 levels go past the depth limit, so the text is refused before parsing, and the quote
// shows the first 200 brackets.
TEST(ClaudeRequest, DeepNestingIsAnErrorNotACrash) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    Result<VisionAnswer> envelope = parse_claude_output(deep);
    ASSERT_FALSE(envelope);
    EXPECT_EQ(envelope.error().chain[0], "parsing claude CLI envelope: " + std::string(200, '['));

    // The depth check runs over the whole envelope text, so nesting inside structured_output fails
    // at the envelope stage too.
    Result<VisionAnswer> structured = parse_claude_output(R"({"structured_output":)" + deep + "}");
    ASSERT_FALSE(structured);
    EXPECT_TRUE(structured.error().chain[0].starts_with("parsing claude CLI envelope: "));
}

// Quadrants match case-insensitively and only as whole names, so "NWW" conflicts with "NW". A
// found answer with a missing or different quadrant is a conflict; a not-found answer is
// inconclusive and has no match value, whatever its quadrant.
TEST(ClaudeRequest, VerdictAgainstExpectedQuadrant) {
    struct Case {
        bool found;
        std::optional<std::string> quadrant;
        const char* expected;
        const char* final_confidence;
        std::optional<bool> matches;
    };
    const Case cases[] = {
        {true, "nw", "NW", "verified", true},
        {true, "SE", "se", "verified", true},
        {true, std::nullopt, "NW", "conflict", false},
        {true, "NE", "NW", "conflict", false},
        {true, "NWW", "NW", "conflict", false},
        {false, "SE", "SE", "vision_inconclusive", std::nullopt},
        {false, std::nullopt, "SE", "vision_inconclusive", std::nullopt},
    };
    for (const Case& c : cases) {
        VisionAnswer a;
        a.found = c.found;
        a.quadrant = c.quadrant;
        const VisionVerdict v = vision_verdict(a, c.expected);
        EXPECT_EQ(v.final_confidence, c.final_confidence) << c.quadrant.value_or("-") << " vs " << c.expected;
        EXPECT_EQ(v.matches_expected, c.matches) << c.quadrant.value_or("-") << " vs " << c.expected;
    }
}

TEST(ClaudeRequest, QuadrantNames) {
    // Any mix of letter case is accepted for the four two-letter names; reversed order, padding or
    // a trailing newline is rejected.
    for (const char* ok : {"NW", "NE", "SW", "SE", "nw", "sE", "Ne"}) EXPECT_TRUE(is_quadrant(ok)) << ok;
    for (const char* bad : {"", "N", "NWW", "WN", "nw ", " SE", "NW\n", "ES", "north-west"})
        EXPECT_FALSE(is_quadrant(bad)) << bad;
}

// to_json writes ten sorted members and leaves raw_output out; the float confidence is widened to
// double, so 0.87f prints as 0.8700000047683716.
TEST(VisionResultJson, TenSortedMembersWithWidenedConfidence) {
    VisionResult r;
    r.found = true;
    r.vision_quadrant = "NW";
    r.vision_feature = "dot";
    r.vision_confidence = 0.87f;
    r.vision_reasoning = "dot near the NW corner";
    r.matches_expected = true;
    r.final_confidence = "verified";
    r.bake_time_confidence = "ambiguous";
    r.rotational_symmetry_detected = true;
    r.tied_orientations = {0, 6, 12, 18};
    r.raw_output = "not serialised";
    EXPECT_EQ(to_json(r).dump(),
              R"({"bake_time_confidence":"ambiguous","final_confidence":"verified","found":true,)"
              R"("matches_expected":true,"rotational_symmetry_detected":true,"tied_orientations":[0,6,12,18],)"
              R"("vision_confidence":0.8700000047683716,"vision_feature":"dot","vision_quadrant":"NW",)"
              R"("vision_reasoning":"dot near the NW corner"})");

    VisionResult empty;
    // A NaN confidence and empty optionals serialise as null, and an empty tied_orientations as
    // [].
    empty.vision_confidence = std::numeric_limits<float>::quiet_NaN();
    empty.final_confidence = "vision_inconclusive";
    EXPECT_EQ(to_json(empty).dump(),
              R"({"bake_time_confidence":null,"final_confidence":"vision_inconclusive","found":false,)"
              R"("matches_expected":null,"rotational_symmetry_detected":false,"tied_orientations":[],)"
              R"("vision_confidence":null,"vision_feature":"","vision_quadrant":null,"vision_reasoning":""})");
}

}  // namespace
}  // namespace vexil
