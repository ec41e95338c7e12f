/*
 * Tests for the sweep command. Most of them call sweep_command in-process with a temporary FILE
 * and then read back the coverage-matrix.json and coverage.html it writes into the cases
 * directory. They cover empty and mixed directories, odd and control-character names, fatal
 * errors, several jobs matching one job byte for byte, explained output and diagnosis files, and
 * the levels of sweep_fails. One test interrupts a spawned child process. Chip directories come
 * from make_chip_dir with a SynthSpec, and several tests then damage files by hand so that each
 * kind of row note appears.
 */
#include "main/sweep.h"

#include <fstream>
#include <map>
#include <sstream>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "testkit/helpers.h"
#include "testkit/synth.h"

// The process environment, handed to posix_spawn so the child runs with the test's own
// environment.
extern char** environ;

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::make_chip_dir;
using testing::TempDir;
using testing::write_text;

// What a sweep returned and every byte it wrote to its output stream.
struct Swept {
    Status status;
    std::string out;
};

// Output goes to a tmpfile so the exact progress and summary text can be compared; after rewind it
// is read back in 4 KiB chunks. Only success or the error is kept; the counts are dropped.
Swept sweep(const fs::path& cases, unsigned jobs = 1, bool explain = false) {
    std::FILE* f = std::tmpfile();
    auto counts = sweep_command(cases, jobs, f, explain);
    Status st = counts ? Status{} : Status{tl::unexpected(counts.error())};
    std::rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return {st, out};
}

// ordered_json keeps the file's key order when rows are walked.
nlohmann::ordered_json matrix(const fs::path& cases) {
    std::ifstream in(cases / "coverage-matrix.json");
    return nlohmann::ordered_json::parse(in);
}

TEST(Sweep, EmptyDirectoryWritesBothFiles) {
    TempDir cases;
    Swept s = sweep(cases.path());
    ASSERT_TRUE(s.status);
    // With no chips the output is just a blank line, the zero summary and the paths of both files;
    // the HTML is written even with no rows.
    EXPECT_EQ(s.out, "\nPASS=0 WARN=0 REFUSE=0 UNMATCHED=0 of 0 chips\nmatrix: " +
                         (cases.path() / "coverage-matrix.json").string() +
                         " | html: " + (cases.path() / "coverage.html").string() + "\n");
    auto m = matrix(cases.path());
    EXPECT_EQ(m["total"], 0);
    EXPECT_TRUE(m["rows"].empty());
    EXPECT_TRUE(fs::exists(cases.path() / "coverage.html"));
}

TEST(Sweep, RowsInSortedOrderWithNotesAndLines) {
    TempDir cases;
    const fs::path c = cases.path();
    make_chip_dir(c, "B-SOIC");
    make_chip_dir(c, "A-BROKEN", SynthSpec{.break_footprint = true});
    SynthSpec no_glb;
    no_glb.omit_glb = true;
    make_chip_dir(c, "C-FLAGGED", no_glb);
    make_chip_dir(c, "D-NO-GLB");
    fs::remove(c / "D-NO-GLB" / "D-NO-GLB.glb");
    fs::remove(c / "D-NO-GLB" / "info.json");
    // E-EMPTY holds neither file; F-GARBAGE has a footprint with no usable pad and a junk model;
    // G-BADGLB has a good footprint but an unreadable model.
    fs::create_directories(c / "E-EMPTY");                      // neither file
    write_text(c / "F-GARBAGE" / "F-GARBAGE.kicad_mod", "(pad");  // no usable pad
    write_text(c / "F-GARBAGE" / "F-GARBAGE.glb", "junk");
    make_chip_dir(c, "G-BADGLB");
    write_text(c / "G-BADGLB" / "G-BADGLB.glb", "glTF but not really");
    const std::string long_name = "H-A-CHIP-NAME-THAT-IS-LONGER-THAN-THIRTY-TWO";
    make_chip_dir(c, long_name);
    // A plain file and a dangling directory symlink are both skipped, which is why eight rows come
    // from ten entries.
    write_text(c / "coverage.html", "old");  // plain files are skipped
    fs::create_directory_symlink(c / "nowhere", c / "I-DANGLING");

    Swept s = sweep(c);
    ASSERT_TRUE(s.status) << top_message(s.status.error());
    auto m = matrix(c);
    ASSERT_EQ(m["total"], 8);
    std::vector<std::string> names, notes;
    for (auto& r : m["rows"]) {
        names.push_back(r["mpn"]);
        // A null note becomes "" so that notes stay index-aligned with names.
        notes.push_back(r["note"].is_null() ? "" : r["note"].get<std::string>());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A-BROKEN", "B-SOIC", "C-FLAGGED", "D-NO-GLB", "E-EMPTY",
                                               "F-GARBAGE", "G-BADGLB", long_name}));
    EXPECT_EQ(notes[0], "");
    // omit_glb yields a note about the flag, while D-NO-GLB, whose model and info.json were
    // deleted, reports the missing file.
    EXPECT_EQ(notes[2], "glb_missing flag set");
    EXPECT_EQ(notes[3], "missing GLB");
    EXPECT_EQ(notes[4], "missing kicad_mod");
    EXPECT_EQ(notes[5], "kicad_mod parse: no pads parsed from " + (c / "F-GARBAGE" / "F-GARBAGE.kicad_mod").string());
    EXPECT_EQ(notes[6].rfind("glb: loading GLB ", 0), 0u) << notes[6];
    // Row 6 (G-BADGLB) still counts the footprint's eight pads, although its model failed.
    EXPECT_EQ(m["rows"][6]["fp_pad_count"], 8);  // the footprint was read before the model failed
    EXPECT_EQ(m["rows"][1]["verdict"], "pass");
    EXPECT_NE(m["rows"][0]["verdict"], "pass");
    EXPECT_EQ(m["pass"].get<int>() + m["warn"].get<int>() + m["refuse"].get<int>() + m["unmatched"].get<int>(), 8);
    // A linted chip leaves vexil-report.json; a directory with no footprint leaves none.
    EXPECT_TRUE(fs::exists(c / "B-SOIC" / "vexil-report.json"));
    EXPECT_FALSE(fs::exists(c / "E-EMPTY" / "vexil-report.json"));

    // Each progress line holds the counter, the padded name, the padded verdict, matched/total
    // pads, det and orient.
    EXPECT_NE(s.out.find("[ 2/8] B-SOIC                           PASS        8/8 det=8 orient="), std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("[ 5/8] E-EMPTY                          UNMATCHED   0/0 det=0 orient=0\n"),
              std::string::npos);
    // A name longer than its column is printed whole and followed by a single space.
    EXPECT_NE(s.out.find("[ 8/8] " + long_name + " PASS "), std::string::npos);  // printed whole
    // Row notes go only to the matrix, never to the console.
    EXPECT_EQ(s.out.find("missing"), std::string::npos);  // notes only reach the matrix
}

TEST(Sweep, OddNamesBecomeRows) {
    TempDir cases;
    const fs::path c = cases.path();
    make_chip_dir(c, "OK1");
    // A name that is not valid UTF-8 still becomes a row, shown as "?" in the JSON; it sorts last
    // by bytes, after "OK1" and the odd name.
    const std::string bad_utf8 = std::string("X\xff\xfe");
    fs::create_directories(c / bad_utf8);
    // The generator only takes plain names; give a chip an awkward one by hand.
    const std::string odd = "Q&<\"'>";
    // A chip directory `kicad` is still building (or a killed run left) is no
    // chip; other dot names are.
    make_chip_dir(c, ".OK2.tmp-99999999-AbC123");
    make_chip_dir(c, "TMP");
    // The files are renamed along with the directory so each chip's file names keep matching its
    // directory name.
    fs::rename(c / "TMP" / "TMP.kicad_mod", c / "TMP" / (odd + ".kicad_mod"));
    fs::rename(c / "TMP" / "TMP.glb", c / "TMP" / (odd + ".glb"));
    fs::rename(c / "TMP", c / odd);
    Swept s = sweep(c);
    ASSERT_TRUE(s.status);
    auto m = matrix(c);
    ASSERT_EQ(m["total"], 3);
    EXPECT_EQ(m["rows"][2]["mpn"], "?");
    std::ifstream in(c / "coverage.html");
    std::string html((std::istreambuf_iterator<char>(in)), {});
    // The HTML escapes &, <, > and the double quote but leaves the apostrophe as it is.
    EXPECT_NE(html.find("<td>Q&amp;&lt;&quot;'&gt;</td>"), std::string::npos);
}

// A chip directory named with an escape sequence is printed escaped on the
// progress line (and its explanation under it), while the matrix keeps the
// real name.
TEST(Sweep, ControlCharactersInNamesAreEscapedOnTheConsole) {
    TempDir cases;
    const fs::path c = cases.path();
    // An ANSI escape and a carriage return inside a directory name.
    const std::string odd = "E\x1b[31mSC\r";
    make_chip_dir(c, "TMP", SynthSpec{.break_footprint = true});
    fs::rename(c / "TMP" / "TMP.kicad_mod", c / "TMP" / (odd + ".kicad_mod"));
    fs::rename(c / "TMP" / "TMP.glb", c / "TMP" / (odd + ".glb"));
    fs::rename(c / "TMP", c / odd);
    // Explaining is switched on so the broken chip's explanation lines also pass through the
    // escaping.
    Swept s = sweep(c, 1, true);
    ASSERT_TRUE(s.status);
    EXPECT_EQ(s.out.find('\x1b'), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find('\r'), std::string::npos) << s.out;
    // Each control byte is printed as \x and two hex digits, while the printable characters stay
    // as they are.
    EXPECT_EQ(s.out.rfind("[ 1/1] E\\x1b[31mSC\\x0d ", 0), 0u) << s.out;
    EXPECT_EQ(matrix(c)["rows"][0]["mpn"], odd);
}

TEST(Sweep, FatalCases) {
    TempDir root;
    // A missing cases directory fails before any output, with only the system error in the chain.
    Swept missing = sweep(root.path() / "absent");
    ASSERT_FALSE(missing.status);
    EXPECT_NE(top_message(missing.status.error()).find("No such file or directory"), std::string::npos);
    EXPECT_EQ(missing.status.error().chain.size(), 1u);  // no added context
    EXPECT_EQ(missing.out, "");

    // A matrix that cannot be written ends the sweep with that error.
    fs::create_directories(root.path() / "cases" / "coverage-matrix.json");
    Swept blocked = sweep(root.path() / "cases");
    ASSERT_FALSE(blocked.status);
    EXPECT_EQ(blocked.out.find("PASS="), std::string::npos);
}

// Every file under `dir` by relative path, with the matrix's timestamp blanked.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const std::string rel = fs::relative(e.path(), dir).string();
        if (rel == "coverage-matrix.json" || rel == "coverage.html") {
            const std::string stamp = matrix(dir)["generated_at"];
            for (size_t at; (at = bytes.find(stamp)) != std::string::npos;) bytes.replace(at, stamp.size(), "<time>");
        }
        files[rel] = std::move(bytes);
    }
    return files;
}

// Clears the matrix files and each chip's report so the next sweep must write them all again.
void remove_outputs(const fs::path& dir) {
    fs::remove(dir / "coverage-matrix.json");
    fs::remove(dir / "coverage.html");
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path() / "vexil-report.json");
}

// A library with every kind of row: packages in several orientations, broken
// footprints, missing and flagged models, garbage, an empty directory.
void make_mixed_library(const fs::path& c) {
    // Eighteen chips cycle through six kinds, orientations (i*5)%24, broken footprints at
    // i=3,10,17 and missing models at i=4,13; for example, P10 is a To220 at orientation 2 with a
    // broken footprint.
    const PackageKind kinds[] = {PackageKind::Soic, PackageKind::Qfn, PackageKind::Bga,
                                 PackageKind::Chip, PackageKind::To220, PackageKind::Dip};
    for (unsigned i = 0; i < 18; ++i) {
        SynthSpec spec;
        spec.kind = kinds[i % 6];
        spec.orient = (i * 5) % 24;
        spec.break_footprint = i % 7 == 3;
        spec.omit_glb = i % 9 == 4;
        make_chip_dir(c, fmt::format("P{:02}", i), spec);
    }
    make_chip_dir(c, "Q-NO-GLB");
    fs::remove(c / "Q-NO-GLB" / "Q-NO-GLB.glb");
    fs::create_directories(c / "R-EMPTY");
    write_text(c / "S-GARBAGE" / "S-GARBAGE.kicad_mod", "(pad");
    write_text(c / "S-GARBAGE" / "S-GARBAGE.glb", "junk");
    make_chip_dir(c, "T-BADGLB");
    write_text(c / "T-BADGLB" / "T-BADGLB.glb", "glTF but not really");
}

// Sweeping with several jobs prints and writes exactly what one job does.
TEST(Sweep, ParallelOutputsMatchOneJob) {
    TempDir bundled, mixed;
    // The bundled cases are copied so the sweep does not write into the source tree.
    fs::copy(fs::path(VEXIL_SOURCE_DIR) / "test-cases", bundled.path(), fs::copy_options::recursive);
    make_mixed_library(mixed.path());
    for (const fs::path& dir : {bundled.path(), mixed.path()}) {
        Swept one = sweep(dir, 1);
        ASSERT_TRUE(one.status) << top_message(one.status.error());
        // The snapshot is taken right after the one-job run and the outputs are then removed, so
        // the four-job run must recreate every file.
        const auto files_one = snapshot(dir);
        remove_outputs(dir);
        Swept four = sweep(dir, 4);
        ASSERT_TRUE(four.status) << top_message(four.status.error());
        EXPECT_EQ(four.out, one.out) << dir;
        EXPECT_EQ(snapshot(dir), files_one) << dir;
        EXPECT_GT(files_one.count("coverage.html"), 0u);
    }
    // 18 generated chips plus Q-NO-GLB, R-EMPTY, S-GARBAGE and T-BADGLB make 22.
    EXPECT_EQ(matrix(mixed.path())["total"], 22);
    EXPECT_GT(matrix(mixed.path())["unmatched"], 3);
}

// Explained, every chip gets its diagnosis file, and only a chip that does
// not pass in its own pose gets lines under its row, with one job or two.
TEST(Sweep, ExplainWritesDiagnosesAndExplainsChipsNotPassingUnturned) {
    TempDir cases;
    const fs::path c = cases.path();
    make_chip_dir(c, "A-SOIC");
    // A three-pin connector at orientation 13, expected to pass only when turned.
    make_chip_dir(c, "B-TURNED", SynthSpec{.kind = PackageKind::Conn, .params = {.pins = 3}, .orient = 13});
    make_chip_dir(c, "C-BROKEN", SynthSpec{.kind = PackageKind::Qfn, .break_footprint = true});
    make_chip_dir(c, "D-NO-GLB");
    fs::remove(c / "D-NO-GLB" / "D-NO-GLB.glb");

    const Swept plain = sweep(c, 1);
    ASSERT_TRUE(plain.status);
    // A plain sweep writes no diagnosis file.
    EXPECT_FALSE(fs::exists(c / "A-SOIC" / "vexil-diagnosis.json"));

    const Swept one = sweep(c, 1, true);
    ASSERT_TRUE(one.status);
    // The two-job explained run must print exactly what one job prints.
    EXPECT_EQ(sweep(c, 2, true).out, one.out);
    std::vector<std::string> lines;
    std::istringstream in(one.out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 6u) << one.out;
    EXPECT_TRUE(lines[0].starts_with("[ 1/4] A-SOIC")) << one.out;
    EXPECT_TRUE(lines[1].starts_with("[ 2/4] B-TURNED")) << one.out;
    EXPECT_TRUE(lines[2].starts_with("    passes only turned")) << one.out;
    EXPECT_TRUE(lines[3].starts_with("      footprint fix: (model ... (rotate (xyz ")) << one.out;
    EXPECT_TRUE(lines[4].starts_with("[ 3/4] C-BROKEN")) << one.out;
    // Skips C-BROKEN's indented explanation lines; at least one is required, and the next row must
    // follow them.
    size_t k = 5;
    while (k < lines.size() && lines[k].starts_with("    ")) ++k;
    EXPECT_GT(k, 5u) << "the broken chip is not explained:\n" << one.out;
    ASSERT_LT(k, lines.size());
    EXPECT_TRUE(lines[k].starts_with("[ 4/4] D-NO-GLB")) << one.out;
    // A blank line comes after the last row, before the summary.
    EXPECT_EQ(lines[k + 1], "");

    for (const char* mpn : {"A-SOIC", "B-TURNED", "C-BROKEN"}) {
        std::ifstream f(c / mpn / "vexil-diagnosis.json");
        ASSERT_TRUE(f) << mpn;
        const auto j = nlohmann::ordered_json::parse(f);
        EXPECT_EQ(j["mpn"], mpn);
    }
    // Each chip gets a diagnosis file, including the passing A-SOIC, except D-NO-GLB, whose model
    // is missing.
    EXPECT_FALSE(fs::exists(c / "D-NO-GLB" / "vexil-diagnosis.json"));
}

TEST(Sweep, FailLevels) {
    struct Case {
        SweepCounts counts;
        bool warn, refuse, unmatched;
    };
    // A level fails on any chip at that verdict or worse: Warn trips on warn, refuse or unmatched,
    // Unmatched only on unmatched, and empty counts never fail.
    const Case cases[] = {
        {{}, false, false, false},
        {{.pass = 5}, false, false, false},
        {{.pass = 5, .warn = 1}, true, false, false},
        {{.pass = 5, .refuse = 1}, true, true, false},
        {{.unmatched = 1}, true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sweep_fails(c.counts, Verdict::Warn), c.warn);
        EXPECT_EQ(sweep_fails(c.counts, Verdict::Refuse), c.refuse);
        EXPECT_EQ(sweep_fails(c.counts, Verdict::Unmatched), c.unmatched);
    }
}

// Ctrl-C stops the program where it is: rows not yet printed never reach a
// matrix, and the reports written so far are whole.
TEST(Sweep, InterruptedSweepWritesNoMatrix) {
    TempDir cases;
    // 150 chips keep the sweep far from done when the signal arrives.
    for (int i = 0; i < 150; ++i) make_chip_dir(cases.path(), fmt::format("C{:03}", i));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to the pipe's write end, and the child closes its copy of the read
    // end.
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    std::string binary = testing::vexil_binary().string(), cmd = "sweep", dir = cases.path().string(),
                jobs = "--jobs", two = "2";
    char* argv[] = {binary.data(), cmd.data(), dir.data(), jobs.data(), two.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    char c;
    // Reads until the first newline, which is the first progress line, before sending SIGINT.
    while (::read(ends[0], &c, 1) == 1 && c != '\n') {
    }  // the first progress line: the sweep is under way
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ends[0]);
    // The child must die from SIGINT itself, not exit with a status.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_FALSE(fs::exists(cases.path() / "coverage-matrix.json"));
    EXPECT_FALSE(fs::exists(cases.path() / "coverage.html"));
    int reports = 0;
    for (const auto& e : fs::directory_iterator(cases.path())) {
        const fs::path report = e.path() / "vexil-report.json";
        if (!fs::exists(report)) continue;
        ++reports;
        std::ifstream in(report);
        // Parsing with exceptions off; a discarded result would mean a truncated or invalid
        // report.
        EXPECT_FALSE(nlohmann::json::parse(in, nullptr, false).is_discarded()) << report;
    }
    // At least one report but fewer than 150 shows the sweep stopped partway through.
    EXPECT_GE(reports, 1);
    EXPECT_LT(reports, 150);
}

}  // namespace
}  // namespace vexil
