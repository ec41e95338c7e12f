// The sweep as JUnit XML, the test-report form CI systems (GitLab, Jenkins,
// GitHub through actions) show in their own pages: one test case per chip,
// named by its library and part, failing when its verdict is at or below the
// level the run fails on. Written in pieces like the coverage matrix, so the
// cases can be set aside as they come and the counts that head the file
// filled in at the end.
#pragma once

#include <cstdint>
#include <string>

#include "report/coverage.h"
#include "verdict/verdict.h"

namespace vexil {

struct JunitCase {
    std::string library;      // the test case's class: the chip's library, "" for none
    CoverageRow row;          // the chip's matrix row: name, verdict, counts, note
    std::string explanation;  // the failure's text: the explained lines, "" when not explained
};

// True when `v` is `level` or worse (Pass < Warn < Refuse < Unmatched).
bool verdict_at_or_below(Verdict v, Verdict level);

// The one line a failing case carries as its message: the part, its verdict,
// the pads that passed, the contacts found, the orientation and any note,
// as the sweep prints them.
std::string junit_summary(const CoverageRow& row);

// One <testcase>, with a <failure> when the verdict is at or below `fail_on`.
std::string junit_case_xml(const JunitCase& c, Verdict fail_on);

// The document's head for `tests` cases of which `failures` fail, and its tail.
std::string junit_head(uint64_t tests, uint64_t failures);
std::string junit_tail();

}  // namespace vexil
