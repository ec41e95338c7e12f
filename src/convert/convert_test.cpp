// `vexil convert` end to end through the binary: generated STEP parts and
// real corpus parts come out as GLBs that `vexil run` passes; refusals and
// bad sources leave nothing behind.
#include "convert/convert.h"

#include <gtest/gtest.h>

#include "step/step_fixture.h"
#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::read_text;
using testing::run_vexil;
using testing::TempDir;
using testing::write_text;

// A SOT-23-like part: dark body, two metal contacts along -Y and one at +Y
// (model frame, Y up), and its footprint (KiCad frame, Y down).
const std::vector<FixtureBox> kSot = {
    {{-1.45, -0.65, 0.1}, {1.45, 0.65, 1.0}, {0.02, 0.02, 0.02}},
    {{-1.15, -1.35, 0.0}, {-0.75, -0.85, 0.15}, {0.7, 0.7, 0.7}},
    {{0.75, -1.35, 0.0}, {1.15, -0.85, 0.15}, {0.7, 0.7, 0.7}},
    {{-0.2, 0.85, 0.0}, {0.2, 1.35, 0.15}, {0.7, 0.7, 0.7}},
};
const char* kSotFootprint = R"((footprint "SOTX" (layer "F.Cu") (attr smd)
  (pad "1" smd rect (at -0.95 1.1) (size 0.6 0.7) (layers "F.Cu" "F.Paste" "F.Mask"))
  (pad "2" smd rect (at 0.95 1.1) (size 0.6 0.7) (layers "F.Cu" "F.Paste" "F.Mask"))
  (pad "3" smd rect (at 0 -1.1) (size 0.6 0.7) (layers "F.Cu" "F.Paste" "F.Mask"))
)
)";

fs::path make_sot_dir(const fs::path& parent) {
    const fs::path dir = parent / "SOTX";
    fs::create_directories(dir);
    EXPECT_TRUE(write_step_boxes(dir / "SOTX.step", kSot));
    write_text(dir / "SOTX.kicad_mod", kSotFootprint);
    return dir;
}

TEST(Convert, GeneratedPartPassesTheRun) {
    TempDir tmp;
    const fs::path dir = make_sot_dir(tmp.path());
    Ran c = run_vexil("convert '" + dir.string() + "'");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out.rfind("SOTX.glb: 48 triangles, 2 materials (", 0), 0u) << c.out;
    EXPECT_EQ(c.err, "");
    Ran r = run_vexil("run '" + dir.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("SOTX: Pass (3/3 inside-pass, det=3, orient=0,", 0), 0u) << r.out;
}

TEST(Convert, KeepsAnExistingGlbUnlessForced) {
    TempDir tmp;
    const fs::path dir = make_sot_dir(tmp.path());
    write_text(dir / "SOTX.glb", "old");
    Ran c = run_vexil("convert '" + dir.string() + "'");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "Error: " + (dir / "SOTX.glb").string() + " already exists (use --force to replace it)\n");
    EXPECT_EQ(read_text(dir / "SOTX.glb"), "old");

    // A link counts as existing too, and --force replaces the link itself,
    // never the file it points at.
    fs::remove(dir / "SOTX.glb");
    write_text(tmp.path() / "elsewhere.glb", "keep");
    fs::create_symlink(tmp.path() / "elsewhere.glb", dir / "SOTX.glb");
    EXPECT_EQ(run_vexil("convert '" + dir.string() + "'").status, 1);
    Ran forced = run_vexil("convert --force '" + dir.string() + "'");
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_FALSE(fs::is_symlink(dir / "SOTX.glb"));
    EXPECT_EQ(read_text(tmp.path() / "elsewhere.glb"), "keep");
    EXPECT_EQ(read_text(dir / "SOTX.glb").substr(0, 4), "glTF");
}

TEST(Convert, BadSourcesFailNamingTheFileAndWriteNothing) {
    const struct {
        const char* name;
        const char* step;  // nullptr: no STEP file at all
        const char* cause;
    } cases[] = {
        {"missing", nullptr, "No such file or directory (os error 2)"},
        {"empty", "", nullptr},
        {"garbage", "\x7f" "ELF\x02\x01\x01", nullptr},
        {"nosolid", "vertex", "the file has no solids"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path dir = tmp.path() / c.name;
        fs::create_directories(dir);
        const fs::path step = dir / (std::string(c.name) + ".step");
        if (c.step && std::string(c.step) == "vertex") {
            ASSERT_TRUE(write_step_without_solids(step));
        } else if (c.step) {
            write_text(step, c.step);
        }
        Ran r = run_vexil("convert '" + dir.string() + "'");
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err.rfind("Error: reading STEP " + step.string() + "\n", 0), 0u) << r.err;
        if (c.cause) {
            EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
        }
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir)) files += e.path().extension() != ".step";
        EXPECT_EQ(files, 0u) << c.name;
    }
    EXPECT_EQ(run_vexil("convert").status, 2);
}

// The GLB writer's output as the Khronos validator sees it: no issue at all,
// for a STEP part and for a VRML one. Skipped without node or the validator.
TEST(Convert, WrittenGlbsPassTheGltfValidator) {
    const fs::path validator = fs::path(VEXIL_SOURCE_DIR) / "web" / "validator";
    if (!fs::is_directory(validator / "node_modules" / "gltf-validator") ||
        testing::run_command("command -v node").status != 0)
        GTEST_SKIP() << "glTF validator not installed";
    TempDir tmp;
    const fs::path dir = make_sot_dir(tmp.path());
    ASSERT_EQ(run_vexil("convert '" + dir.string() + "'").status, 0);
    write_text(tmp.path() / "tiny.wrl", R"(#VRML V2.0 utf8
Shape { appearance Appearance { material DEF PIN Material { diffuseColor 0.8 0.8 0.7 } }
  geometry IndexedFaceSet { coordIndex [0 1 2 3 -1] coord Coordinate { point [0 0 0, 1 0 0, 1 1 0, 0 1 0] } } }
)");
    Result<MeshModel> wrl = read_model_file(tmp.path() / "tiny.wrl");
    ASSERT_TRUE(wrl);
    ASSERT_TRUE(write_model_glb(tmp.path() / "tiny.glb", *wrl, "tiny", false));
    for (const fs::path& glb : {dir / "SOTX.glb", tmp.path() / "tiny.glb"}) {
        Ran v = testing::run_command("node '" + (validator / "validate.mjs").string() + "' '" + glb.string() + "'");
        EXPECT_EQ(v.status, 0) << v.out << v.err;
        EXPECT_EQ(v.out, glb.string() + ": errors=0 warnings=0 infos=0 hints=0\n");
    }
}

// Real KiCad parts: the STEP beside the footprint, converted here, must lint
// as the corpus GLB does.
TEST(Convert, CorpusPartsPassFromTheirStep) {
    const auto corpus = testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "corpus not present";
    TempDir tmp;
    for (const char* mpn : {"SOIC-8_3.9x4.9mm_P1.27mm", "SOT-23"}) {
        const fs::path src = *corpus / mpn;
        if (!fs::exists(src / (std::string(mpn) + ".step"))) GTEST_SKIP() << mpn << " has no STEP";
        const fs::path dir = tmp.path() / mpn;
        fs::create_directories(dir);
        for (const char* ext : {".step", ".kicad_mod"})
            fs::copy_file(src / (std::string(mpn) + ext), dir / (std::string(mpn) + ext));
        Ran c = run_vexil("convert '" + dir.string() + "'");
        ASSERT_EQ(c.status, 0) << c.err;
        Ran r = run_vexil("run '" + dir.string() + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(std::string(mpn) + ": Pass (", 0), 0u) << r.out;
    }
}

}  // namespace
}  // namespace vexil
