#include "step/step.h"

#include <algorithm>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "convert/convert.h"
#include "step/step_fixture.h"
#include "testkit/helpers.h"

namespace vexil {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// A dark moulded body standing on two metal contacts: the shape of a
// two-terminal SMD part, 2 x 1.25 mm.
const std::vector<FixtureBox> kTwoTerminal = {
    {{-0.7, -0.6, 0.05}, {0.7, 0.6, 0.9}, {0.02, 0.02, 0.02}},
    {{-1.0, -0.6, 0.0}, {-0.7, 0.6, 0.3}, {0.7, 0.7, 0.7}},
    {{0.7, -0.6, 0.0}, {1.0, 0.6, 0.3}, {0.7, 0.7, 0.7}},
};

struct Bounds {
    std::array<float, 3> lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
};

Bounds bounds_of(const MeshModel& m) {
    Bounds b;
    for (const ColouredMesh& mesh : m.meshes) {
        for (size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
            for (int k = 0; k < 3; ++k) {
                b.lo[k] = std::min(b.lo[k], mesh.positions[i + k]);
                b.hi[k] = std::max(b.hi[k], mesh.positions[i + k]);
            }
        }
    }
    return b;
}

TEST(StepReader, KeepsOneMaterialPerColourAndTheFrameInMetres) {
    TempDir dir;
    const auto path = dir.path() / "part.step";
    ASSERT_TRUE(write_step_boxes(path, kTwoTerminal));
    Result<MeshModel> model = read_step_model(path);
    ASSERT_TRUE(model) << model.error().chain[0];
    ASSERT_EQ(model->meshes.size(), 2u);
    // Sorting by luminance: the body is the dark one.
    const ColouredMesh& body = model->meshes[0].material.rgba[0] < 0.1f ? model->meshes[0] : model->meshes[1];
    const ColouredMesh& metal = &body == &model->meshes[0] ? model->meshes[1] : model->meshes[0];
    EXPECT_NEAR(body.material.rgba[0], 0.02, 2e-3);
    EXPECT_NEAR(metal.material.rgba[1], 0.7, 2e-3);
    EXPECT_NE(body.material.name, metal.material.name);
    EXPECT_EQ(body.indices.size() / 3, 12u);   // a box: six faces, two triangles each
    EXPECT_EQ(metal.indices.size() / 3, 24u);  // two boxes
    const Bounds b = bounds_of(*model);
    EXPECT_NEAR(b.lo[0], -0.001, 1e-7);
    EXPECT_NEAR(b.hi[0], 0.001, 1e-7);
    EXPECT_NEAR(b.lo[2], 0.0, 1e-7);
    EXPECT_NEAR(b.hi[2], 0.0009, 1e-7);
}

// Conversions run on several threads at once (`vexil kicad --jobs`): every
// read must give what a read alone gives, and none may corrupt another's
// memory (the translator keeps process-wide state).
TEST(StepReader, ReadsOnManyThreadsAtOnceAgree) {
    TempDir dir;
    std::vector<FixtureBox> boxes;
    for (int i = 0; i < 16; ++i) {
        const double x = (i % 4) * 1.5, y = (i / 4) * 1.5;
        boxes.push_back({{x, y, 0.0}, {x + 1.0, y + 1.0, 0.2 + 0.05 * i}, {0.1 * (i % 7), 0.5, 0.5}});
    }
    const auto path = dir.path() / "grid.step";
    ASSERT_TRUE(write_step_boxes(path, boxes));
    Result<MeshModel> alone = read_step_model(path);
    ASSERT_TRUE(alone) << alone.error().chain[0];
    std::vector<std::vector<Result<MeshModel>>> got(4);
    std::vector<std::thread> threads;
    for (auto& results : got)
        threads.emplace_back([&results, &path] {
            for (int k = 0; k < 4; ++k) results.push_back(read_step_model(path));
        });
    for (std::thread& t : threads) t.join();
    for (const auto& results : got)
        for (const Result<MeshModel>& r : results) {
            ASSERT_TRUE(r) << r.error().chain[0];
            ASSERT_EQ(r->meshes.size(), alone->meshes.size());
            for (size_t m = 0; m < r->meshes.size(); ++m) {
                EXPECT_EQ(r->meshes[m].positions, alone->meshes[m].positions);
                EXPECT_EQ(r->meshes[m].indices, alone->meshes[m].indices);
            }
        }
}

TEST(StepReader, PlacesComponentsByTheirLocation) {
    TempDir dir;
    const auto path = dir.path() / "turned.step";
    // Turned a quarter left, then moved 5 mm along +X and 1 mm up.
    ASSERT_TRUE(write_step_boxes(path, kTwoTerminal, {90.0, {5.0, 0.0, 1.0}}));
    Result<MeshModel> model = read_step_model(path);
    ASSERT_TRUE(model) << model.error().chain[0];
    const Bounds b = bounds_of(*model);
    EXPECT_NEAR(b.lo[0], 0.0044, 1e-7);  // the 1.2 mm width now lies along X
    EXPECT_NEAR(b.hi[0], 0.0056, 1e-7);
    EXPECT_NEAR(b.lo[1], -0.001, 1e-7);
    EXPECT_NEAR(b.hi[1], 0.001, 1e-7);
    EXPECT_NEAR(b.lo[2], 0.001, 1e-7);
}

TEST(StepReader, TriangleWindingFacesOutwards) {
    TempDir dir;
    const auto path = dir.path() / "box.step";
    ASSERT_TRUE(write_step_boxes(path, {kTwoTerminal[0]}));
    Result<MeshModel> model = read_step_model(path);
    ASSERT_TRUE(model);
    // The signed volume of a closed surface wound outwards is positive.
    double volume = 0;
    const ColouredMesh& m = model->meshes.at(0);
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const float* a = &m.positions[3 * m.indices[t]];
        const float* b = &m.positions[3 * m.indices[t + 1]];
        const float* c = &m.positions[3 * m.indices[t + 2]];
        volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0;
    }
    EXPECT_NEAR(volume, 1.4e-3 * 1.2e-3 * 0.85e-3, 1e-12);
}

TEST(StepReader, BadInputsFailNamingTheFile) {
    TempDir dir;
    const auto no_solid = dir.path() / "vertex.step";
    ASSERT_TRUE(write_step_without_solids(no_solid));
    testing::write_text(dir.path() / "empty.step", "");
    testing::write_text(dir.path() / "garbage.step", std::string("\x01\x02ISO-10303-21;\n\xff\xfe#1=(((", 22));
    testing::write_text(dir.path() / "truncated.step",
                        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('x'),'2;1');\nENDSEC;\nDATA;\n#1=CARTESIAN_POINT(");
    const struct {
        const char* file;
        const char* cause;
    } cases[] = {
        {"vertex.step", "the file has no solids"},
        {"empty.step", nullptr},
        {"garbage.step", nullptr},
        {"truncated.step", nullptr},
        {"missing.step", "No such file or directory (os error 2)"},
        {".", "not a regular file (a directory)"},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / c.file;
        Result<MeshModel> model = read_step_model(path);
        ASSERT_FALSE(model) << c.file;
        EXPECT_EQ(model.error().chain[0], "reading STEP " + path.string()) << c.file;
        ASSERT_GE(model.error().chain.size(), 2u) << c.file;
        if (c.cause) {
            EXPECT_EQ(model.error().chain[1], c.cause) << c.file;
        }
    }
}

// A STEP file around one data entity, as the hostile files are written.
std::string step_text(const std::string& entity) {
    return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('x','',(''),(''),'','','');\n"
           "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n" +
           entity + "\nENDSEC;\nEND-ISO-10303-21;\n";
}

// Files a few kilobytes long that once overflowed the parser's stack, took
// seconds per list or minutes and gigabytes to triangulate. Each is read as
// `kicad` and `convert` read it, in a child under a deadline and (where the
// build allows) an address-space limit, so a regression fails this test
// instead of hanging it; each must end at the bound it passes, named.
TEST(StepBounds, HostileFilesEndAtTheBoundTheyPass) {
    TempDir dir;
    testing::write_text(dir.path() / "deep.step",
                        step_text("#1=CARTESIAN_POINT('',(" + std::string(2000, '(') + "0." + std::string(2002, ')') + ";"));
    std::string list = "#1=CARTESIAN_POINT('',(0.";
    for (int i = 0; i < 50'000; ++i) list += ",0.";
    testing::write_text(dir.path() / "long_list.step", step_text(list + "));"));
    std::string chain;
    for (int i = 0; i < 100; ++i)
        chain += fmt::format("#{}=NEXT_ASSEMBLY_USAGE_OCCURRENCE('','','',#{},#{},$);\n", 1000 + i, i, i + 1);
    testing::write_text(dir.path() / "assembly_100.step", step_text(chain));
    ASSERT_TRUE(write_step_sphere(dir.path() / "sphere_1km.step", 500'000.0));
    ASSERT_TRUE(write_step_cylinder(dir.path() / "cylinder_100m.step", 1.0, 100'000.0));
    ASSERT_TRUE(write_step_sphere(dir.path() / "sphere_2mm.step", 1.0));

    ChildLimits limits = model_read_limits();
    limits.time = 60s;
    limits.address_space_bytes = uint64_t{2} << 30;
    const struct {
        const char* file;
        const char* cause;  // nullptr: reads
    } cases[] = {
        {"deep.step", "parentheses nested deeper than 64 levels (line 8)"},
        {"long_list.step", "a list of more than 50000 elements (line 8)"},
        {"assembly_100.step", "assemblies nested deeper than 64 levels"},
        {"sphere_1km.step", "the shapes span 1000000 mm, more than the 1000 mm a part may measure"},
        {"cylinder_100m.step", "the shapes span 100000 mm, more than the 1000 mm a part may measure"},
        {"sphere_2mm.step", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = dir.path() / c.file;
        Result<MeshModel> model = read_model_isolated(testing::vexil_binary(), path, limits);
        if (!c.cause) {
            ASSERT_TRUE(model) << model.error().chain.back();
            EXPECT_GT(triangle_count(*model), 100u);
            continue;
        }
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error().chain, (std::vector<std::string>{"reading STEP " + path.string(), c.cause}));
    }
}

// The triangle bound stops a read once the solids triangulated so far pass
// it: the two-terminal part has 36 triangles.
TEST(StepBounds, TriangleBoundFailsTheReadNamingIt) {
    TempDir dir;
    const auto path = dir.path() / "part.step";
    ASSERT_TRUE(write_step_boxes(path, kTwoTerminal));
    Result<MeshModel> within = read_step_model(path, Tessellation{0.01, 15.0, 36});
    ASSERT_TRUE(within) << within.error().chain.back();
    EXPECT_EQ(triangle_count(*within), 36u);
    Result<MeshModel> beyond = read_step_model(path, Tessellation{0.01, 15.0, 35});
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().chain,
              (std::vector<std::string>{"reading STEP " + path.string(), "the triangles passed the bound of 35"}));
}

// The kernel is loaded from libvexil_step.so beside the program. A missing,
// unreadable or foreign module makes the read fail with the module named and
// the loader's reason, and the program that lacks it says so and exits 1.
TEST(StepModule, MissingOrForeignModuleFailsNamingIt) {
    TempDir dir;
    testing::write_text(dir.path() / "junk.so", "not a shared object");
    const auto step = dir.path() / "part.step";
    const struct {
        std::filesystem::path module;
        const char* reason;
    } cases[] = {
        {dir.path() / kStepModuleName, "cannot open shared object file: No such file or directory"},
        {dir.path() / "junk.so", "junk.so: file too short"},
        {"libm.so.6", "it has no entry point vexil_step_read_v2"},  // a real library, not ours
    };
    for (const auto& c : cases) {
        Result<MeshModel> model = read_step_model_with(c.module, step);
        ASSERT_FALSE(model) << c.module;
        ASSERT_EQ(model.error().chain.size(), 3u) << c.module;
        EXPECT_EQ(model.error().chain[0], "reading STEP " + step.string());
        EXPECT_EQ(model.error().chain[1], "loading the STEP module " + c.module.string());
        EXPECT_TRUE(model.error().chain[2].ends_with(c.reason)) << model.error().chain[2];
    }

    // The program copied away from its module: convert fails, run is untouched.
    const auto corpus = testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "corpus not present";
    std::filesystem::copy_file(testing::vexil_binary(), dir.path() / "vexil");
    std::filesystem::copy(*corpus / "SOT-23", dir.path() / "SOT-23");
    std::filesystem::remove(dir.path() / "SOT-23" / "SOT-23.glb");
    const std::string exe = (dir.path() / "vexil").string();
    const testing::Ran convert = testing::run_command(fmt::format("'{}' convert '{}/SOT-23'", exe, dir.path().string()));
    EXPECT_EQ(convert.status, 1);
    EXPECT_EQ(convert.out, "");
    EXPECT_TRUE(convert.err.starts_with(fmt::format("Error: reading STEP {0}/SOT-23/SOT-23.step\n\nCaused by:\n"
                                                    "    0: loading the STEP module {0}/{1}\n",
                                                    dir.path().string(), kStepModuleName)))
        << convert.err;
    std::filesystem::copy_file(*corpus / "SOT-23" / "SOT-23.glb", dir.path() / "SOT-23" / "SOT-23.glb");
    EXPECT_EQ(testing::run_command(fmt::format("'{}' run '{}/SOT-23'", exe, dir.path().string())).status, 0);
}

// Through the module the program ships with, a real part reads as convert
// turns it into a GLB: two colours, 752 triangles, in metres.
TEST(StepModule, ReadsACorpusPartThroughTheBuiltModule) {
    const auto corpus = testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "corpus not present";
    const auto module = testing::vexil_binary().parent_path() / kStepModuleName;
    Result<MeshModel> model = read_step_model_with(module, *corpus / "SOT-23" / "SOT-23.step");
    ASSERT_TRUE(model) << model.error().chain.back();
    EXPECT_EQ(model->meshes.size(), 2u);
    EXPECT_EQ(triangle_count(*model), 752u);
    const Bounds b = bounds_of(*model);
    EXPECT_LT(b.hi[0] - b.lo[0], 0.01f);  // a SOT-23 is a few millimetres across
    EXPECT_GT(b.hi[0] - b.lo[0], 0.001f);
}

}  // namespace
}  // namespace vexil
