#include "wrl/wrl.h"

#include <gtest/gtest.h>

#include "testkit/helpers.h"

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

}  // namespace
}  // namespace vexil
