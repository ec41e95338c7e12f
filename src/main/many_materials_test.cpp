// Models with hundreds or thousands of materials, through the program as a
// user runs it: a material per flat triangle, a ball grid whose balls are
// dealt over 62 materials, and a QFN whose body rests among its contacts'
// 49 materials. The material-exclusion search once tried every pair of
// materials in every orientation, so such a model ran for minutes and grew
// past gigabytes; each command must now end well within the timeout, with
// the verdict the geometry calls for.
#include <array>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testkit/glb_writer.h"
#include "testkit/helpers.h"
#include "testkit/synth.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::Ran;
using testing::TempDir;

Ran vexil(const std::string& args) { return testing::run_vexil(args, 300); }

// One flat triangle per material, as a list of (x, y) corners in
// millimetres (model frame, Y up), and the footprint pads they stand for.
struct FlatModel {
    std::vector<std::array<std::array<float, 2>, 3>> tris;
    std::vector<std::array<double, 2>> pads;  // pad centres, model frame
    double pad_mm = 0;
};

// A `cols` x `rows` grid at 1 mm pitch, one triangle under each 0.6 mm pad.
FlatModel scattered(int cols, int rows) {
    FlatModel m;
    m.pad_mm = 0.6;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const float x = float(c), y = float(r);
            m.tris.push_back({{{x - 0.25f, y - 0.25f}, {x + 0.25f, y - 0.25f}, {x, y + 0.25f}}});
            m.pads.push_back({x, y});
        }
    return m;
}

// `contacts` 1 mm square contacts in a row at 2 mm pitch, each cut into
// `strips` vertical strips of two triangles: every triangle its own material.
FlatModel tessellated(int contacts, int strips) {
    FlatModel m;
    m.pad_mm = 1.2;
    for (int k = 0; k < contacts; ++k) {
        const float x0 = 2.0f * float(k) - 0.5f;
        for (int s = 0; s < strips; ++s) {
            const float a = x0 + float(s) / float(strips), b = x0 + float(s + 1) / float(strips);
            m.tris.push_back({{{a, -0.5f}, {b, -0.5f}, {b, 0.5f}}});
            m.tris.push_back({{{a, -0.5f}, {b, 0.5f}, {a, 0.5f}}});
        }
        m.pads.push_back({2.0 * k, 0});
    }
    return m;
}

// Writes <dir>/<mpn>/<mpn>.glb and .kicad_mod for the model: light grey
// materials, each a shade apart, so that none reads as a dark body.
fs::path write_flat_chip(const fs::path& parent, const std::string& mpn, const FlatModel& m) {
    WriteModel model;
    WriteMesh mesh;
    for (size_t i = 0; i < m.tris.size(); ++i) {
        const double shade = 0.6 + 0.3 * double(i % 97) / 97.0;
        model.materials.push_back({fmt::format("m{}", i), std::array<double, 4>{shade, shade, 0.7, 1.0}});
        WritePrimitive prim;
        for (const auto& v : m.tris[i]) prim.positions.push_back({v[0] / 1000.0f, v[1] / 1000.0f, 0.0f});
        prim.material = static_cast<int>(i);
        mesh.primitives.push_back(std::move(prim));
    }
    model.meshes.push_back(std::move(mesh));
    WriteNode node;
    node.name = "flat";
    node.mesh = 0;
    model.nodes.push_back(node);
    model.scenes.push_back({0});
    const fs::path dir = parent / mpn;
    fs::create_directories(dir);
    if (!write_glb_model(dir / (mpn + ".glb"), model)) throw std::runtime_error("writing the model");
    std::string fp = fmt::format("(footprint \"{}\"\n", mpn);
    for (size_t i = 0; i < m.pads.size(); ++i)
        fp += fmt::format("  (pad \"{}\" smd rect (at {} {}) (size {} {}) (layers \"F.Cu\" \"F.Paste\" \"F.Mask\"))\n",
                          i + 1, m.pads[i][0], -m.pads[i][1], m.pad_mm, m.pad_mm);
    testing::write_text(dir / (mpn + ".kicad_mod"), fp + ")\n");
    return dir;
}

std::string report_verdict(const fs::path& chip) {
    const std::string text = testing::read_text(chip / "vexil-report.json");
    const Json j = Json::parse(text, nullptr, false);
    return j.is_object() && j.contains("verdict") && j["verdict"].is_string() ? j["verdict"].get<std::string>()
                                                                               : "(no report)";
}

TEST(ManyMaterials, RunSweepAndInspectEndWithTheirVerdict) {
    TempDir tmp;
    const fs::path cases_dir = tmp.path() / "cases";
    struct Case {
        const char* what;
        fs::path chip;
    };
    SynthSpec bga;
    bga.kind = PackageKind::Bga;
    bga.params.pins = 100;
    bga.materials = 64;  // body, marking, and the balls dealt over 62 materials
    SynthSpec qfn;
    qfn.kind = PackageKind::Qfn;
    qfn.params.pins = 48;
    qfn.materials = 64;  // the body resting in the slab, and 49 contacts each their own
    const Case chips[] = {
        {"300 one-triangle materials, a contact each", write_flat_chip(cases_dir, "FLAT300", scattered(20, 15))},
        {"1,000 one-triangle materials in ten contacts", write_flat_chip(cases_dir, "FLAT1000", tessellated(10, 50))},
        {"a ball grid over 62 contact materials", testing::make_chip_dir(cases_dir, "BGA100_M64", bga)},
        {"a QFN whose body lies among its contacts' 49 materials", testing::make_chip_dir(cases_dir, "QFN48_M64", qfn)},
    };
    for (const Case& c : chips) {
        SCOPED_TRACE(c.what);
        for (const char* rules : {"product", "spec"}) {
            SCOPED_TRACE(rules);
            const Ran r = vexil(fmt::format("run '{}' --rules {}", c.chip.string(), rules));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(report_verdict(c.chip), "pass") << r.out;
        }
        const Ran r = vexil(fmt::format("inspect '{}' --no-serve", c.chip.string()));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("conclusion: "), std::string::npos) << r.out;
    }
    for (const Case& c : chips) fs::remove(c.chip / "vexil-report.json");
    const Ran r = vexil(fmt::format("sweep '{}'", cases_dir.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Case& c : chips) EXPECT_EQ(report_verdict(c.chip), "pass") << c.what;
}

}  // namespace
}  // namespace vexil
