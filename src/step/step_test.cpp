#include "step/step.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "step/step_fixture.h"
#include "testkit/helpers.h"

namespace vexil {
namespace {

using testing::TempDir;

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

}  // namespace
}  // namespace vexil
