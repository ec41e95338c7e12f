/*
 * Tests the library side of `vexil kicad`: reading a footprint's model clause and refusing bad
 * values, placing a model as KiCad does, keeping model paths inside the models folder, preferring
 * a STEP beside a named .wrl, and checking chip directory names. Its end-to-end tests build a
 * library and models folder in a temporary directory and run the built binary as a child process.
 * They then compare the printed lines, exit status and what was left on disk. Durations printed in
 * the lines are stripped before comparing.
 */
#include "kicad_lib/kicad_lib.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "step/step_fixture.h"
#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;
using testing::wrl_strip;

TEST(ModelClause, ReadsTheFirstClauseInEitherForm) {
    // Each case is a footprint text and what its first clause should read as; a null path means no
    // clause is expected.
    const struct {
        const char* text;
        const char* path;  // nullptr: no clause
        std::array<double, 3> offset, scale, rotate;
    } cases[] = {
        {R"((footprint "A" (pad "1" smd rect (at 0 0) (size 1 1))
  (model "${KICAD6_3DMODEL_DIR}/P.3dshapes/A.wrl" (offset (xyz 0.475 -1 0)) (scale (xyz 1 1 1)) (rotate (xyz 0 0 90)))
  (model "second.wrl")))",
         "${KICAD6_3DMODEL_DIR}/P.3dshapes/A.wrl", {0.475, -1, 0}, {1, 1, 1}, {0, 0, 90}},
        {R"((module A (layer F.Cu) (model P.3dshapes/A.wrl (at (xyz 0.1 0 0.02)) (scale (xyz 2 2 2)) (rotate (xyz -90 0 0)))))",
         "P.3dshapes/A.wrl", {2.54, 0, 0.508}, {2, 2, 2}, {-90, 0, 0}},
        {R"((footprint "A" (model "a \"b\".step")))", "a \"b\".step", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
        {R"((footprint "A" (pad "1" smd rect (at 0 0) (size 1 1))))", nullptr, {}, {}, {}},
        {R"((footprint "A" (model "x.wrl" (offset (xyz 1 2)))))", "x.wrl", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
        {R"((footprint "A" (model "x.wrl")", nullptr, {}, {}, {}},  // unterminated
        {"", nullptr, {}, {}, {}},
    };
    // The cases cover several forms. The `module` case writes `at` in inches, so 0.1 and 0.02
    // become 2.54 and 0.508 mm. An xyz with only two values leaves the offset at zeros. A path
    // with escaped quotes reads back with plain quotes, and only the first of two clauses is
    // taken.
    for (const auto& c : cases) {
        // The lenient reader: unterminated, empty or clause-free text gives nothing rather than an
        // error.
        const std::optional<ModelClause> m = first_model_clause(c.text);
        if (!c.path) {
            EXPECT_FALSE(m) << c.text;
            continue;
        }
        ASSERT_TRUE(m) << c.text;
        EXPECT_EQ(m->path, c.path);
        for (int k = 0; k < 3; ++k) {
            // Offsets may come from an inch conversion, so they compare within 1e-12; scale and
            // rotate are taken as written and compare exactly.
            EXPECT_NEAR(m->offset_mm[k], c.offset[k], 1e-12) << c.text;
            EXPECT_EQ(m->scale[k], c.scale[k]) << c.text;
            EXPECT_EQ(m->rotate_deg[k], c.rotate[k]) << c.text;
        }
    }
    // 100000 unclosed parentheses must give nothing, not run out of stack.
    EXPECT_FALSE(first_model_clause(std::string(100000, '(')));
}

// A value that is not a finite number of sensible size is an error, not
// silently taken as 0 (NaN) or carried into an infinite placement (1e308).
TEST(ModelClause, RefusesValuesThatAreNotFiniteNumbersOfSensibleSize) {
    const struct {
        const char* clause;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"(offset (xyz nan 0 0))", "model clause: offset value nan is not finite"},
        {"(offset (xyz 0 0 1e308))", "model clause: offset value 1e308 is out of range (at most 1000000 in size)"},
        {"(scale (xyz 1 1e999 1))", "model clause: scale value 1e999 is not finite"},
        {"(scale (xyz 1e308 1 1))", "model clause: scale value 1e308 is out of range (at most 1000000 in size)"},
        {"(rotate (xyz 0 0 -inf))", "model clause: rotate value -inf is not finite"},
        {"(rotate (xyz NaN 0 0))", "model clause: rotate value NaN is not finite"},
        {"(at (xyz 1e7 0 0))", "model clause: at value 1e7 is out of range (at most 1000000 in size)"},
        {"(offset (xyz 1 two 3))", "model clause: offset value two is not a number"},
        {"(offset (xyz 1 (2) 3))", "model clause: offset value () is not a number"},
        {"(offset (xyz 1 2 3)) (rotate (xyz 0 0 1x))", "model clause: rotate value 1x is not a number"},
        {"(offset (xyz -1e6 0 0)) (scale (xyz 1e6 1e-300 0)) (rotate (xyz 720 0 -1e6))", nullptr},
    };
    // Each value is wrapped into a complete footprint with the model path x.wrl, so only the value
    // decides the outcome.
    for (const auto& c : cases) {
        const std::string text = std::string("(footprint \"A\" (model \"x.wrl\" ") + c.clause + "))";
        Result<std::optional<ModelClause>> m = read_model_clause(text);
        // The one accepted case sits on the limits. -1e6 and 1e6 pass, so the bound is inclusive,
        // and 1e-300, 0 and 720 count as finite and in range.
        if (!c.error) {
            ASSERT_TRUE(m && *m) << c.clause;
            // The boundary offset must come through unchanged, not clamped.
            EXPECT_EQ((*m)->offset_mm[0], -1e6);
            continue;
        }
        ASSERT_FALSE(m) << c.clause;
        // The error names the clause part and the value as written, such as "1e999", "-inf" or
        // "NaN"; a nested list shows as "()".
        EXPECT_EQ(m.error().chain[0], c.error);
        // The lenient reader turns each of these errors into no clause.
        EXPECT_FALSE(first_model_clause(text)) << c.clause;
    }
}

// Finite clause values can still carry a model's finite float positions out
// of single precision; the placed model is refused rather than written with
// infinite positions (an invalid GLB).
TEST(ModelPlacement, APlacementOutOfSinglePrecisionIsRefused) {
    // x is a vertex coordinate and scale is the uniform clause scale. 1e32 times 1e6 is 1e38,
    // still below the float maximum near 3.4e38, while 1e35 times 1e6 and -3e38 times 2 overflow.
    const struct {
        float x;
        double scale;
        bool ok;
    } cases[] = {{1e-3f, 1e6, true}, {1e32f, 1e6, true}, {1e35f, 1e6, false}, {-3e38f, 2, false}};
    for (const auto& c : cases) {
        MeshModel model;
        // One triangle with vertices (x, 0, 0), (0, 0, 0) and (0, x, 0), so the large value sits
        // in two positions.
        model.meshes.push_back(ColouredMesh{MeshMaterial{}, {c.x, 0, 0, 0, 0, 0, 0, c.x, 0}, {0, 1, 2}});
        ModelClause clause;
        clause.scale = {c.scale, c.scale, c.scale};
        // Offset and rotation keep their defaults, so only the scale moves the positions.
        const Status st = place_model(model, clause);
        EXPECT_EQ(bool(st), c.ok) << c.x;
        if (!st) {
            EXPECT_EQ(st.error().chain[0], "the model clause places the model out of range (a position is not finite)");
            // The encoder refuses such a model too, whoever hands it over.
            Result<std::string> glb = encode_model_glb(model, "X");
            ASSERT_FALSE(glb);
            EXPECT_EQ(glb.error().chain[0], "the model has a position that is not a finite number");
        }
    }
}

// Where the model point (1, 0, 0) mm lands, in mm: scale first, then X, Y, Z
// turns by the negated angles, then the offset.
TEST(ModelPlacement, ScalesTurnsThenMoves) {
    const struct {
        std::array<double, 3> offset, scale, rotate, point, expected;
    } cases[] = {
        {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}},
        {{0, 0, 0}, {1, 1, 1}, {0, 0, 90}, {1, 0, 0}, {0, -1, 0}},
        {{1, 2, 3}, {1, 1, 1}, {0, 0, 90}, {1, 0, 0}, {1, 1, 3}},
        {{0, 0, 0}, {2, 1, 1}, {0, 0, -90}, {1, 0, 0}, {0, 2, 0}},
        {{0, 0, 0}, {1, 1, 1}, {90, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{0, 0, 0}, {1, 1, 1}, {0, 90, 0}, {0, 0, 1}, {-1, 0, 0}},
        {{0, 0, 0}, {1, 1, 1}, {-90, 0, -90}, {0, 1, 0}, {0, 0, 1}},  // X first: (0,1,0) -> (0,0,1), kept by Z
        {{0, 0, 0}, {1, 1, 1}, {-90, 0, -90}, {0, 0, 1}, {1, 0, 0}},  // (0,0,1) -> (0,-1,0) -> (1,0,0)
    };
    // The cases trace the order of steps. A z rotate of 90 takes (1, 0, 0) to (0, -1, 0), which is
    // clockwise seen from above, and the offset (1, 2, 3) then gives (1, 1, 3). A scale of 2 in x
    // makes (2, 0, 0) before the turn of -90 lands it at (0, 2, 0).
    for (const auto& c : cases) {
        ModelClause m;
        m.offset_mm = c.offset;
        m.scale = c.scale;
        m.rotate_deg = c.rotate;
        MeshModel model;
        // Mesh positions are in metres, so the mm point is scaled by 1e-3 going in and by 1e3
        // coming out; the 1e-5 mm tolerance allows for float storage.
        model.meshes.push_back(ColouredMesh{MeshMaterial{}, {float(c.point[0] * 1e-3), float(c.point[1] * 1e-3), float(c.point[2] * 1e-3)}, {0, 0, 0}});
        // The one vertex is repeated three times in the index list, since only its position is
        // checked.
        transform_model(model, model_placement(m));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(model.meshes[0].positions[k] * 1e3, c.expected[k], 1e-5) << k;
    }
}

TEST(ModelPath, ResolvesVariablesInsideTheModelsFolderOnly) {
    TempDir tmp;
    const fs::path models = tmp.path() / "models";
    write_text(models / "P.3dshapes" / "A.wrl", "#VRML V2.0 utf8\n");
    write_text(tmp.path() / "secret.step", "x");
    // A link inside the models folder pointing to a file outside it. Resolution follows links, so
    // this path must be refused.
    fs::create_symlink(tmp.path() / "secret.step", models / "P.3dshapes" / "link.step");
    // The resolver returns the path with links followed, so the expected path is canonicalised the
    // same way.
    const fs::path want = fs::weakly_canonical(models / "P.3dshapes" / "A.wrl");
    // All four variables in both ${...} and $(...) forms, a .. that stays inside the folder, and a
    // bare relative path must lead to the same file.
    for (const char* ok : {"${KICAD6_3DMODEL_DIR}/P.3dshapes/A.wrl", "${KICAD7_3DMODEL_DIR}/P.3dshapes/A.wrl",
                           "${KICAD8_3DMODEL_DIR}/P.3dshapes/A.wrl", "${KISYS3DMOD}/P.3dshapes/A.wrl",
                           "$(KISYS3DMOD)/P.3dshapes/A.wrl", "$(KICAD6_3DMODEL_DIR)/P.3dshapes/../P.3dshapes/A.wrl",
                           "P.3dshapes/A.wrl"}) {
        Result<fs::path> p = resolve_model_path(ok, models);
        ASSERT_TRUE(p) << ok << ": " << p.error().chain[0];
        EXPECT_EQ(*p, want) << ok;
    }
    const struct {
        const char* ref;
        const char* error;
    } bad[] = {
        {"${KIPRJMOD}/A.wrl", "unknown variable KIPRJMOD in model path ${KIPRJMOD}/A.wrl"},
        {"${KISYS3DMOD/A.wrl", "unterminated variable in model path ${KISYS3DMOD/A.wrl"},
        {"${KISYS3DMOD}/../secret.step", "model path ${KISYS3DMOD}/../secret.step lies outside the models folder"},
        {"/etc/passwd", "model path /etc/passwd lies outside the models folder"},
        {"P.3dshapes/link.step", "model path P.3dshapes/link.step lies outside the models folder"},
    };
    // Containment is judged on the resolved path: a .. that climbs out, an absolute path and a
    // link out are all refused.
    for (const auto& b : bad) {
        Result<fs::path> p = resolve_model_path(b.ref, models);
        ASSERT_FALSE(p) << b.ref;
        EXPECT_EQ(p.error().chain[0], b.error);
    }
}

TEST(ModelPath, PrefersTheStepBesideTheWrl) {
    TempDir tmp;
    const fs::path d = tmp.path();
    write_text(d / "A.wrl", "");
    write_text(d / "A.step", "");
    write_text(d / "B.wrl", "");
    write_text(d / "C.stp", "");
    // A same-stem .step wins over the named .wrl. With no .step a .stp serves, and the named .wrl
    // need not exist, as C shows.
    EXPECT_EQ(pick_model_file(d / "A.wrl"), d / "A.step");
    EXPECT_EQ(pick_model_file(d / "B.wrl"), d / "B.wrl");
    EXPECT_EQ(pick_model_file(d / "C.wrl"), d / "C.stp");
    // Neither the named file nor a STEP twin exists, so nothing is picked.
    EXPECT_EQ(pick_model_file(d / "D.wrl"), std::nullopt);
}

// The command end to end: a small library with each kind of footprint.
TEST(KicadCmd, MakesChipDirectoriesInFootprintOrder) {
    TempDir tmp;
    const fs::path models = tmp.path() / "models", lib = tmp.path() / "Lib.pretty", out = tmp.path() / "cases";
    // The part's STEP is drawn turned a quarter anticlockwise (seen from
    // above); the footprint's rotate (z 90), which KiCad applies clockwise,
    // turns it back. The wrong sign would leave it half a turn out.
    const std::vector<FixtureBox> sot = {
        {{-1.45, -0.65, 0.1}, {1.45, 0.65, 1.0}, {0.02, 0.02, 0.02}},
        {{-1.15, -1.35, 0.0}, {-0.75, -0.85, 0.15}, {0.7, 0.7, 0.7}},
        {{0.75, -1.35, 0.0}, {1.15, -0.85, 0.15}, {0.7, 0.7, 0.7}},
        {{-0.2, 0.85, 0.0}, {0.2, 1.35, 0.15}, {0.7, 0.7, 0.7}},
    };
    fs::create_directories(models / "P.3dshapes");
    // The fixture writes the boxes turned the quarter turn described above, so only the clause's
    // rotate can bring them back.
    ASSERT_TRUE(write_step_boxes(models / "P.3dshapes" / "SOTX.step", sot, {90.0, {0, 0, 0}}));
    // This .wrl is not a model, so a successful conversion shows the STEP beside it was read
    // instead.
    write_text(models / "P.3dshapes" / "SOTX.wrl", "not read: the STEP is preferred");
    const std::string pads = R"(
  (pad "1" smd rect (at -0.95 1.1) (size 0.6 0.7) (layers "F.Cu"))
  (pad "2" smd rect (at 0.95 1.1) (size 0.6 0.7) (layers "F.Cu"))
  (pad "3" smd rect (at 0 -1.1) (size 0.6 0.7) (layers "F.Cu")))";
    const std::string turned = "(footprint \"B_TURNED\" (layer \"F.Cu\")" + pads +
                               "\n  (model \"${KICAD6_3DMODEL_DIR}/P.3dshapes/SOTX.wrl\" (offset (xyz 0 0 0)) "
                               "(scale (xyz 1 1 1)) (rotate (xyz 0 0 90))))\n";
    write_text(lib / "B_TURNED.kicad_mod", turned);
    // Each remaining footprint takes a different path: no clause, a missing model file, a path
    // escaping the models folder, and a STEP holding garbage.
    write_text(lib / "A_NOMODEL.kicad_mod", "(footprint \"A_NOMODEL\"" + pads + ")\n");
    write_text(lib / "C_MISSING.kicad_mod", "(footprint \"C\"" + pads + " (model \"${KISYS3DMOD}/P.3dshapes/NONE.wrl\"))\n");
    write_text(lib / "D_OUTSIDE.kicad_mod", "(footprint \"D\"" + pads + " (model \"${KISYS3DMOD}/../x.step\"))\n");
    write_text(lib / "E_BROKEN.kicad_mod", "(footprint \"E\"" + pads + " (model \"P.3dshapes/BAD.step\"))\n");
    write_text(models / "P.3dshapes" / "BAD.step", "garbage");
    // This file is not a .kicad_mod, so it is not among the five footprints counted.
    write_text(lib / "notes.txt", "ignored");

    // Every path is single-quoted for the shell. --no-cache makes each run read its models, so
    // results do not depend on earlier runs.
    const auto run = [&](const std::string& extra) {
        return testing::run_command("'" + testing::vexil_binary().string() + "' kicad '" + lib.string() +
                                    "' --models '" + models.string() + "' --out '" + out.string() + "' --no-cache " + extra);
    };
    // Strips per-line durations such as " (0.42s)" so the lines compare exactly.
    const auto untimed = [](const std::string& s) { return std::regex_replace(s, std::regex(" \\([0-9.]+s\\)\n"), "\n"); };
    // Three workers run, yet the lines must come out in file-name order.
    testing::Ran first = run("--jobs 3");
    ASSERT_EQ(first.status, 3) << first.err;  // finished, with conversions failed
    EXPECT_EQ(untimed(first.out),
              "A_NOMODEL: no model clause\n"
              "B_TURNED: converted (P.3dshapes/SOTX.step, 48 triangles)\n"
              "C_MISSING: model file not found (" + fs::weakly_canonical(models).string() + "/P.3dshapes/NONE.wrl)\n"
              "D_OUTSIDE: conversion failed: model path ${KISYS3DMOD}/../x.step lies outside the models folder\n"
              "E_BROKEN: conversion failed: BAD.step: the STEP translator rejected the file\n"
              "5 footprints: 1 converted, 1 no model clause, 1 model file not found, 2 conversion failed, 0 kept\n");
    EXPECT_EQ(first.err, "");
    const fs::path chip = out / "B_TURNED";
    std::ifstream copy(chip / "B_TURNED.kicad_mod");
    // The copy in the chip directory must match the library file byte for byte.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), turned);
    std::ifstream info(chip / "info.json");
    // The mpn in info.json is the footprint's name.
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(info), {}).find("\"mpn\": \"B_TURNED\""), std::string::npos);
    // A footprint without a model clause gets no chip directory.
    EXPECT_FALSE(fs::exists(out / "A_NOMODEL"));

    testing::Ran lint = testing::run_command("'" + testing::vexil_binary().string() + "' run '" + chip.string() + "'");
    // Linting the result with `vexil run` must pass with orient=0, which holds only if the z
    // rotate was applied with KiCad's sign.
    EXPECT_EQ(lint.out.rfind("B_TURNED: Pass (3/3 inside-pass, det=3, orient=0,", 0), 0u) << lint.out;

    // Without --force a second run keeps the finished directory and says so. With --force it
    // converts again, and zero jobs is refused with status 2.
    testing::Ran again = run("--jobs 1");
    EXPECT_NE(again.out.find("B_TURNED: kept the existing " + chip.string() + " (use --force to replace it)\n"),
              std::string::npos) << again.out;
    EXPECT_NE(run("--jobs 1 --force").out.find("B_TURNED: converted"), std::string::npos);
    EXPECT_EQ(run("--jobs 0").status, 2);
}

// Real KiCad parts whose footprint places its model with an offset or a turn:
// made into chip directories from their own footprint and STEP, they must
// pass unturned, which holds only when the placement is applied as KiCad
// applies it.
TEST(KicadCmd, CorpusPartsWithAPlacementPassUnturned) {
    const auto corpus = testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "corpus not present";
    std::ifstream index_file(*corpus / "index.json");
    // Parsed without exceptions: a malformed index shows as discarded and fails the assertion.
    const nlohmann::json index = nlohmann::json::parse(index_file, nullptr, false);
    ASSERT_FALSE(index.is_discarded());
    TempDir tmp;
    const fs::path models = tmp.path() / "models", lib = tmp.path() / "Lib.pretty", out = tmp.path() / "cases";
    std::vector<std::string> placed;
    for (const nlohmann::json& chip : index.at("chips")) {
        // Only chips whose footprint moves or turns its model, and whose STEP the corpus copied,
        // take part.
        if (chip.at("model_transform_identity").get<bool>() || !chip.value("step_copied", false)) continue;
        const std::string name = chip.at("name").get<std::string>();
        // The reference names the library's .wrl; the STEP beside it is the
        // one the corpus keeps.
        const std::string ref = chip.at("model_ref").get<std::string>();
        // Drops the text up to the first slash and swaps the extension, so
        // "${KICAD6_3DMODEL_DIR}/P.3dshapes/A.wrl" becomes "P.3dshapes/A.step", where
        // pick_model_file looks beside the named .wrl.
        const fs::path rel = fs::path(ref.substr(ref.find('/') + 1)).replace_extension(".step");
        fs::create_directories((models / rel).parent_path());
        fs::copy_file(*corpus / name / (name + ".step"), models / rel);
        fs::create_directories(lib);
        fs::copy_file(*corpus / name / (name + ".kicad_mod"), lib / (name + ".kicad_mod"));
        placed.push_back(name);
    }
    if (placed.empty()) GTEST_SKIP() << "no corpus part carries a model placement";
    testing::Ran made = testing::run_command("'" + testing::vexil_binary().string() + "' kicad '" + lib.string() +
                                             "' --models '" + models.string() + "' --out '" + out.string() + "' --no-cache");
    // Every chosen part must convert, so the command exits 0.
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    for (const std::string& name : placed) {
        SCOPED_TRACE(name);
        testing::Ran lint =
            testing::run_command("'" + testing::vexil_binary().string() + "' run '" + (out / name).string() + "'");
        ASSERT_EQ(lint.status, 0) << lint.err;
        EXPECT_EQ(lint.out.rfind(name + ": Pass (", 0), 0u) << lint.out;
        // orient=0 means the linted part needed no turn.
        EXPECT_NE(lint.out.find(" orient=0,"), std::string::npos) << lint.out;
    }
}

TEST(ChipName, OnlyANameInsideTheCasesFolderIsTaken) {
    const struct {
        std::string name;
        const char* error;  // nullptr: taken
    } cases[] = {
        {"SOIC-8_3.9x4.9mm_P1.27mm", nullptr},
        {".hidden", nullptr},
        {"...", nullptr},
        {"", "refusing the chip directory name \"\": it is empty"},
        {".", "refusing the chip directory name \".\": it names the output folder itself"},
        {"..", "refusing the chip directory name \"..\": it names the output folder's parent"},
        {"a/b", "refusing the chip directory name \"a/b\": it holds a path separator"},
        {"/", "refusing the chip directory name \"/\": it holds a path separator"},
        {"bad\xff", "refusing a chip directory name that is not valid UTF-8"},
    };
    // ".hidden" and "..." are plain names; only "." and ".." exactly, the empty name, any
    // separator and bytes that are not UTF-8 are refused.
    for (const auto& c : cases) {
        const Status st = check_chip_name(c.name);
        EXPECT_EQ(bool(st), c.error == nullptr) << c.name;
        if (!st && c.error) {
            EXPECT_EQ(st.error().chain[0], c.error);
        }
    }
}

// A VRML triangle strip of `n` triangles.
std::string footprint_with(const std::string& model, const std::string& placement = "") {
    // Builds a footprint named X with one pad and a model clause naming `model`; `placement`, such
    // as a scale or offset, is put inside that clause.
    return "(footprint \"X\" (pad \"1\" smd rect (at 0 0) (size 1 1) (layers \"F.Cu\"))\n  (model \"" + model +
           "\" " + placement + "))\n";
}

// Lists the names in a directory, sorted so comparisons do not depend on iteration order.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A hostile library under --force: file names whose stems are "." and "..",
// a chip directory that is a link out of --out, non-finite placements and
// models, a model that shares nodes twelve levels deep. Each is its own
// failure line; the batch goes on, prints its summary and exits 3; nothing is
// written outside the chip directories, through the link, or half-made.
TEST(KicadCmd, AHostileLibraryWritesNothingOutsideItsPlace) {
    TempDir tmp;
    const fs::path models = tmp.path() / "models", lib = tmp.path() / "lib", out = tmp.path() / "out";
    // A folder outside --out that a chip directory link points into; its contents must stay as
    // they are.
    const fs::path victim = tmp.path() / "victim";
    // A two-triangle model for the footprints whose trouble lies elsewhere.
    write_text(models / "M.wrl", wrl_strip(2));
    std::string shared = "#VRML V2.0 utf8\nDEF L0 Shape {}\n";
    // Each level is a Group using the level below ten times, so L12 stands for 10^12 shapes while
    // the file stays small; the reader must stop at its node limit instead of expanding it.
    for (int level = 1; level <= 12; ++level) {
        shared += fmt::format("DEF L{} Group {{ children [", level);
        for (int k = 0; k < 10; ++k) shared += fmt::format(" USE L{}", level - 1);
        shared += " ] }\n";
    }
    write_text(models / "SHARED.wrl", shared + "Group { children [ USE L12 ] }\n");
    // A point of 1e308 fails once placed. BIG's 1e36 fits a float until the clause scales it by
    // 1e6, and WORD puts a word where a number belongs.
    write_text(models / "FAR.wrl", wrl_strip(2, "1e308 0 0"));
    write_text(models / "BIG.wrl", wrl_strip(2, "1e36 0 0"));
    write_text(models / "WORD.wrl", wrl_strip(2, "0 word 0"));
    // The stems of "...kicad_mod" and "..kicad_mod" are ".." and ".", the two names
    // check_chip_name refuses.
    write_text(lib / "...kicad_mod", footprint_with("M.wrl"));
    write_text(lib / "..kicad_mod", footprint_with("M.wrl"));
    write_text(lib / "FAR.kicad_mod", footprint_with("FAR.wrl"));
    write_text(lib / "HUGE_SCALE.kicad_mod", footprint_with("M.wrl", "(scale (xyz 1e308 1 1))"));
    write_text(lib / "LINKED.kicad_mod", footprint_with("M.wrl"));
    write_text(lib / "NAN_OFFSET.kicad_mod", footprint_with("M.wrl", "(offset (xyz nan 0 0))"));
    write_text(lib / "OVERFLOW.kicad_mod", footprint_with("BIG.wrl", "(scale (xyz 1e6 1e6 1e6))"));
    write_text(lib / "SHARED.kicad_mod", footprint_with("SHARED.wrl"));
    write_text(lib / "WORD.kicad_mod", footprint_with("WORD.wrl"));
    write_text(victim / "info.json", "theirs");
    fs::create_directories(out);
    // out/LINKED is a link to the victim folder; under --force it must be replaced by a real
    // directory, not written through.
    fs::create_symlink(victim, out / "LINKED");
    // An existing SHARED directory whose new conversion will fail, so it can be checked as left
    // alone.
    write_text(out / "SHARED" / "notes.txt", "kept while the new one fails");

    const testing::Ran r = testing::run_vexil("kicad '" + lib.string() + "' --models '" + models.string() + "' --out '" +
                                                  out.string() + "' --force --jobs 2 --no-cache",
                                              120);
    EXPECT_EQ(r.status, 3) << r.err;
    // Lines come in file-name order: "...kicad_mod" sorts before "..kicad_mod", so ".." prints
    // before ".".
    EXPECT_EQ(std::regex_replace(r.out, std::regex(" \\([0-9.]+s\\)\n"), "\n"),
              "..: conversion failed: refusing the chip directory name \"..\": it names the output folder's parent\n"
              ".: conversion failed: refusing the chip directory name \".\": it names the output folder itself\n"
              "FAR: conversion failed: FAR.wrl: point 1e+308 0 0 is out of range once placed\n"
              "HUGE_SCALE: conversion failed: model clause: scale value 1e308 is out of range (at most 1000000 in size)\n"
              "LINKED: converted (M.wrl, 2 triangles)\n"
              "NAN_OFFSET: conversion failed: model clause: offset value nan is not finite\n"
              "OVERFLOW: conversion failed: BIG.wrl: the model clause places the model out of range (a position is not "
              "finite)\n"
              "SHARED: conversion failed: SHARED.wrl: the model expands to more than 1048576 nodes\n"
              "WORD: conversion failed: WORD.wrl: line 2: word in a list of numbers\n"
              "9 footprints: 1 converted, 0 no model clause, 0 model file not found, 8 conversion failed, 0 kept\n");
    EXPECT_EQ(r.err, "");
    // Nothing new appears beside the test's own folders, so no write escaped through a name or the
    // link.
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"lib", "models", "out", "victim"}));
    // Only the converted LINKED and the untouched SHARED remain; failed footprints and temporary
    // directories leave nothing behind.
    EXPECT_EQ(entries(out), (std::vector<std::string>{"LINKED", "SHARED"}));
    EXPECT_EQ(entries(victim), (std::vector<std::string>{"info.json"}));
    EXPECT_EQ(testing::read_text(victim / "info.json"), "theirs");
    EXPECT_FALSE(fs::is_symlink(out / "LINKED"));
    EXPECT_EQ(entries(out / "LINKED"), (std::vector<std::string>{"LINKED.glb", "LINKED.kicad_mod", "info.json"}));
    // The failed SHARED conversion keeps the earlier directory, holding only its notes.
    EXPECT_EQ(entries(out / "SHARED"), (std::vector<std::string>{"notes.txt"}));
}

// A write that fails halfway (here the file-size limit, as a full disk would)
// leaves no chip directory holding only the footprint copy, which the next
// run would keep as finished; the line keeps the OS's reason.
TEST(KicadCmd, AFailedWriteLeavesNoHalfMadeChipDirectory) {
    TempDir tmp;
    const fs::path models = tmp.path() / "models", lib = tmp.path() / "lib", out = tmp.path() / "out";
    // 400 triangles make a GLB larger than the file-size limit set below allows, so the write
    // fails partway.
    write_text(models / "STRIP.wrl", wrl_strip(400));
    write_text(lib / "A.kicad_mod", footprint_with("STRIP.wrl"));
    // A temporary directory of the kind make_case builds under, as a killed run would leave it;
    // the next run must clear it.
    write_text(out / ".A.tmp-999999999-abcdef" / "A.kicad_mod", "left by a killed run");
    const std::string args =
        "kicad '" + lib.string() + "' --models '" + models.string() + "' --out '" + out.string() + "' --no-cache";
    // ulimit -f caps file size for the child, so the write fails with "File too large" (error 27);
    // timeout bounds the run.
    const testing::Ran limited = testing::run_command("ulimit -f 8; timeout 120 '" + testing::vexil_binary().string() +
                                                      "' " + args);
    EXPECT_EQ(limited.status, 3) << limited.err;
    EXPECT_EQ(limited.out.substr(0, limited.out.find('\n')),
              "A: conversion failed: writing " + (out / "A" / "A.glb").string() + ": File too large (os error 27)");
    // Both the failed chip directory and the killed run's leftover are gone.
    EXPECT_EQ(entries(out), std::vector<std::string>{});  // the killed run's leftover too

    // Without the limit the same command converts, so the failure left nothing a later run would
    // take as finished.
    const testing::Ran again = testing::run_vexil(args, 120);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.rfind("A: converted (STRIP.wrl, 400 triangles)\n", 0), 0u) << again.out;
    EXPECT_EQ(entries(out / "A"), (std::vector<std::string>{"A.glb", "A.kicad_mod", "info.json"}));
    // A third run keeps the now finished directory.
    const testing::Ran kept = testing::run_vexil(args, 120);
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.out.rfind("A: kept the existing", 0), 0u) << kept.out;
}

}  // namespace
}  // namespace vexil
