// `vexil kicad` over a batch whose middle model breaks or exhausts the
// reader: the models are read in children of the program, so the footprints
// before and after it are converted, its own line says why it failed, and
// the summary is printed.
#include <functional>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "step/step_fixture.h"
#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

std::string footprint(const std::string& name, const std::string& model) {
    return fmt::format(
        "(footprint \"{}\" (layer \"F.Cu\") (attr smd)\n"
        "  (pad \"1\" smd rect (at -1.1 0) (size 0.5 1.4) (layers \"F.Cu\"))\n"
        "  (pad \"2\" smd rect (at 1.1 0) (size 0.5 1.4) (layers \"F.Cu\"))\n"
        "  (model \"${{KICAD8_3DMODEL_DIR}}/P.3dshapes/{}\"))\n",
        name, model);
}

// What each hostile middle model is and the reason its line gives.
struct Middle {
    const char* model;
    std::function<void(const fs::path&)> make;
    std::string reason;
};

TEST(KicadIsolation, ABrokenMiddleModelFailsItsOwnLineOnly) {
    const Middle middles[] = {
        // 200,000 nested parentheses once overflowed the parser's stack.
        {"deep.step",
         [](const fs::path& p) {
             write_text(p, "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=CARTESIAN_POINT(''," + std::string(200'000, '(') +
                               std::string(200'000, ')') + ");\nENDSEC;\nEND-ISO-10303-21;\n");
         },
         "deep.step: parentheses nested deeper than 64 levels (line 5)"},
        // A 1 km sphere once took minutes and gigabytes to triangulate.
        {"sphere.step", [](const fs::path& p) { ASSERT_TRUE(write_step_sphere(p, 500'000.0)); },
         "sphere.step: the shapes span 1000000 mm, more than the 1000 mm a part may measure"},
    };
    for (const Middle& m : middles) {
        SCOPED_TRACE(m.model);
        TempDir tmp;
        const fs::path models = tmp.path() / "models", lib = tmp.path() / "Lib.pretty", out = tmp.path() / "cases";
        fs::create_directories(models / "P.3dshapes");
        ASSERT_TRUE(write_step_boxes(models / "P.3dshapes" / "part.step", two_terminal_part()));
        m.make(models / "P.3dshapes" / m.model);
        write_text(lib / "A_FIRST.kicad_mod", footprint("A_FIRST", "part.wrl"));
        write_text(lib / "B_HOSTILE.kicad_mod", footprint("B_HOSTILE", m.model));
        write_text(lib / "C_LAST.kicad_mod", footprint("C_LAST", "part.step"));

        const testing::Ran made = testing::run_vexil(
            fmt::format("kicad '{}' --models '{}' --out '{}' --jobs 2 --no-cache", lib.string(), models.string(), out.string()), 300);
        EXPECT_NE(made.status, 124) << "timed out";
        EXPECT_EQ(std::regex_replace(made.out, std::regex(" \\([0-9.]+s\\)\n"), "\n"),
                  "A_FIRST: converted (P.3dshapes/part.step, 36 triangles)\n"
                  "B_HOSTILE: conversion failed: " + m.reason + "\n"
                  "C_LAST: converted (P.3dshapes/part.step, 36 triangles)\n"
                  "3 footprints: 2 converted, 0 no model clause, 0 model file not found, 1 conversion failed, 0 kept\n");
        EXPECT_TRUE(fs::is_regular_file(out / "A_FIRST" / "A_FIRST.glb"));
        EXPECT_TRUE(fs::is_regular_file(out / "C_LAST" / "C_LAST.glb"));
        EXPECT_FALSE(fs::exists(out / "B_HOSTILE" / "B_HOSTILE.glb"));
    }
}

}  // namespace
}  // namespace vexil
