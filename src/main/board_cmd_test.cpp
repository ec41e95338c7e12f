// `vexil board`: a board's references linted, each line, the report files
// and the exit status; real corpus parts placed at every quarter turn on
// both sides.
#include "main/board_cmd.h"

#include <sys/stat.h>

#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "step/step_fixture.h"
#include "testkit/helpers.h"
#include "testkit/synth_board.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// Builds one SMD footprint with two 0.5 by 1.4 pads centred 2.2 apart on the front copper and
// splices the given model clause in before the closing parenthesis; an empty clause gives a
// footprint with no model at all.
std::string two_pads(const std::string& model_clause) {
    return "(footprint \"P\" (layer \"F.Cu\") (attr smd)\n"
           "  (pad \"1\" smd rect (at -1.1 0) (size 0.5 1.4) (layers \"F.Cu\" \"F.Paste\"))\n"
           "  (pad \"2\" smd rect (at 1.1 0) (size 0.5 1.4) (layers \"F.Cu\" \"F.Paste\"))\n" +
           model_clause + ")\n";
}

// A bare model clause with no offset or rotation, indented to sit inside the footprint that
// two_pads builds.
std::string clause(const std::string& path) { return fmt::format("  (model \"{}\")\n", path); }

// Scans the report's records in order and returns the first whose "reference" equals `ref`, or a
// null json when none does.
nlohmann::json by_reference(const nlohmann::json& report, const std::string& ref) {
    for (const nlohmann::json& r : report["references"])
        if (r["reference"] == ref) return r;
    return {};
}

// Nine references, one for each way a model path can be written: a KiCad variable, ${KIPRJMOD}, a
// path relative to the board, one escaping the board's folder, no clause, a missing file, an
// unknown variable, and a relative path found only under --models.
TEST(BoardCommand, EachReferenceHasItsLineAndRecord) {
    TempDir tmp;
    const fs::path models = tmp.path() / "models", boards = tmp.path() / "board";
    // The models folder stands for the KiCad variables through --models, and "own" sits beside the
    // board for the ${KIPRJMOD} and relative clauses.
    fs::create_directories(models / "P.3dshapes");
    fs::create_directories(boards / "own");
    // One part written to three places: under the models folder for R1, R2 and R8, beside the
    // board for R3 and R4, and above the board's folder for R5, which must come out unmatched even
    // though its file exists.
    ASSERT_TRUE(write_step_boxes(models / "P.3dshapes" / "part.step", two_terminal_part()));
    ASSERT_TRUE(write_step_boxes(boards / "own" / "part.step", two_terminal_part()));
    ASSERT_TRUE(write_step_boxes(tmp.path() / "elsewhere.step", two_terminal_part()));

    // The clause names a .wrl but only part.step is on disk; R1, R2 and R8 are still expected to
    // pass, so a .wrl name is answered by the .step file of the same stem.
    const std::string kicad = two_pads(clause("${KICAD6_3DMODEL_DIR}/P.3dshapes/part.wrl"));
    // Each placement: footprint text, library id, reference, x, y, rotation in degrees, and
    // whether it is on the back; R1 and R2 share one footprint, turned and flipped differently.
    std::vector<BoardPlacement> parts = {
        {kicad, "Lib:P", "R1", 10, 10, 0, false},
        {kicad, "Lib:P", "R2", 20, 10, 90, true},
        {two_pads(clause("${KIPRJMOD}/own/part.step")), "Own:P", "R3", 30, 10, 180, false},
        {two_pads(clause("own/part.step")), "Own:P_rel", "R4", 40, 10, 270, true},
        {two_pads(clause("${KIPRJMOD}/../elsewhere.step")), "Own:P_out", "R5", 50, 10, 0, false},
        {two_pads(""), "Lib:NoModel", "H1", 60, 10, 0, false},
        {two_pads(clause("${KISYS3DMOD}/P.3dshapes/absent.wrl")), "Lib:Absent", "R6", 70, 10, 0, false},
        {two_pads(clause("${MY_MODELS}/part.step")), "Lib:Mine", "R7", 80, 10, 0, false},
        // Not beside the board: found in the models folder, as KiCad finds it.
        {two_pads(clause("P.3dshapes/part.wrl")), "Lib:P_searched", "R8", 90, 10, 0, false},
    };
    // The JUnit file is kept outside the output folder, so its path in the summary comes from
    // --junit.
    const fs::path board = boards / "demo.kicad_pcb", junit = tmp.path() / "board.xml";
    write_text(board, board_text(parts));

    // --no-cache keeps readings from earlier runs out, so every model is read afresh; --jobs 2
    // runs the linting in parallel.
    const testing::Ran r = testing::run_vexil(
        fmt::format("board '{}' --models '{}' --no-cache --jobs 2 --junit '{}'", board.string(), models.string(),
                    junit.string()),
        300);
    // Status 0 even with two unmatched and two model-less references, because without --fail-on
    // nothing fails the command.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Drops the elapsed time from the lines so the expected text is fixed, e.g. "(4 chips linted,
    // 1.23s)" becomes "(4 chips linted)".
    const std::string out = std::regex_replace(r.out, std::regex(", [0-9.]+s\\)"), ")");
    // With no --out the folder is the board's stem plus "-vexil" beside the board:
    // board/demo.kicad_pcb gives board/demo-vexil.
    const fs::path out_dir = boards / "demo-vexil";
    // Summary arithmetic: 9 footprints; 8 with a clause (all but H1); 5 found (R1, R2, R3, R4,
    // R8), all passing; R5 and R7 unmatched; H1 and R6 no model; 4 chips, since R1 and R2 share
    // one.
    for (const std::string& want : {
             std::string("R1       Lib:P "),
             std::string("R7       Lib:Mine                                 UNMATCHED -         conversion failed: "
                         "unknown variable MY_MODELS in model path ${MY_MODELS}/part.step\n"),
             std::string("H1       Lib:NoModel                              NO MODEL  -         no model clause\n"),
             std::string("R5       Own:P_out                                UNMATCHED -         conversion failed: model "
                         "path ${KIPRJMOD}/../elsewhere.step lies outside the board's folder and the models folders\n"),
             fmt::format("\n9 footprints, 8 with a model, 5 models found: PASS=5 WARN=0 REFUSE=0 UNMATCHED=2, 2 no "
                         "model (4 chips linted)\nreport: {0}/board-report.json | html: {0}/board.html\njunit: {1}\n",
                         out_dir.string(), junit.string()),
         }) {
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n---\n" << out;
    }

    // The report has a record for every reference, including the ones that were never linted.
    const nlohmann::json report = nlohmann::json::parse(testing::read_text(out_dir / "board-report.json"));
    ASSERT_EQ(report["references"].size(), 9u);
    // The two placements of one library footprint are one chip.
    EXPECT_EQ(by_reference(report, "R1")["chip"], "P");
    EXPECT_EQ(by_reference(report, "R2")["chip"], "P");
    // R2 is turned 90 degrees and on the back, yet it is expected to pass at orientation 0:
    // placement on the board is not reported as a turn of the model.
    EXPECT_EQ(by_reference(report, "R2")["side"], "back");
    for (const char* ref : {"R1", "R2", "R3", "R4", "R8"}) {
        SCOPED_TRACE(ref);
        EXPECT_EQ(by_reference(report, ref)["verdict"], "pass");
        EXPECT_EQ(by_reference(report, ref)["orientation"], 0);
    }
    // The model field holds the canonical path of the file that was read, not the clause's text.
    EXPECT_EQ(by_reference(report, "R3")["model"], fs::canonical(boards / "own" / "part.step").string());
    // The two outcomes differ: R6's file is absent, so it is no_model; R5's file exists but is
    // refused, so it is unmatched and not no_model.
    EXPECT_EQ(by_reference(report, "R6")["no_model"], true);
    EXPECT_EQ(by_reference(report, "R5")["no_model"], false);
    EXPECT_EQ(by_reference(report, "R5")["verdict"], "unmatched");
    // The chip directory takes its name from the library id after the colon: Lib:P gives
    // out_dir/P/P.glb.
    EXPECT_TRUE(fs::is_regular_file(out_dir / "P" / "P.glb"));
    EXPECT_TRUE(fs::is_regular_file(out_dir / "board.html"));
    const std::string xml = testing::read_text(junit);
    // One JUnit test per reference; the 4 failures are the 2 unmatched plus the 2 with no model.
    EXPECT_NE(xml.find("tests=\"9\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("failures=\"4\""), std::string::npos) << xml;

    // Without a model the reference is unmatched for --fail-on.
    const testing::Ran failing = testing::run_vexil(
        fmt::format("board '{}' --models '{}' --no-cache --fail-on unmatched", board.string(), models.string()), 300);
    // With --fail-on unmatched, the model-less references alone are enough to give status 3.
    EXPECT_EQ(failing.status, 3) << failing.out << failing.err;
}

// A FIFO with a board's name is reported as an error with status 1 and a cause, instead of being
// read.
TEST(BoardCommand, ABoardThatCannotBeReadIsAnError) {
    TempDir tmp;
    const fs::path fifo = tmp.path() / "pipe.kicad_pcb";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const testing::Ran r = testing::run_vexil(fmt::format("board '{}' --no-cache", fifo.string()), 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("reading " + fifo.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vexil

namespace vexil {
namespace {

// Real parts of the shared corpus, each placed at every quarter turn on both
// sides of a board, with two wrong clauses beside them.
TEST(BoardCommand, CorpusPartsPassWhereverTheySitAndWrongClausesAreFlagged) {
    // Without the shared corpus the test is skipped, not failed.
    const std::optional<fs::path> corpus = testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "no shared corpus";
    TempDir tmp;
    const fs::path models = tmp.path() / "models", board = tmp.path() / "corpus.kicad_pcb";
    std::vector<BoardPlacement> parts;
    // Reads a corpus footprint and copies its STEP file into the models folder at the path its
    // KICAD6 clause names, with .step in place of .wrl, so the clause resolves under --models.
    const auto library_text = [&](const std::string& name) {
        const std::string text = testing::read_text(*corpus / name / (name + ".kicad_mod"));
        // The model the clause names, from the corpus's STEP file.
        const std::smatch m = [&] {
            std::smatch found;
            // Captures the path between the variable and ".wrl", e.g.
            // "${KICAD6_3DMODEL_DIR}/A.3dshapes/B.wrl" gives "A.3dshapes/B" and so
            // models/A.3dshapes/B.step.
            std::regex_search(text, found, std::regex("\\$\\{KICAD6_3DMODEL_DIR\\}/([^\"]+)\\.wrl"));
            return found;
        }();
        const fs::path step = models / (m[1].str() + ".step");
        fs::create_directories(step.parent_path());
        // Overwriting is needed because SOT-23 and SOIC-8 are copied a second time below for the
        // altered clauses.
        fs::copy_file(*corpus / name / (name + ".step"), step, fs::copy_options::overwrite_existing);
        return text;
    };
    const std::vector<std::string> correct = {"SOIC-8_3.9x4.9mm_P1.27mm", "SOT-23", "TO-252-2", "DIP-8_W7.62mm",
                                              "LED_WS2812B_PLCC4_5.0x5.0mm_P3.2mm"};
    // Numbers the references: 5 parts times 2 sides times 4 angles gives U1 to U40, placed 20 mm
    // apart along x.
    int n = 0;
    for (const std::string& name : correct) {
        const std::string text = library_text(name);
        for (bool back : {false, true})
            for (double angle : {0.0, 90.0, 180.0, 270.0})
                parts.push_back({text, "Corpus:" + name, fmt::format("U{}", ++n), 20.0 * n, 30, angle, back});
    }
    const std::string sot = library_text("SOT-23"), soic = library_text("SOIC-8_3.9x4.9mm_P1.27mm");
    // Turns the model 90 degrees in its own clause, so it fits its pads only when turned back;
    // this is expected to be a warning with the single finding "turned".
    parts.push_back({std::regex_replace(sot, std::regex("\\(rotate \\(xyz 0 0 0\\)\\)"), "(rotate (xyz 0 0 90))"),
                     "Corpus:SOT-23", "Q_TURNED", 10, 10, 90, true});
    // Moves the model 1 mm along x in its clause, which is expected to fail with "misplaced" as
    // its first finding.
    parts.push_back({std::regex_replace(soic, std::regex("\\(offset \\(xyz 0 0 0\\)\\)"), "(offset (xyz 1 0 0))"),
                     "Corpus:SOIC-8_3.9x4.9mm_P1.27mm", "U_SHIFTED", 10, 20, 180, false});
    write_text(board, board_text(parts));

    const testing::Ran r = testing::run_vexil(
        fmt::format("board '{}' --models '{}' --no-cache --jobs 2 --explain", board.string(), models.string()), 600);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const nlohmann::json report =
        nlohmann::json::parse(testing::read_text(tmp.path() / "corpus-vexil" / "board-report.json"));
    // Every correct part must pass at orientation 0, whichever side and angle it is on.
    for (int i = 1; i <= n; ++i) {
        const nlohmann::json ref = by_reference(report, fmt::format("U{}", i));
        SCOPED_TRACE(ref.dump());
        EXPECT_EQ(ref["verdict"], "pass");
        EXPECT_EQ(ref["orientation"], 0);
    }
    // Five library footprints and the two wrong clauses: seven chips.
    EXPECT_EQ(report["counts"]["chips_linted"], 7);
    const nlohmann::json turned = by_reference(report, "Q_TURNED"), shifted = by_reference(report, "U_SHIFTED");
    // It fits only turned: on the board it shows turned.
    EXPECT_EQ(turned["verdict"], "warn") << turned.dump();
    EXPECT_NE(turned["orientation"], 0) << turned.dump();
    EXPECT_EQ(turned["findings"], nlohmann::json::array({"turned"})) << turned.dump();
    EXPECT_NE(shifted["verdict"], "pass") << shifted.dump();
    EXPECT_EQ(shifted["findings"][0], "misplaced") << shifted.dump();
    // Both have their picture on the page, the parts that pass have none.
    const std::string page = testing::read_text(tmp.path() / "corpus-vexil" / "board.html");
    // The altered clauses share a library id with a correct footprint but differ from it, so each
    // becomes its own chip named with "~2" after the name.
    EXPECT_NE(page.find("<figcaption>Q_TURNED — SOT-23~2</figcaption>"), std::string::npos) << page;
    EXPECT_NE(page.find("<figcaption>U_SHIFTED — SOIC-8_3.9x4.9mm_P1.27mm~2</figcaption>"), std::string::npos);
    // The trailing space keeps U10 to U19 from matching U1's caption.
    EXPECT_EQ(page.find("<figcaption>U1 "), std::string::npos);
}

}  // namespace
}  // namespace vexil

namespace vexil {
namespace {

// Hostile footprints on one board: each costs its own reference a clear
// line, and the good part beside them is still linted.
TEST(BoardCommand, HostileFootprintsCostOnlyThemselves) {
    // Footprints that are too big, escaping, absolute, badly named or too deeply nested sit beside
    // one good part; each must get its own line, and the good part must still pass.
    TempDir tmp;
    const fs::path models = tmp.path() / "models", board = tmp.path() / "hostile.kicad_pcb";
    fs::create_directories(models / "P.3dshapes");
    ASSERT_TRUE(write_step_boxes(models / "P.3dshapes" / "part.step", two_terminal_part()));
    const std::string model = clause("${KICAD6_3DMODEL_DIR}/P.3dshapes/part.step");
    // 100000 pads in rows of 400 on a 0.5 mm grid: pad i sits at ((i%400)*0.5, (i/400)*0.5), so
    // i=400 is at (0, 0.5), giving 250 rows; this part is expected to be refused.
    std::string huge = "(footprint \"Huge\" (layer \"F.Cu\")\n";
    for (int i = 0; i < 100000; ++i)
        huge += fmt::format("  (pad \"{}\" smd rect (at {} {}) (size 0.2 0.2) (layers \"F.Cu\"))\n", i + 1,
                            (i % 400) * 0.5, (i / 400) * 0.5);
    huge += model + ")\n";
    std::string text = board_text({
        {two_pads(model), "Lib:Good", "R1", 0, 0, 0, false},
        {huge, "Lib:Huge", "U1", 10, 0, 0, false},
        {two_pads(clause("${KICAD6_3DMODEL_DIR}/../../../etc/passwd")), "Lib:Escape", "U2", 20, 0, 0, false},
        {two_pads(clause("/etc/passwd")), "Lib:Absolute", "U3", 30, 0, 0, false},
        {two_pads(model), "Lib:Odd", "R\xff\xfe\x1b[2J", 40, 0, 0, false},
        // A name that would cut the chip's path short onto the good part's.
        {two_pads("  (model \"${KICAD6_3DMODEL_DIR}/P.3dshapes/part.step\" (offset (xyz 0.01 0 0)))\n"),
         std::string("Lib:Good\0/x", 11), "U5", 50, 0, 0, false},
    });
    // A footprint nested past any real one, just before the last good part.
    const std::string deep = "  (footprint \"Lib:Deep\" (layer \"F.Cu\") (fp_text reference \"U4\") " +
                             std::string(100000, '(') + std::string(100000, ')') + ")\n";
    // Puts the deep footprint before the board's last segment, after the footprints board_text
    // wrote, so it is the seventh record.
    text.insert(text.rfind("  (segment"), deep);
    write_text(board, text);

    const testing::Ran r = testing::run_vexil(
        fmt::format("board '{}' --models '{}' --no-cache --jobs 2 --fail-on refuse", board.string(), models.string()),
        300);
    // Status 3 comes from U1, which is refused under --fail-on refuse.
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    for (const std::string& want : {
             std::string("R1       Lib:Good                                 PASS      orient=0"),
             std::string("U1       Lib:Huge                                 REFUSE    orient="),
             std::string("U2       Lib:Escape                               UNMATCHED -         conversion failed: model "
                         "path ${KICAD6_3DMODEL_DIR}/../../../etc/passwd lies outside the board's folder and the "
                         "models folders\n"),
             std::string("U3       Lib:Absolute                             UNMATCHED -         conversion failed: model "
                         "path /etc/passwd lies outside the board's folder and the models folders\n"),
             // Control characters never reach the terminal, nor bytes that are not UTF-8.
             std::string("\xef\xbf\xbd\\x1b[2J  Lib:Odd                                  PASS      orient=0"),
             std::string("?        Lib:Deep                                 UNMATCHED -         footprint cannot be "
                         "read: the footprint at byte "),
         }) {
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n---\n" << r.out;
    }
    // Records follow the board's order: index 4 is Lib:Odd, index 5 is U5, and the unreadable deep
    // footprint still has a record.
    const nlohmann::json report = nlohmann::json::parse(testing::read_text(tmp.path() / "hostile-vexil" / "board-report.json"));
    EXPECT_EQ(report["references"].size(), 7u);
    // The NUL and the slash become underscores, so U5 gets its own folder and R1's Good folder
    // keeps its model.
    EXPECT_EQ(report["references"][5]["chip"], "Good__x");
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "hostile-vexil" / "Good" / "Good.glb"));
    // In the report each byte that is not UTF-8 gets its own replacement character and the control
    // character stays, while the terminal line shows it escaped as text.
    EXPECT_EQ(report["references"][4]["reference"], "R\xef\xbf\xbd\xef\xbf\xbd\x1b[2J");  // replaced, not lost
}

}  // namespace
}  // namespace vexil

namespace vexil {
namespace {

// What KiCad's variables stand for: --models over the environment, the
// environment over the installed library, and the board's own folder for
// ${KIPRJMOD} and for paths without a variable.
TEST(BoardCommand, ModelFoldersComeFromModelsThenTheEnvironment) {
    // A fake environment where only KICAD7_3DMODEL_DIR is set, so no real variables get in.
    const auto env = [](const char* name) -> const char* {
        return std::string_view(name) == "KICAD7_3DMODEL_DIR" ? "/env/seven" : nullptr;
    };
    const auto folder = [](const ModelFolders& f, std::string_view name) {
        for (const auto& [n, dir] : f.variables)
            if (n == name) return dir;
        return fs::path("<none>");
    };
    // With --models every KiCad model variable maps to it, even KICAD7, which the environment also
    // sets.
    const ModelFolders given = board_model_folders("/boards/b", "/lib/models", env);
    for (const char* v : {"KICAD6_3DMODEL_DIR", "KICAD7_3DMODEL_DIR", "KICAD8_3DMODEL_DIR", "KISYS3DMOD"})
        EXPECT_EQ(folder(given, v), fs::path("/lib/models")) << v;
    EXPECT_EQ(folder(given, "KIPRJMOD"), fs::path("/boards/b"));
    EXPECT_EQ(given.base, fs::path("/boards/b"));

    // With no --models the environment's value is used for the variable it sets.
    const ModelFolders from_env = board_model_folders("/boards/b", "", env);
    EXPECT_EQ(folder(from_env, "KICAD7_3DMODEL_DIR"), fs::path("/env/seven"));
    // Unset and not given: KiCad's installed library when there is one.
    const fs::path six = folder(from_env, "KICAD6_3DMODEL_DIR");
    // Either result is allowed, because it depends on whether the machine running the test has
    // KiCad's library installed.
    EXPECT_TRUE(six.empty() || six == "/usr/share/kicad/3dmodels") << six;
    EXPECT_EQ(folder(from_env, "HOME"), fs::path("<none>"));  // no other variable leads anywhere

    // Clears KICAD6 in a copy to stand for a machine with neither --models, the variable, nor an
    // installed library; resolving then fails, and the first message names both remedies.
    ModelFolders unset = from_env;
    for (auto& [n, dir] : unset.variables)
        if (n == "KICAD6_3DMODEL_DIR") dir.clear();
    const Result<fs::path> p = resolve_model_path("${KICAD6_3DMODEL_DIR}/A.3dshapes/a.wrl", unset);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().chain[0],
              "model path ${KICAD6_3DMODEL_DIR}/A.3dshapes/a.wrl uses KICAD6_3DMODEL_DIR, which is not set (give "
              "--models, or set KICAD6_3DMODEL_DIR in the environment)");
}

}  // namespace
}  // namespace vexil
