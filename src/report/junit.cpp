/*
 * Turns coverage rows into JUnit XML in pieces: a head carrying the case and failure counts, one
 * testcase per chip, and a tail. A case carries a failure only when its verdict's severity is
 * equal to or above the fail-on level's.
 */
#include "report/junit.h"

#include <fmt/format.h>

#include "util/markup.h"

namespace vexil {

namespace {

// Ranks verdicts 0 to 3 from Pass to Unmatched; a value outside the four cases ranks as Unmatched.
int severity(Verdict v) {
    switch (v) {
        case Verdict::Pass: return 0;
        case Verdict::Warn: return 1;
        case Verdict::Refuse: return 2;
        case Verdict::Unmatched: return 3;
    }
    return 3;
}

// A chip that is in no library still needs a class: CI pages group by it.
constexpr const char* kNoLibrary = "vexil";

}  // namespace

// Compares ranks, so at level Warn the verdicts Warn, Refuse and Unmatched fail and Pass does not.
bool verdict_at_or_below(Verdict v, Verdict level) { return severity(v) >= severity(level); }

std::string junit_summary(const CoverageRow& row) {
    std::string line = fmt::format("{} {} {}/{} det={} orient={}", row.mpn, verdict_label(row.verdict),
                                   row.inside_pass_count, row.fp_pad_count, row.detected_count, row.orientation_idx);
    if (row.note) line += fmt::format(" ({})", *row.note);
    return line;
}

std::string junit_case_xml(const JunitCase& c, Verdict fail_on) {
    const std::string head = fmt::format("    <testcase classname=\"{}\" name=\"{}\"",
                                         xml_text(c.library.empty() ? kNoLibrary : c.library), xml_text(c.row.mpn));
    // A case that does not fail closes itself, with no body.
    if (!verdict_at_or_below(c.row.verdict, fail_on)) return head + "/>\n";
    return fmt::format("{}>\n      <failure message=\"{}\" type=\"{}\">{}</failure>\n    </testcase>\n", head,
                       xml_text(junit_summary(c.row)), verdict_label(c.row.verdict), xml_text(c.explanation));
}

std::string junit_head(uint64_t tests, uint64_t failures) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites name=\"vexil\" tests=\"{0}\" failures=\"{1}\" errors=\"0\">\n"
        "  <testsuite name=\"vexil sweep\" tests=\"{0}\" failures=\"{1}\" errors=\"0\" skipped=\"0\">\n",
        tests, failures);
}

std::string junit_tail() { return "  </testsuite>\n</testsuites>\n"; }

}  // namespace vexil
