// The run flow end to end on synthetic chip directories, through the binary.
#include "main/run_cmd.h"

#include <filesystem>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testkit/helpers.h"
#include "testkit/synth.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using vexil::testing::make_chip_dir;
using vexil::testing::Ran;
using vexil::testing::read_text;
using vexil::testing::run_vexil;
using vexil::testing::TempDir;
using vexil::testing::write_text;

// The summary line without its time, which differs from run to run.
std::string untimed(const std::string& out) {
    // Replaces the one-decimal time and the line end after it with "#s)", so "X: Pass (8/8
    // inside-pass, det=8, orient=0, 0.4s)\n" becomes "..., orient=0, #s)\n". Only a time followed
    // at once by a newline is replaced, so each summary line must end the output or a line.
    return std::regex_replace(out, std::regex(", [0-9]+\\.[0-9]s\\)\n"), ", #s)\n");
}

// The report fields are set straight, so the line's shape is checked without running a chip: the
// count pair is inside_pass_count over fp_pad_count, then det and orient, then the time.
TEST(RunSummary, LineShape) {
    ChipReport r;
    r.verdict = Verdict::Refuse;
    r.inside_pass_count = 3;
    r.fp_pad_count = 8;
    r.detected_count = 9;
    r.orientation_idx = 17;
    struct Case {
        float seconds;
        const char* tail;
    };
    // The time is printed with one decimal. 0.44 gives 0.4 and 0.05f gives 0.1. 12.25 gives 12.2
    // and 0.0 gives 0.0, so the rounding of summary_line's formatting is pinned by these four
    // values.
    for (Case c : {Case{0.44f, "0.4s)"}, Case{0.05f, "0.1s)"}, Case{12.25f, "12.2s)"}, Case{0.0f, "0.0s)"}}) {
        EXPECT_EQ(summary_line("ABC123", r, c.seconds),
                  std::string("ABC123: Refuse (3/8 inside-pass, det=9, orient=17, ") + c.tail);
    }
}

// The default synthetic spec is an eight-pad chip, so a good run prints exactly one line with 8/8
// and writes vexil-report.json inside the chip directory.
TEST(RunCmd, PassingChipWritesReportAndOneLine) {
    TempDir tmp;
    SynthSpec spec;
    spec.mpn = "SOIC8_TEST";
    fs::path dir = make_chip_dir(tmp.path(), spec);
    Ran r = run_vexil("run " + dir.string());
    ASSERT_EQ(r.status, 0) << r.err;
    // stderr must stay empty on success, not merely be ignored.
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex("SOIC8_TEST: Pass \\(8/8 inside-pass, det=8, orient=0, [0-9]+\\.[0-9]s\\)\n")))
        << r.out;
    std::string report = read_text(dir / "vexil-report.json");
    EXPECT_NE(report.find("\"mpn\": \"SOIC8_TEST\""), std::string::npos) << report;
    // The report file is expected to end at its closing brace, with no trailing newline.
    EXPECT_NE(report.back(), '\n');
}

// --explain adds the diagnosis under the summary line and writes it beside
// the report; a chip passing in its own pose says so in one line.
TEST(RunCmd, ExplainPrintsAndWritesTheDiagnosis) {
    TempDir tmp;
    const fs::path plain = make_chip_dir(tmp.path(), SynthSpec{.mpn = "SOIC8_PLAIN"});
    Ran r = run_vexil("run " + plain.string());
    ASSERT_EQ(r.status, 0) << r.err;
    // Without --explain no diagnosis file is written, even for a passing chip.
    EXPECT_FALSE(fs::exists(plain / "vexil-diagnosis.json"));
    r = run_vexil("run " + plain.string() + " --explain");
    ASSERT_EQ(r.status, 0) << r.err;
    // With --explain the diagnosis follows the summary as four-space-indented lines. A chip
    // needing no turn gets exactly one such line.
    EXPECT_EQ(untimed(r.out), "SOIC8_PLAIN: Pass (8/8 inside-pass, det=8, orient=0, #s)\n"
                              "    Passes in the model's own pose: every pad has a contact inside it.\n");
    // A chip passing in its own pose writes an empty findings list rather than no file.
    EXPECT_NE(read_text(plain / "vexil-diagnosis.json").find("\"findings\": []"), std::string::npos);

    // The orient value in the spec puts the model in a pose other than the footprint's. The
    // expected summary counts 4 pads for this connector.
    const fs::path turned =
        make_chip_dir(tmp.path(), SynthSpec{.kind = PackageKind::Conn, .params = {.pins = 3}, .mpn = "CONN_TURNED", .orient = 18});
    r = run_vexil("run " + turned.string() + " --explain");
    ASSERT_EQ(r.status, 0) << r.err;
    // A turned chip gets two diagnosis lines: the turn it passes in, and a suggested model
    // rotation with three integer angles.
    EXPECT_TRUE(std::regex_match(untimed(r.out),
                                 std::regex("CONN_TURNED: Pass \\(4/4 inside-pass, det=4, orient=[0-9]+, #s\\)\n"
                                            "    passes only turned [^\n]+: the model's pose differs from the footprint's\n"
                                            "      footprint fix: \\(model \\.\\.\\. \\(rotate \\(xyz -?[0-9]+ -?[0-9]+ -?[0-9]+\\)\\)\\)\n")))
        << r.out;
    const std::string diag = read_text(turned / "vexil-diagnosis.json");
    EXPECT_NE(diag.find("\"kind\": \"turned\""), std::string::npos) << diag;
    EXPECT_NE(diag.find("\"matrix3x3\""), std::string::npos) << diag;

    // The flag takes no value; "--explain=yes" is a usage error with exit status 2, not a lint
    // run.
    r = run_vexil("run " + turned.string() + " --explain=yes");
    EXPECT_EQ(r.status, 2) << r.out;
}

// A refused verdict is still a finished lint: with no fail-on option the exit status is 0 and the
// report is written.
TEST(RunCmd, RefusedChipStillExitsZeroWithReport) {
    TempDir tmp;
    SynthSpec spec;
    spec.mpn = "BROKEN";
    spec.break_footprint = true;
    fs::path dir = make_chip_dir(tmp.path(), spec);
    Ran r = run_vexil("run " + dir.string());
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind at position 0 is a starts-with test: the line begins with the part number.
    EXPECT_TRUE(r.out.rfind("BROKEN: ", 0) == 0) << r.out;
    EXPECT_EQ(r.out.find("BROKEN: Pass"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir / "vexil-report.json"));
}

// info.json that cannot be read as a full description changes nothing. Removing it gives the
// baseline, and each bad text must reproduce that console output and report byte for byte.
TEST(RunCmd, MalformedInfoJsonLintsLikeNone) {
    TempDir tmp;
    SynthSpec spec;
    spec.mpn = "QFN_INFO";
    spec.kind = PackageKind::Qfn;
    fs::path dir = make_chip_dir(tmp.path(), spec);
    fs::remove(dir / "info.json");
    Ran without = run_vexil("run --verbose " + dir.string());
    ASSERT_EQ(without.status, 0) << without.err;
    std::string report_without = read_text(dir / "vexil-report.json");
    // A truncated object, an object lacking the category, and one with a duplicate key. All three
    // are treated like a missing file.
    for (const char* bad : {"{", R"({"mpn":"QFN_INFO"})", R"({"mpn":"A","category":"B","mpn":"C"})"}) {
        write_text(dir / "info.json", bad);
        Ran with = run_vexil("run --verbose " + dir.string());
        EXPECT_EQ(with.status, 0) << bad;
        EXPECT_EQ(untimed(with.out), untimed(without.out)) << bad;
        EXPECT_EQ(read_text(dir / "vexil-report.json"), report_without) << bad;
    }
}

// --verbose puts diagnostic lines before the summary (the first starts with the GLB triangle
// count). After it come the structural_type from info.json and one line per pad.
TEST(RunCmd, VerboseWrapsTheSummaryLine) {
    TempDir tmp;
    SynthSpec spec;
    spec.mpn = "VERBOSE8";
    fs::path dir = make_chip_dir(tmp.path(), spec);
    write_text(dir / "info.json", R"({"mpn":"VERBOSE8","category":"IC","structural_type":"gullwing"})");
    Ran r = run_vexil("run " + dir.string() + " --verbose");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> l;
    for (std::string s; std::getline(lines, s);) l.push_back(s);
    ASSERT_GT(l.size(), 12u) << r.out;
    EXPECT_EQ(l[0].rfind("  GLB: triangles=", 0), 0u) << l[0];
    auto summary = std::find_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("VERBOSE8: ", 0) == 0; });
    ASSERT_NE(summary, l.end()) << r.out;
    // Exactly ten lines from the summary to the end: the summary itself, structural_type, and one
    // for each of the 8 pads.
    ASSERT_EQ(l.end() - summary, 1 + 1 + 8) << r.out;  // summary, structural_type, 8 pads
    EXPECT_EQ(summary[1], "  structural_type=gullwing");
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(std::regex_match(summary[2 + i], std::regex("  pad " + std::to_string(i) +
                                                                " \\(\\d+, smd\\): OK det_idx=Some\\(\\d+\\) "
                                                                "residual=Some\\([-0-9.e]+\\)")))
            << summary[2 + i];
    }
}

// The chip's footprint with `pads` (pad expressions) added before its
// closing parenthesis.
void add_pads(const fs::path& dir, const std::string& pads) {
    // The footprint file is named after the chip directory. The last ")" in it is taken as the
    // footprint's closing parenthesis, so the new pads land inside the footprint expression.
    const fs::path fp = dir / (dir.filename().string() + ".kicad_mod");
    std::string text = read_text(fp);
    const size_t close = text.rfind(')');
    ASSERT_NE(close, std::string::npos) << text;
    text.insert(close, pads);
    write_text(fp, text);
}

// A pad whose quoted number holds a space, a parenthesis or an escaped quote
// counts like any other: with no contact under it the chip cannot pass.
TEST(RunCmd, PadsNamedWithSpacesOrParenthesesCount) {
    // Each name must survive the footprint reader's quoting: an inner space, a stray ")", escaped
    // quotes, and a leading "(" with the word smd.
    const char* names[] = {R"(9 X)", R"(9))", R"(9 \"X\")", R"((9 smd)"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempDir tmp;
        const fs::path dir = make_chip_dir(tmp.path(), SynthSpec{.mpn = "SOIC8_EXTRA"});
        add_pads(dir, fmt::format("  (pad \"{}\" smd rect (at 20 20) (size 1 1) (layers \"F.Cu\" \"F.Paste\"))\n",
                                  name));
        const Ran r = run_vexil("run " + dir.string(), 120);
        ASSERT_EQ(r.status, 0) << r.err;
        // The added pad at (20, 20) has no contact under it, so 8 of 9 pads pass and the verdict
        // may be anything but Pass.
        EXPECT_TRUE(std::regex_match(untimed(r.out),
                                     std::regex("SOIC8_EXTRA: (Warn|Refuse|Unmatched) \\(8/9 inside-pass, [^\n]+\n")))
            << r.out;
    }
}

// Pad numbers and names from the files reach the console with their control
// characters escaped, so an escape sequence in a footprint or a model cannot
// act on the terminal; the report file keeps the real value.
TEST(RunCmd, ControlCharactersInPadNumbersAreEscapedOnTheConsole) {
    TempDir tmp;
    const fs::path dir = make_chip_dir(tmp.path(), SynthSpec{.mpn = "SOIC8_ESC"});
    // The pad number holds ESC and BEL bytes, forming terminal escape sequences.
    add_pads(dir, "  (pad \"\x1b]0;owned\x07\x1b[2J\" smd rect (at 20 20) (size 1 1) (layers F.Cu))\n");
    const Ran r = run_vexil("run " + dir.string() + " --verbose --explain", 120);
    ASSERT_EQ(r.status, 0) << r.err;
    // No raw ESC or BEL byte may reach stdout in either the verbose or the explain output.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    // On the console each control byte appears as a \xNN escape, followed by the pad's position
    // and type.
    EXPECT_NE(r.out.find("\\x1b]0;owned\\x07\\x1b[2J@(20.00,20.00)/smd"), std::string::npos) << r.out;
    EXPECT_NE(read_text(dir / "vexil-report.json").find("\\u001b]0;owned\\u0007\\u001b[2J"), std::string::npos);
}

TEST(RunCmd, ReportWriteFailureNamesTheReport) {
    TempDir tmp;
    SynthSpec spec;
    spec.mpn = "NOWRITE";
    fs::path dir = make_chip_dir(tmp.path(), spec);
    // A directory at the report's path makes the write fail after the lint. The error then names
    // the report path over the system cause, and nothing reaches stdout.
    fs::create_directory(dir / "vexil-report.json");
    Ran r = run_vexil("run " + dir.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: writing " + (dir / "vexil-report.json").string() +
                         "\n\nCaused by:\n    Is a directory (os error 21)\n");
}

// --no-serve writes the inspector manifest and prints its path and a short conclusion instead of
// serving. The z stddev line is optional in the expected output.
TEST(InspectCmd, NoServeWritesManifestAndSummary) {
    TempDir tmp;
    SynthSpec spec;
    spec.mpn = "INSPECT8";
    fs::path dir = make_chip_dir(tmp.path(), spec);
    Ran r = run_vexil("inspect " + dir.string() + " --no-serve");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("manifest: " + (dir / "vexil-inspector.json").string() +
                                                   "\nconclusion: ORIENT_[A-Z]+\n"
                                                   "  best orient: \\d+ \\([^\n]+\\)\n"
                                                   "  coverage: \\d+\\.\\d% \\(\\d+/8\\)\n"
                                                   "(  z stddev: \\d+\\.\\d{4} mm\n)?"
                                                   "  [^\n]+\n")))
        << r.out;
    EXPECT_TRUE(fs::exists(dir / "vexil-inspector.json"));
}

// A footprint too big for the inspector ends `inspect` at once with an error
// naming it, before the 24 projections take the machine's memory.
TEST(InspectCmd, AFootprintTooLargeForTheManifestIsRefused) {
    TempDir tmp;
    const fs::path dir = make_chip_dir(tmp.path(), SynthSpec{.mpn = "HUGE"});
    std::string text = "(footprint \"HUGE\"\n";
    // 100000 pads put the estimated manifest far past the 268435456-byte (256 MiB) cap. The check
    // must fail before any projection runs.
    for (int i = 0; i < 100000; ++i) text += "(pad 1 smd rect)\n";
    write_text(dir / "HUGE.kicad_mod", text + ")\n");
    const Ran r = run_vexil("inspect " + dir.string() + " --no-serve", 120);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: footprint too large for the inspector: " + (dir / "HUGE.kicad_mod").string() +
                         "\n\nCaused by:\n    100000 footprint pads would make an inspector manifest of at least "
                         "469000000 bytes, more than the 268435456 allowed\n");
    // The refusal leaves no partial manifest behind.
    EXPECT_FALSE(fs::exists(dir / "vexil-inspector.json"));
}

}  // namespace
}  // namespace vexil
