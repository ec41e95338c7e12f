// `sweep --junit` and `kicad --lint --junit`: the report validates against
// the JUnit schema CI systems read, has one case per chip named by library
// and part, and fails exactly the chips whose verdict is at the --fail-on
// level or worse (Warn when none is given).
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The XSD that xmllint checks each report against, found from the source tree so the test does not
// depend on the build directory.
const fs::path kSchema = fs::path(VEXIL_SOURCE_DIR) / "src" / "report" / "junit.xsd";

// One parsed testcase element: its classname (the chip's library) and, for a failing case, the
// failure's message attribute.
struct Case {
    std::string classname;
    bool failed = false;
    std::string message;
};

// The cases of a report by part name.
std::map<std::string, Case> cases_of(const std::string& xml) {
    std::map<std::string, Case> out;
    // Captures classname and name, then either a self-closing end (a passing case) or a failure
    // child with its message; group 3 equals "/>" only for a pass. A later case with the same name
    // overwrites the earlier one, so duplicate names shrink the map and trip the size check below.
    const std::regex tc(R"re(<testcase classname="([^"]*)" name="([^"]*)"(/>|>\s*<failure message="([^"]*)"))re");
    for (std::sregex_iterator it(xml.begin(), xml.end(), tc), end; it != end; ++it)
        out[(*it)[2]] = Case{(*it)[1], (*it)[3] != "/>", (*it)[4]};
    return out;
}

// Each chip's verdict label as the matrix has it.
std::map<std::string, std::string> verdicts_of(const fs::path& cases) {
    // Labels are upper-cased so the matrix's "warn" compares with "WARN" as severity() and the
    // failure messages spell it.
    std::ifstream in(cases / "coverage-matrix.json");
    const nlohmann::json m = nlohmann::json::parse(in);
    std::map<std::string, std::string> out;
    for (const auto& row : m["rows"]) {
        std::string label = row["verdict"].get<std::string>();
        for (char& c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out[row["mpn"].get<std::string>()] = label;
    }
    return out;
}

// Rank of a verdict label from PASS=0 to UNMATCHED=3; any label outside the four ranks as 3.
int severity(const std::string& label) {
    const char* order[] = {"PASS", "WARN", "REFUSE", "UNMATCHED"};
    for (int i = 0; i < 4; ++i)
        if (label == order[i]) return i;
    return 3;
}

// Validates the report and checks its cases against the matrix at `level`.
void check_report(const fs::path& cases, const fs::path& report, const std::string& level) {
    // Validation runs through the shell with both paths single-quoted; on a nonzero status,
    // xmllint's stderr is printed.
    const testing::Ran valid =
        testing::run_command("xmllint --noout --schema '" + kSchema.string() + "' '" + report.string() + "'");
    EXPECT_EQ(valid.status, 0) << valid.err;
    const std::map<std::string, Case> got = cases_of(testing::read_text(report));
    const std::map<std::string, std::string> verdicts = verdicts_of(cases);
    // Equal counts together with the lookup by part name below mean report cases and matrix rows
    // match one to one.
    ASSERT_EQ(got.size(), verdicts.size());
    const int at = severity(level);
    size_t failing = 0;
    for (const auto& [mpn, verdict] : verdicts) {
        SCOPED_TRACE(mpn + " " + verdict + " at " + level);
        ASSERT_TRUE(got.count(mpn));
        // A case fails exactly when its verdict ranks at or above the level: at REFUSE (2), a WARN
        // chip (1) passes and an UNMATCHED chip (3) fails.
        EXPECT_EQ(got.at(mpn).failed, severity(verdict) >= at);
        // A failure message must begin with the part name, a space, and the upper-case verdict
        // label.
        if (got.at(mpn).failed) EXPECT_EQ(got.at(mpn).message.rfind(mpn + " " + verdict, 0), 0u);
        failing += severity(verdict) >= at ? 1 : 0;
    }
    // The testsuite's tests and failures attributes must equal the row count and the failing count
    // found here.
    EXPECT_NE(testing::read_text(report).find(fmt::format("tests=\"{}\" failures=\"{}\"", verdicts.size(), failing)),
              std::string::npos);
}

TEST(SweepJunit, FailsExactlyTheChipsAtTheLevel) {
    if (testing::run_command("command -v xmllint").status != 0) GTEST_SKIP() << "xmllint is not installed";
    TempDir tmp;
    const fs::path cases = tmp.path() / "cases";
    testing::make_chip_dir(cases, "A_GOOD");
    // Each chip gets a different synthetic defect so the verdicts spread across levels, which the
    // check after the loop relies on.
    testing::make_chip_dir(cases, "B_TURNED", SynthSpec{.orient = 9});
    testing::make_chip_dir(cases, "C_BROKEN", SynthSpec{.break_footprint = true});
    testing::make_chip_dir(cases, "D_NO_MODEL", SynthSpec{.omit_glb = true});
    // Rewriting A_GOOD's info.json gives it the category checked as its classname below; the other
    // chips keep the generator's category.
    testing::write_text(cases / "A_GOOD" / "info.json", R"({"mpn": "A_GOOD", "category": "Package_SO"})");

    std::set<std::string> seen;
    // The empty level runs without --fail-on, so the report must fail chips as if warn had been
    // given.
    for (const std::string level : {"", "warn", "refuse", "unmatched"}) {
        const fs::path report = tmp.path() / ("report-" + level + ".xml");
        const std::string fail_on = level.empty() ? "" : " --fail-on " + level;
        const testing::Ran r = testing::run_vexil(
            fmt::format("sweep '{}' --junit '{}'{}", cases.string(), report.string(), fail_on), 120);
        // Without --fail-on the exit status stays 0 even though the report has failing cases; with
        // any level given here, including unmatched, the run must exit 3.
        EXPECT_EQ(r.status, level.empty() ? 0 : 3) << r.err;
        EXPECT_NE(r.out.find("junit: " + report.string() + "\n"), std::string::npos) << r.out;
        // Turns the command-line word into the label severity() ranks; no word maps to WARN.
        check_report(cases, report, level.empty() ? "WARN" : level == "warn" ? "WARN" : level == "refuse" ? "REFUSE" : "UNMATCHED");
        const std::map<std::string, Case> got = cases_of(testing::read_text(report));
        EXPECT_EQ(got.at("A_GOOD").classname, "Package_SO");
        EXPECT_EQ(got.at("D_NO_MODEL").classname, "IC");  // the generator's category
        // Labels are collected over all runs; with fewer than two distinct verdicts, every level
        // would fail all chips or none, and the test would prove little.
        for (const auto& [verdict_mpn, verdict] : verdicts_of(cases)) seen.insert(verdict);
    }
    EXPECT_GE(seen.size(), 2u) << "the fixture should hold chips on both sides of a level";
}

TEST(SweepJunit, ASharedCorpusReportValidatesAndFailsAtTheLevel) {
    const auto corpus = testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "no shared corpus";
    if (testing::run_command("command -v xmllint").status != 0) GTEST_SKIP() << "xmllint is not installed";
    TempDir tmp;
    const fs::path cases = tmp.path() / "cases";
    // The corpus is copied so the sweep's matrix, reports and diagnoses land in the temporary
    // directory rather than the shared one.
    fs::copy(*corpus, cases, fs::copy_options::recursive);
    const testing::Ran r = testing::run_vexil(
        fmt::format("sweep '{}' --jobs 2 --explain --junit '{}'", cases.string(), (tmp.path() / "r.xml").string()), 600);
    // With two jobs and --explain the shared corpus must still exit 0, and its report must
    // validate and fail at the default level.
    EXPECT_EQ(r.status, 0) << r.err;
    check_report(cases, tmp.path() / "r.xml", "WARN");
}

}  // namespace
}  // namespace vexil
