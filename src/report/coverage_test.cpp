/*
 * Checks the coverage matrix's JSON and HTML forms. The JSON keeps its field order and nulls, and
 * the row-by-row text equals one json_text call for zero, one and three rows. The HTML escapes its
 * text and shows the matrix's counts, both forms replace bad bytes the same way, and the diagnosis
 * picture appears only for chips that do not pass. A last test pins html_escape's own rules.
 */
#include "report/coverage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testkit/coverage_matrix.h"
#include "util/file.h"
#include "util/json_text.h"

namespace vexil {
namespace {

CoverageMatrix two_rows() {
    CoverageMatrix m;
    m.generated_at = "2001-09-09T01:46:40 (epoch+1000000000s)";
    m.total = 2;
    m.pass = 1;
    m.unmatched = 1;
    // Rows list fields in CoverageRow order and leave picture_dir empty; this name holds every
    // character the page must escape.
    m.rows.push_back({"A&B<\"x\">", std::string("smd_inset_pads"), Verdict::Pass, 8, 8, 8, 5, std::nullopt});
    // An apostrophe, which the page keeps as is, and a note with markup that must be escaped.
    m.rows.push_back({"it's", std::nullopt, Verdict::Unmatched, 0, 0, 0, 0, std::string("glb: loading GLB <x>")});
    return m;
}

TEST(CoverageJson, LayoutAndNulls) {
    CoverageMatrix empty;
    empty.generated_at = "t";
    // An empty matrix writes the rows as [] on the key's own line and ends at the closing brace
    // with no newline.
    EXPECT_EQ(coverage_matrix_json(empty),
              "{\n  \"generated_at\": \"t\",\n  \"total\": 0,\n  \"pass\": 0,\n  \"warn\": 0,\n"
              "  \"refuse\": 0,\n  \"unmatched\": 0,\n  \"rows\": []\n}");

    const std::string text = coverage_matrix_json(two_rows());
    EXPECT_NE(text.back(), '\n');
    auto doc = nlohmann::ordered_json::parse(text);
    // JSON keeps &, < and > raw; only the quote is escaped in the text.
    EXPECT_EQ(doc["rows"][0]["mpn"], "A&B<\"x\">");  // unescaped in JSON
    EXPECT_TRUE(doc["rows"][0]["note"].is_null());
    // Absent optional strings are written as null, not left out, so every row keeps all eight
    // keys.
    EXPECT_TRUE(doc["rows"][1]["structural_type"].is_null());
    EXPECT_EQ(doc["rows"][1]["verdict"], "unmatched");
    std::vector<std::string> keys;
    for (auto& [k, v] : doc["rows"][0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"mpn", "structural_type", "verdict", "fp_pad_count",
                                              "detected_count", "inside_pass_count", "orientation_idx",
                                              "note"}));
}

// A sweep writes the matrix in pieces, row by row; joined they must be the
// text of the whole document as the JSON writer lays it out in one go.
TEST(CoverageJson, PiecesJoinIntoTheWholeDocument) {
    CoverageMatrix three = two_rows();
    three.total = 3;
    // Bytes that are not UTF-8, a line break, quotes, a backslash and a tab: JSON escapes the last
    // four, which keeps each row free of raw line breaks, as coverage_json_row's line-by-line
    // indenting needs.
    three.rows.push_back({"bad\xff\xfe name", std::string("x\ny"), Verdict::Refuse, 3, 1, 1, 23,
                          std::string("note with \"quotes\" and \\ and \t")});
    CoverageMatrix one = two_rows();
    one.rows.resize(1);
    CoverageMatrix none;
    none.generated_at = "t";
    // Zero, one and three rows reach both branches of coverage_json_tail and the ",\n" that begins
    // each row after the first.
    for (const CoverageMatrix* m : {&none, &one, &three}) {
        // The expected document is built in one go, with the same keys in the same order as
        // coverage_json_row.
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const CoverageRow& r : m->rows) {
            nlohmann::ordered_json row;
            row["mpn"] = r.mpn;
            row["structural_type"] = r.structural_type ? nlohmann::ordered_json(*r.structural_type) : nullptr;
            row["verdict"] = verdict_json(r.verdict);
            row["fp_pad_count"] = r.fp_pad_count;
            row["detected_count"] = r.detected_count;
            row["inside_pass_count"] = r.inside_pass_count;
            row["orientation_idx"] = r.orientation_idx;
            row["note"] = r.note ? nlohmann::ordered_json(*r.note) : nullptr;
            rows.push_back(std::move(row));
        }
        nlohmann::ordered_json doc;
        doc["generated_at"] = m->generated_at;
        doc["total"] = m->total;
        doc["pass"] = m->pass;
        doc["warn"] = m->warn;
        doc["refuse"] = m->refuse;
        doc["unmatched"] = m->unmatched;
        doc["rows"] = std::move(rows);
        // The row count in the message names the matrix that differed.
        EXPECT_EQ(coverage_matrix_json(*m), json_text(doc, 2)) << m->rows.size() << " rows";
    }
}

TEST(CoverageHtml, RowsEscapedAndPillsCounted) {
    const std::string html = coverage_matrix_html(two_rows());
    // generated_at is shown as given, only escaped and repaired to UTF-8.
    EXPECT_NE(html.find("<h1>vexil coverage matrix — generated 2001-09-09T01:46:40 (epoch+1000000000s)</h1>\n"),
              std::string::npos);
    // The pills print the matrix's own counts, set by hand above, not counts taken from the rows.
    EXPECT_NE(html.find("<span class=\"pill pass\">PASS 1</span><span class=\"pill warn\">WARN 0</span>"
                        "<span class=\"pill refuse\">REFUSE 0</span><span class=\"pill unmatched\">UNMATCHED 1</span>"
                        " of 2 chips</div>\n"),
              std::string::npos);
    // The inside-pass cell reads inside_pass_count over fp_pad_count, here 8 / 8; an absent note
    // leaves an empty cell.
    EXPECT_NE(html.find("<tr><td>A&amp;B&lt;&quot;x&quot;&gt;</td><td><span class=\"pill pass\">PASS</span></td>"
                        "<td>smd_inset_pads</td><td>8</td><td>8</td><td>8 / 8</td><td>5</td><td></td></tr>\n"),
              std::string::npos);
    // An absent structural type shows as "-".
    EXPECT_NE(html.find("<tr><td>it's</td><td><span class=\"pill unmatched\">UNMATCHED</span></td><td>-</td>"
                        "<td>0</td><td>0</td><td>0 / 0</td><td>0</td><td>glb: loading GLB &lt;x&gt;</td></tr>\n"),
              std::string::npos);
    EXPECT_TRUE(html.ends_with("</tbody></table></body></html>\n"));
}

TEST(CoverageHtml, BadBytesAreReplacedAsInTheJson) {
    // A note quoting a path that is not UTF-8 (and a structural type with a
    // cut-off sequence): the page stays valid UTF-8 and shows what the JSON
    // shows.
    CoverageMatrix m;
    m.generated_at = "t";
    m.total = m.unmatched = 1;
    // "t\xe2\x82" is a three-byte sequence cut short and becomes one U+FFFD; \xe9 and \xc3 are
    // each followed by an ASCII byte and are replaced one at a time.
    m.rows.push_back({"c\xff", std::string("t\xe2\x82"), Verdict::Unmatched, 0, 0, 0, 0,
                      std::string("glb: reading /x/\xe9<\xc3.glb")});
    const std::string html = coverage_matrix_html(m);
    EXPECT_TRUE(is_valid_utf8(html));
    const auto row = nlohmann::ordered_json::parse(coverage_matrix_json(m))["rows"][0];
    EXPECT_EQ(row["mpn"], "c\uFFFD");
    EXPECT_EQ(row["structural_type"], "t\uFFFD");
    EXPECT_EQ(row["note"], "glb: reading /x/\uFFFD<\uFFFD.glb");
    // The page shows the JSON's replaced text, with only the < further escaped.
    EXPECT_NE(html.find("<tr><td>c\uFFFD</td><td><span class=\"pill unmatched\">UNMATCHED</span></td><td>t\uFFFD</td>"
                        "<td>0</td><td>0</td><td>0 / 0</td><td>0</td><td>glb: reading /x/\uFFFD&lt;\uFFFD.glb</td></tr>\n"),
              std::string::npos)
        << html;
}

TEST(CoverageHtml, EmptyMatrixHasHeaderOnly) {
    CoverageMatrix m;
    m.generated_at = "t";
    const std::string html = coverage_matrix_html(m);
    // The tbody opens and closes with no row between.
    EXPECT_NE(html.find("</th></tr></thead><tbody>\n</tbody></table></body></html>\n"), std::string::npos);
    EXPECT_NE(html.find("UNMATCHED 0</span> of 0 chips"), std::string::npos);
}

// With --explain the sweep names each chip's directory; a chip that does not
// pass then shows its picture from there, a passing one does not. Without
// it, the row and the JSON are what they always were.
TEST(CoverageHtml, PictureOfEachChipThatDoesNotPass) {
    const CoverageRow plain{"R<1>", std::nullopt, Verdict::Refuse, 4, 2, 2, 0, std::nullopt};
    const std::string old_row = "<tr><td>R&lt;1&gt;</td><td><span class=\"pill refuse\">REFUSE</span></td><td>-</td>"
                                "<td>4</td><td>2</td><td>2 / 4</td><td>0</td><td></td></tr>\n";
    // With no picture_dir the row carries no link or image.
    EXPECT_EQ(coverage_html_row(plain), old_row);

    CoverageRow failing = plain;
    failing.picture_dir = "R<1> #5%\xff";
    // percent_encode turns <, >, the space, #, % and the 0xFF byte into escapes, which leaves
    // nothing for html_escape to change.
    const std::string src = "R%3C1%3E%20%235%25%FF/vexil-diagnosis.svg";
    EXPECT_EQ(coverage_html_row(failing),
              "<tr><td>R&lt;1&gt;</td><td><span class=\"pill refuse\">REFUSE</span></td><td>-</td>"
              "<td>4</td><td>2</td><td>2 / 4</td><td>0</td><td><a href=\"" + src + "\"><img loading=\"lazy\" src=\"" +
                  src + "\" width=\"240\" alt=\"diagnosis picture\"></a></td></tr>\n");
    // The JSON row ignores picture_dir, so both rows give the same text.
    EXPECT_EQ(coverage_json_row(failing, 3), coverage_json_row(plain, 3));

    // A note and a picture share the cell.
    CoverageRow noted = failing;
    noted.note = "a&b";
    // The note comes first, then a <br>, then the linked picture.
    EXPECT_NE(coverage_html_row(noted).find("<td>a&amp;b<br><a href="), std::string::npos) << coverage_html_row(noted);

    CoverageRow passing = failing;
    passing.verdict = Verdict::Pass;
    // A passing chip shows no picture even when picture_dir is set.
    EXPECT_EQ(coverage_html_row(passing).find("<img"), std::string::npos);
}

TEST(HtmlEscape, AmpersandFirstApostropheKept) {
    // & is escaped first, so an entity already in the text is escaped again rather than kept.
    EXPECT_EQ(html_escape("a&lt;b"), "a&amp;lt;b");
    // Apostrophes pass through unchanged.
    EXPECT_EQ(html_escape("<\"'&>"), "&lt;&quot;'&amp;&gt;");
    EXPECT_EQ(html_escape(""), "");
}

}  // namespace
}  // namespace vexil
