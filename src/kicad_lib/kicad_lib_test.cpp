#include "kicad_lib/kicad_lib.h"

#include <cmath>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "step/step_fixture.h"
#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

TEST(ModelClause, ReadsTheFirstClauseInEitherForm) {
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
    for (const auto& c : cases) {
        const std::optional<ModelClause> m = first_model_clause(c.text);
        if (!c.path) {
            EXPECT_FALSE(m) << c.text;
            continue;
        }
        ASSERT_TRUE(m) << c.text;
        EXPECT_EQ(m->path, c.path);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(m->offset_mm[k], c.offset[k], 1e-12) << c.text;
            EXPECT_EQ(m->scale[k], c.scale[k]) << c.text;
            EXPECT_EQ(m->rotate_deg[k], c.rotate[k]) << c.text;
        }
    }
    EXPECT_FALSE(first_model_clause(std::string(100000, '(')));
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
    for (const auto& c : cases) {
        ModelClause m;
        m.offset_mm = c.offset;
        m.scale = c.scale;
        m.rotate_deg = c.rotate;
        MeshModel model;
        model.meshes.push_back(ColouredMesh{MeshMaterial{}, {float(c.point[0] * 1e-3), float(c.point[1] * 1e-3), float(c.point[2] * 1e-3)}, {0, 0, 0}});
        transform_model(model, model_placement(m));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(model.meshes[0].positions[k] * 1e3, c.expected[k], 1e-5) << k;
    }
}

TEST(ModelPath, ResolvesVariablesInsideTheModelsFolderOnly) {
    TempDir tmp;
    const fs::path models = tmp.path() / "models";
    write_text(models / "P.3dshapes" / "A.wrl", "#VRML V2.0 utf8\n");
    write_text(tmp.path() / "secret.step", "x");
    fs::create_symlink(tmp.path() / "secret.step", models / "P.3dshapes" / "link.step");
    const fs::path want = fs::weakly_canonical(models / "P.3dshapes" / "A.wrl");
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
    EXPECT_EQ(pick_model_file(d / "A.wrl"), d / "A.step");
    EXPECT_EQ(pick_model_file(d / "B.wrl"), d / "B.wrl");
    EXPECT_EQ(pick_model_file(d / "C.wrl"), d / "C.stp");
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
    ASSERT_TRUE(write_step_boxes(models / "P.3dshapes" / "SOTX.step", sot, {90.0, {0, 0, 0}}));
    write_text(models / "P.3dshapes" / "SOTX.wrl", "not read: the STEP is preferred");
    const std::string pads = R"(
  (pad "1" smd rect (at -0.95 1.1) (size 0.6 0.7) (layers "F.Cu"))
  (pad "2" smd rect (at 0.95 1.1) (size 0.6 0.7) (layers "F.Cu"))
  (pad "3" smd rect (at 0 -1.1) (size 0.6 0.7) (layers "F.Cu")))";
    const std::string turned = "(footprint \"B_TURNED\" (layer \"F.Cu\")" + pads +
                               "\n  (model \"${KICAD6_3DMODEL_DIR}/P.3dshapes/SOTX.wrl\" (offset (xyz 0 0 0)) "
                               "(scale (xyz 1 1 1)) (rotate (xyz 0 0 90))))\n";
    write_text(lib / "B_TURNED.kicad_mod", turned);
    write_text(lib / "A_NOMODEL.kicad_mod", "(footprint \"A_NOMODEL\"" + pads + ")\n");
    write_text(lib / "C_MISSING.kicad_mod", "(footprint \"C\"" + pads + " (model \"${KISYS3DMOD}/P.3dshapes/NONE.wrl\"))\n");
    write_text(lib / "D_OUTSIDE.kicad_mod", "(footprint \"D\"" + pads + " (model \"${KISYS3DMOD}/../x.step\"))\n");
    write_text(lib / "E_BROKEN.kicad_mod", "(footprint \"E\"" + pads + " (model \"P.3dshapes/BAD.step\"))\n");
    write_text(models / "P.3dshapes" / "BAD.step", "garbage");
    write_text(lib / "notes.txt", "ignored");

    const auto run = [&](const std::string& extra) {
        return testing::run_command("'" + testing::vexil_binary().string() + "' kicad '" + lib.string() +
                                    "' --models '" + models.string() + "' --out '" + out.string() + "' " + extra);
    };
    const auto untimed = [](const std::string& s) { return std::regex_replace(s, std::regex(" \\([0-9.]+s\\)\n"), "\n"); };
    testing::Ran first = run("--jobs 3");
    ASSERT_EQ(first.status, 0) << first.err;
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
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), turned);
    std::ifstream info(chip / "info.json");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(info), {}).find("\"mpn\": \"B_TURNED\""), std::string::npos);
    EXPECT_FALSE(fs::exists(out / "A_NOMODEL"));

    testing::Ran lint = testing::run_command("'" + testing::vexil_binary().string() + "' run '" + chip.string() + "'");
    EXPECT_EQ(lint.out.rfind("B_TURNED: Pass (3/3 inside-pass, det=3, orient=0,", 0), 0u) << lint.out;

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
    const nlohmann::json index = nlohmann::json::parse(index_file, nullptr, false);
    ASSERT_FALSE(index.is_discarded());
    TempDir tmp;
    const fs::path models = tmp.path() / "models", lib = tmp.path() / "Lib.pretty", out = tmp.path() / "cases";
    std::vector<std::string> placed;
    for (const nlohmann::json& chip : index.at("chips")) {
        if (chip.at("model_transform_identity").get<bool>() || !chip.value("step_copied", false)) continue;
        const std::string name = chip.at("name").get<std::string>();
        // The reference names the library's .wrl; the STEP beside it is the
        // one the corpus keeps.
        const std::string ref = chip.at("model_ref").get<std::string>();
        const fs::path rel = fs::path(ref.substr(ref.find('/') + 1)).replace_extension(".step");
        fs::create_directories((models / rel).parent_path());
        fs::copy_file(*corpus / name / (name + ".step"), models / rel);
        fs::create_directories(lib);
        fs::copy_file(*corpus / name / (name + ".kicad_mod"), lib / (name + ".kicad_mod"));
        placed.push_back(name);
    }
    if (placed.empty()) GTEST_SKIP() << "no corpus part carries a model placement";
    testing::Ran made = testing::run_command("'" + testing::vexil_binary().string() + "' kicad '" + lib.string() +
                                             "' --models '" + models.string() + "' --out '" + out.string() + "'");
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    for (const std::string& name : placed) {
        SCOPED_TRACE(name);
        testing::Ran lint =
            testing::run_command("'" + testing::vexil_binary().string() + "' run '" + (out / name).string() + "'");
        ASSERT_EQ(lint.status, 0) << lint.err;
        EXPECT_EQ(lint.out.rfind(name + ": Pass (", 0), 0u) << lint.out;
        EXPECT_NE(lint.out.find(" orient=0,"), std::string::npos) << lint.out;
    }
}

}  // namespace
}  // namespace vexil
