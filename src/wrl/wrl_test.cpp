#include "wrl/wrl.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testkit/helpers.h"
#include "util/file.h"

namespace vexil {
namespace {

// Two shapes sharing one DEF'd material, a second material, a quad and a
// triangle, one shape moved by a Transform: KiCad's layout in miniature.
const char* kTiny = R"(#VRML V2.0 utf8
# comment
Shape { appearance Appearance { material DEF PIN-01 Material {
    diffuseColor 0.824 0.82 0.781 transparency 0.0 shininess 0.07 } }
  geometry IndexedFaceSet { creaseAngle 0.5 coordIndex [0,1,2,3,-1]
    coord Coordinate { point [0 0 0, 1 0 0, 1 1 0, 0 1 0] } } }
Transform { translation 0 0 1 children [
  Shape { appearance Appearance { material USE PIN-01 }
    geometry IndexedFaceSet { coordIndex [0 1 2] coord Coordinate { point [0 0 0 1 0 0 0 1 0] } } }
] }
Shape { appearance Appearance { material DEF IC-BODY Material { diffuseColor 0.1 0.1 0.1 } }
  geometry IndexedFaceSet { coordIndex [0,1,2,-1] coord Coordinate { point [0 0 0, 2 0 0, 0 2 0] } } }
)";

TEST(Wrl, ReadsShapesMaterialsAndTransformsInKicadUnits) {
    Result<MeshModel> m = parse_wrl(kTiny);
    ASSERT_TRUE(m) << m.error().chain[0];
    ASSERT_EQ(m->meshes.size(), 2u);
    const ColouredMesh& pin = m->meshes[0];
    EXPECT_EQ(pin.material.name, "PIN-01");
    EXPECT_FLOAT_EQ(pin.material.rgba[0], 0.824f);
    EXPECT_EQ(pin.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6}));  // quad as a fan, then the moved triangle
    EXPECT_FLOAT_EQ(pin.positions[3], 0.00254f);
    EXPECT_FLOAT_EQ(pin.positions[4 * 3 + 2], 0.00254f);  // translation 0 0 1
    EXPECT_EQ(m->meshes[1].material.name, "IC-BODY");
    EXPECT_FLOAT_EQ(m->meshes[1].positions[3], 2 * 0.00254f);
}

TEST(Wrl, BadInputsAreErrors) {
    const std::string head = "#VRML V2.0 utf8\n";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "not a VRML 2.0 file (no \"#VRML V2.0 utf8\" header)"},
        {head + "Shape { geometry IndexedFaceSet { coordIndex [0 1 5] coord Coordinate { point [0 0 0 1 0 0 0 1 0] } } }",
         "coordinate index 5 out of range (3 points)"},
        {head + "Shape { geometry IndexedFaceSet { coordIndex [0 -2 1] coord Coordinate { point [0 0 0 1 0 0 0 1 0] } } }",
         "coordinate index -2 out of range (3 points)"},
        {head + "Shape { geometry IndexedFaceSet { coordIndex [0 1 2] coord Coordinate { point [0 0 0 1 0 0] } } }",
         "coordinate index 2 out of range (2 points)"},
        {head + "Shape { appearance Appearance { material USE NOPE } }", "line 2: USE of undefined name NOPE"},
        {head + "Shape { geometry IndexedFaceSet { coordIndex [0 1 2", "line 2: unterminated list"},
        {head + "Shape {\n\n", "line 2: unterminated node"},
        {head + "Group { children [] }", "the model has no faces"},
        {head + std::string(5000, '['), "line 2: expected a node type"},
    };
    for (const auto& c : cases) {
        Result<MeshModel> m = parse_wrl(c.text);
        ASSERT_FALSE(m) << c.text.substr(0, 80);
        EXPECT_EQ(m.error().chain[0], c.error) << c.text.substr(0, 80);
    }
    std::string deep = head;
    for (int i = 0; i < 100; ++i) deep += "Transform { children [ ";
    EXPECT_EQ(parse_wrl(deep).error().chain[0], "line 2: nodes nest too deep");
}

TEST(Wrl, FileErrorsNameTheFile) {
    testing::TempDir tmp;
    const auto path = tmp.path() / "none.wrl";
    Result<MeshModel> m = read_wrl_model(path);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().chain[0], "reading VRML " + path.string());
}

// `levels` DEF'd Groups, each holding `fanout` USEs of the one below, over
// `base` (DEF'd as L0): a few hundred bytes that expand to fanout^levels
// copies of the base.
std::string shared_levels(const std::string& base, int levels, int fanout) {
    std::string text = "#VRML V2.0 utf8\nDEF L0 " + base + "\n";
    for (int level = 1; level <= levels; ++level) {
        text += fmt::format("DEF L{} Group {{ children [", level);
        for (int k = 0; k < fanout; ++k) text += fmt::format(" USE L{}", level - 1);
        text += " ] }\n";
    }
    return text + fmt::format("Group {{ children [ USE L{} ] }}\n", levels);
}

std::string shape_of_points(int points, int triangles) {
    std::string p, idx;
    for (int i = 0; i < points; ++i) p += fmt::format("{} {} 0,", i % 10, i / 10);
    for (int t = 0; t < triangles; ++t) idx += "0 1 2 -1 ";
    return "Shape { geometry IndexedFaceSet { coordIndex [" + idx + "] coord Coordinate { point [" + p + "] } } }";
}

// Node sharing multiplies what the walk writes; the reader counts the
// expansion on the shared graph first and refuses a model over the limits
// before making any of it, so each of these ends at once.
TEST(Wrl, SharedNodesAreBoundedBeforeTheyExpand) {
    std::string chain = "#VRML V2.0 utf8\nDEF L0 " + shape_of_points(3, 1) + "\n";
    for (int level = 1; level <= 100; ++level) chain += fmt::format("DEF L{} Group {{ children [ USE L{} ] }}\n", level, level - 1);
    const struct {
        std::string name, text, error;
    } cases[] = {
        {"1,000 points, 9 levels of 10", shared_levels(shape_of_points(1000, 1), 9, 10),
         "the model expands to more than 1048576 nodes"},
        {"1,000 points, 4 levels of 10", shared_levels(shape_of_points(1000, 1), 4, 10),
         "the model expands to more than 8388608 points"},
        {"empty shape, 12 levels of 10", shared_levels("Shape {}", 12, 10),
         "the model expands to more than 1048576 nodes"},
        {"empty group, 40 levels of 3", shared_levels("Group { children [] }", 40, 3),
         "the model expands to more than 1048576 nodes"},
        {"3 points and 1,000 triangles, 5 levels of 10", shared_levels(shape_of_points(3, 1000), 5, 10),
         "the model expands to more than 8388608 triangles"},
        {"a chain 100 deep", chain, "nodes nest too deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.text.size(), 12000u);
        Result<MeshModel> m = parse_wrl(c.text);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().chain[0], c.error);
    }

    // Sharing within the limits is expanded as written: 2^3 copies of one
    // triangle, each moved by its own Transform.
    Result<MeshModel> m = parse_wrl(
        "#VRML V2.0 utf8\nDEF A " + shape_of_points(3, 1) +
        "\nDEF B Transform { translation 10 0 0 children [ USE A ] }\n"
        "DEF C Group { children [ USE A USE B ] }\nDEF D Transform { translation 0 10 0 children [ USE C ] }\n"
        "Group { children [ USE C USE D ] }\n");
    ASSERT_TRUE(m) << m.error().chain[0];
    EXPECT_EQ(triangle_count(*m), 1u + 1 + 2 + 2 + 4);  // A, B, C (A, B), D (A, B), the last group (C, D)
    ASSERT_EQ(m->meshes.size(), 1u);
    float max_x = 0, max_y = 0;
    for (size_t i = 0; i < m->meshes[0].positions.size(); i += 3) {
        max_x = std::max(max_x, m->meshes[0].positions[i]);
        max_y = std::max(max_y, m->meshes[0].positions[i + 1]);
    }
    EXPECT_FLOAT_EQ(max_x, 12 * 0.00254f);  // the point at x 2, moved by B
    EXPECT_FLOAT_EQ(max_y, 10 * 0.00254f);  // moved by D

    // Through the file reader the error names the file.
    testing::TempDir tmp;
    const auto path = tmp.path() / "shared.wrl";
    testing::write_text(path, shared_levels("Shape {}", 12, 10));
    Result<MeshModel> read = read_wrl_model(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().chain, (std::vector<std::string>{"reading VRML " + path.string(),
                                                            "the model expands to more than 1048576 nodes"}));
}

// A number list is all numbers: a word or a non-finite number in it used to
// be skipped, shifting every coordinate after it. A finite point that leaves
// single precision once scaled would be written as infinity.
TEST(Wrl, NonNumbersAndOutOfRangePointsAreRefused) {
    const auto shape = [](const std::string& points, const std::string& index = "0 1 2") {
        return "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coordIndex [" + index +
               "] coord Coordinate { point [" + points + "] } } }";
    };
    const struct {
        std::string text, error;
    } cases[] = {
        {shape("0 0 0, 1 x 0, 0 1 0"), "line 2: x in a list of numbers"},
        {shape("x 0 0 0, 1 0 0, 0 1 0"), "line 2: x in a list of numbers"},
        {shape("0 0 0, 1 \"0\" 0, 0 1 0"), "line 2: \"0\" in a list of numbers"},
        {shape("0 0 0, 1 nan 0, 0 1 0"), "line 2: nan is not a finite number"},
        {shape("0 0 0, 1 0 0, 0 1 -INF"), "line 2: -INF is not a finite number"},
        {shape("1e999 0 0, 1 0 0, 0 1 0"), "line 2: 1e999 is not a finite number"},
        {shape("0 0 0, 1.2.3 0 0, 0 1 0"), "line 2: 1.2.3 is not a finite number"},
        {shape("0 0 0, 1 0 0, 0 1 0", "0 1 two"), "line 2: two in a list of numbers"},
        {shape("1e308 0 0, 1 0 0, 0 1 0"), "point 1e+308 0 0 is out of range once placed"},
        {shape("-2e41 0 0, 1 0 0, 0 1 0"), "point -2e+41 0 0 is out of range once placed"},
        {"#VRML V2.0 utf8\nTransform { scale 1e300 1 1 children [" + shape("0 0 0, 1 0 0, 0 1 0").substr(16) + "] }",
         "point 1 0 0 is out of range once placed"},
        {"#VRML V2.0 utf8\nTransform { translation 0 0 nan children [] }", "line 2: nan is not a finite number"},
        {"#VRML V2.0 utf8\nTransform { translation 0 0 1e400 children [] }", "line 2: 1e400 is not a finite number"},
    };
    for (const auto& c : cases) {
        Result<MeshModel> m = parse_wrl(c.text);
        ASSERT_FALSE(m) << c.text;
        EXPECT_EQ(m.error().chain[0], c.error) << c.text;
    }

    // Words and strings alone still make a list (url, MFString), hexadecimal
    // integers are numbers, and colours out of 0..1 are clamped.
    Result<MeshModel> m = parse_wrl(
        "#VRML V2.0 utf8\nWorldInfo { title \"x\" info [\"a b\" \"c\"] }\n"
        "Shape { appearance Appearance { material Material { diffuseColor 2 -1 0.5 transparency 7 }\n"
        "    texture ImageTexture { url [ \"a.png\" \"b.png\" ] } }\n"
        "  geometry IndexedFaceSet { coordIndex [0x0 0x1 0x2] coord Coordinate { point [0 0 0, 1 0 0, 0 1 0] } } }");
    ASSERT_TRUE(m) << m.error().chain[0];
    ASSERT_EQ(m->meshes.size(), 1u);
    EXPECT_EQ(m->meshes[0].material.rgba, (std::array<float, 4>{1, 0, 0.5f, 0}));
    EXPECT_EQ(m->meshes[0].indices, (std::vector<uint32_t>{0, 1, 2}));
}

// Shapes of one colour share one material, declared or not: 300 undeclared
// shapes in two colours make two materials, not 300. A colour's material
// takes the first DEF name given to it.
TEST(Wrl, ShapesOfOneColourShareOneMaterial) {
    std::string text = "#VRML V2.0 utf8\nShape { geometry DEF G IndexedFaceSet { coordIndex [0 1 2] coord "
                       "Coordinate { point [0 0 0 1 0 0 0 1 0] } } }\n";
    const auto shape = [](const std::string& material) {
        return "Shape { appearance Appearance { material " + material + " } geometry USE G }\n";
    };
    for (int i = 0; i < 300; ++i) text += shape(i % 2 ? "Material { diffuseColor 0.1 0.1 0.1 }" : "Material { diffuseColor 0.9 0.9 0.9 }");
    text += shape("DEF PIN-01 Material { diffuseColor 0.9 0.9 0.9 }");
    text += shape("DEF OTHER-NAME Material { diffuseColor 0.9 0.9 0.9 }");
    EXPECT_LT(text.size(), 30000u);
    Result<MeshModel> m = parse_wrl(text);
    ASSERT_TRUE(m) << m.error().chain[0];
    ASSERT_EQ(m->meshes.size(), 3u);
    EXPECT_EQ(m->meshes[0].material.name, "mat_0");  // the first shape has no material: the default grey
    EXPECT_EQ(m->meshes[0].material.rgba, (std::array<float, 4>{0.8f, 0.8f, 0.8f, 1.0f}));
    EXPECT_EQ(m->meshes[1].material.name, "PIN-01");
    EXPECT_EQ(m->meshes[1].indices.size(), 3u * 152);
    EXPECT_EQ(m->meshes[2].material.name, "mat_2");
    EXPECT_EQ(m->meshes[2].indices.size(), 3u * 150);
}

// The fuzzer's seeds (node sharing, non-finite numbers among them) and any
// saved findings: each ends, and what parses indexes only its own vertices.
TEST(Wrl, FuzzSeedsEndAndStayInBounds) {
    const std::filesystem::path dir = std::filesystem::path(VEXIL_SOURCE_DIR) / "fuzz" / "seeds" / "wrl_fuzz";
    size_t seen = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        Result<std::string> text = read_file(e.path(), kMaxWrlBytes);
        ASSERT_TRUE(text);
        ++seen;
        Result<MeshModel> m = parse_wrl(*text);
        if (!m) continue;
        for (const ColouredMesh& mesh : m->meshes) {
            ASSERT_EQ(mesh.positions.size() % 3, 0u);
            for (uint32_t i : mesh.indices) ASSERT_LT(i, mesh.positions.size() / 3);
        }
    }
    EXPECT_GE(seen, 6u);
}

}  // namespace
}  // namespace vexil
