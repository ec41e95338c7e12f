/*
 * Checks which verdicts fail at each level and the exact text of a failing case and a passing one.
 * It also checks that names with quotes, markup, control characters, bad UTF-8 and a CDATA
 * terminator still give a document that xmllint accepts against the JUnit schema.
 */
#include "report/junit.h"

#include <gtest/gtest.h>

#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

TEST(Junit, ACaseFailsAtTheLevelOrWorse) {
    const Verdict all[] = {Verdict::Pass, Verdict::Warn, Verdict::Refuse, Verdict::Unmatched};
    // fails[level][verdict]
    const bool fails[4][4] = {
        {true, true, true, true},     // pass: everything fails
        {false, true, true, true},    // warn
        {false, false, true, true},   // refuse
        {false, false, false, true},  // unmatched
    };
    // Each of the sixteen level and verdict pairs is checked both through verdict_at_or_below and
    // by looking for a <failure> element.
    for (int l = 0; l < 4; ++l)
        for (int v = 0; v < 4; ++v) {
            CoverageRow row;
            row.mpn = "P";
            row.verdict = all[v];
            const std::string xml = junit_case_xml({"Lib", row, ""}, all[l]);
            EXPECT_EQ(verdict_at_or_below(all[v], all[l]), fails[l][v]);
            EXPECT_EQ(xml.find("<failure") != std::string::npos, fails[l][v]) << xml;
        }
}

TEST(Junit, TheFailureCarriesTheSummaryAndTheExplanation) {
    CoverageRow row;
    row.mpn = "SOIC-8";
    row.verdict = Verdict::Refuse;
    row.fp_pad_count = 8;
    row.inside_pass_count = 6;
    row.detected_count = 8;
    row.orientation_idx = 5;
    // The explanation keeps its leading spaces and line breaks and is escaped as element text;
    // with no note the message has no parentheses.
    EXPECT_EQ(junit_case_xml({"Package_SO", row, "  turned a quarter\n  pin 1 <here> & there\n"}, Verdict::Warn),
              "    <testcase classname=\"Package_SO\" name=\"SOIC-8\">\n"
              "      <failure message=\"SOIC-8 REFUSE 6/8 det=8 orient=5\" type=\"REFUSE\">  turned a quarter\n"
              "  pin 1 &lt;here&gt; &amp; there\n</failure>\n"
              "    </testcase>\n");
    row.verdict = Verdict::Unmatched;
    row.note = "missing GLB";
    EXPECT_EQ(junit_summary(row), "SOIC-8 UNMATCHED 6/8 det=8 orient=5 (missing GLB)");
    row.verdict = Verdict::Pass;
    // An empty library falls back to the class "vexil", and a Pass at level Warn closes itself.
    EXPECT_EQ(junit_case_xml({"", row, ""}, Verdict::Warn), "    <testcase classname=\"vexil\" name=\"SOIC-8\"/>\n");
}

// Whatever the names hold (quotes, markup, control characters, bytes that
// are not UTF-8), the document is well-formed and valid.
TEST(Junit, HostileNamesStillMakeAValidDocument) {
    // Without xmllint the test is skipped, not failed.
    if (testing::run_command("command -v xmllint").status != 0) GTEST_SKIP() << "xmllint is not installed";
    testing::TempDir tmp;
    std::string body;
    const char* names[] = {"a\"b'c", "<x>&amp;", "tab\there\x01\x1f", "bad\xff\xfe utf8", "]]>", ""};
    for (const char* n : names) {
        CoverageRow row;
        row.mpn = n;
        row.verdict = Verdict::Warn;
        row.note = n;
        // Each string serves as library, name, note and explanation at once, so every escaped
        // position gets each hostile name.
        body += junit_case_xml({n, row, std::string(n) + "\n"}, Verdict::Warn);
    }
    // All six cases are Warn at level Warn and so fail, matching the counts given to the head.
    testing::write_text(tmp.path() / "r.xml", junit_head(6, 6) + body + junit_tail());
    const fs::path xsd = fs::path(VEXIL_SOURCE_DIR) / "src" / "report" / "junit.xsd";
    const testing::Ran r = testing::run_command("xmllint --noout --schema '" + xsd.string() + "' '" +
                                                (tmp.path() / "r.xml").string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace vexil
