/*
 * Tests add_fp_pad_nodes on small hand-built glTF documents. They check the mesh, accessor,
 * bufferView and buffer bookkeeping, and the float32 vertex bytes in the payload. They also check
 * per-pad and group metadata, pin-1 selection and scene attachment. The last case checks that
 * empty or malformed input leaves everything unchanged. soic8 supplies an eight-pad footprint, and
 * f32_at reads back raw vertex data.
 */
#include "inspector/bake/fp_pad_nodes.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inspector/bake/pad_nodes.h"
#include "testkit/fixtures.h"

namespace vexil {
namespace {

using nlohmann::json;
using testing::smd_pad;

// Reads four bytes at `at` as a float in host byte order; at + 4 must lie within the payload.
float f32_at(const std::string& payload, size_t at) {
    float f;
    std::memcpy(&f, payload.data() + at, 4);
    return f;
}

// Pads 1-4 run down the left column at x = -2.475 from y = -1.905 in 1.27 steps, and pads 5-8 run
// back up the right column at x = 2.475.
std::vector<FpPad> soic8() {
    std::vector<FpPad> pads;
    for (int i = 0; i < 4; ++i) pads.push_back(smd_pad(std::to_string(i + 1), -2.475, -1.905 + 1.27 * i, 1.95, 0.6));
    for (int i = 0; i < 4; ++i) pads.push_back(smd_pad(std::to_string(i + 5), 2.475, 1.905 - 1.27 * i, 1.95, 0.6));
    return pads;
}

TEST(AddFpPadNodes, OneNodePerPadUnderARootGroup) {
    // With one existing node, the pad nodes become 1 to 8 and the group becomes 9.
    json doc = json::parse(R"({"asset":{"version":"2.0"},"nodes":[{"name":"__root__"}],"scenes":[{"nodes":[0]}]})");
    // Six bytes already present; the first view starting at 8 shows the pad data padded to a
    // four-byte boundary.
    std::string payload(6, 'x');
    Result<size_t> n = add_fp_pad_nodes(doc, payload, soic8(), 3);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 8u);
    EXPECT_EQ(doc["meshes"].size(), 8u);
    EXPECT_EQ(doc["accessors"].size(), 16u);
    // Eight rectangles of 4 vertices at 12 bytes give 384 bytes of positions, then 96 bytes of
    // indices, 12 per pad, for 8 + 384 + 96 = 488.
    EXPECT_EQ(doc["bufferViews"], json::parse(R"([
        {"buffer":0,"byteOffset":8,"byteLength":384,"byteStride":12,"target":34962},
        {"buffer":0,"byteOffset":392,"byteLength":96,"target":34963}])"));
    EXPECT_EQ(payload.size(), 488u);
    // No buffer was declared: one is made, or the views would name nothing.
    EXPECT_EQ(doc["buffers"], json::parse(R"([{"byteLength":488}])"));
    ASSERT_EQ(doc["nodes"].size(), 10u);  // the model's, 8 pads, the group
    const json& group = doc["nodes"][9];
    EXPECT_EQ(group["name"], "vexil_fp_pads");
    EXPECT_EQ(group["children"], json::parse("[1,2,3,4,5,6,7,8]"));
    EXPECT_EQ(doc["scenes"][0]["nodes"], json::parse("[0,9]"));
    EXPECT_FALSE(doc["nodes"][0].contains("children"));  // __root__ plays no part
    EXPECT_EQ(doc["nodes"][8]["name"], "vexil_fp_pad_8");
    EXPECT_EQ(doc["nodes"][8]["mesh"], 7);
    // The pin-1 position is pad 1 at (-2.475, -1.905) with y negated.
    EXPECT_EQ(group["extras"]["vexil"], json::parse(R"({"kind":"fp_pad_group","pad_count":8,"frame":"pcb",
        "orient_idx":3,"pin1_pad_id":"1","pin1_position_mm":[-2.475,1.905]})"));
}

TEST(AddFpPadNodes, RectangleInMetresWithYNegatedAndMetadataInMillimetres) {
    json doc = json::object();
    std::string payload;
    ASSERT_TRUE(add_fp_pad_nodes(doc, payload, {smd_pad("7", 1.5, -2.0, 1.0, 0.6)}, 0));
    // Bounds are built from float-rounded centre and half-sizes so that exact comparison holds:
    // (1.5, -2.0) mm becomes (0.0015, 0.002) m, and the half-sizes are 0.0005 and 0.0003 m.
    const float lo[3] = {static_cast<float>(0.0015) - static_cast<float>(0.0005),
                         static_cast<float>(0.002) - static_cast<float>(0.0003), 0.0f};
    const float hi[3] = {static_cast<float>(0.0015) + static_cast<float>(0.0005),
                         static_cast<float>(0.002) + static_cast<float>(0.0003), 0.0f};
    EXPECT_FLOAT_EQ(lo[0], 0.001f);
    EXPECT_FLOAT_EQ(lo[1], 0.0017f);
    EXPECT_FLOAT_EQ(hi[0], 0.002f);
    EXPECT_FLOAT_EQ(hi[1], 0.0023f);
    // Corners go counter-clockwise from the low corner, all at z = 0, and start at offset 0 of the
    // empty payload.
    const float corners[4][3] = {{lo[0], lo[1], 0}, {hi[0], lo[1], 0}, {hi[0], hi[1], 0}, {lo[0], hi[1], 0}};
    for (int v = 0; v < 4; ++v)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(f32_at(payload, 12 * v + 4 * c), corners[v][c]);
    EXPECT_EQ(doc["accessors"][0]["min"], json::array({double(lo[0]), double(lo[1]), 0.0}));
    EXPECT_EQ(doc["accessors"][0]["max"], json::array({double(hi[0]), double(hi[1]), 0.0}));
    const json& m = doc["nodes"][0]["extras"]["vexil"];
    EXPECT_EQ(m["x_mm"], 1.5);
    EXPECT_EQ(m["y_mm"], -2.0);
    EXPECT_EQ(m["frame"], "pcb");
}

TEST(AddFpPadNodes, PadMetadataAndPin1Fields) {
    // Covers a through-hole pad with drill and rotation, a non-plated hole with an empty id, and
    // two pin-1 candidates.
    FpPad th = smd_pad("2", 1.27, 0, 1.7, 1.7);
    th.kind = PadKind::ThruHole;
    th.drill_mm = 0.8;
    th.rot_deg = 90;
    FpPad np = smd_pad("", 0, 2, 3, 3);
    np.kind = PadKind::NpThruHole;
    np.drill_mm = 3;
    json doc = json::object();
    std::string payload;
    ASSERT_TRUE(add_fp_pad_nodes(
        doc, payload,
        {smd_pad("3", 0, 0, 1.0, 0.6), th, np, smd_pad(" 1", 5, -6, 1.0, 0.6), smd_pad("A1", 9, 9, 1.0, 0.6)}, 0));
    const json& nodes = doc["nodes"];
    EXPECT_EQ(nodes[1]["extras"]["vexil"], json::parse(R"({"kind":"fp_pad","pad_id":"2","pad_kind":"thru_hole",
        "is_pin1":false,"x_mm":1.27,"y_mm":0.0,"w_mm":1.7,"h_mm":1.7,"drill_mm":0.8,"rot_deg":90.0,
        "frame":"pcb","orient_idx":0})"));
    // A pad from smd_pad carries no drill, so drill_mm is null.
    EXPECT_TRUE(nodes[0]["extras"]["vexil"]["drill_mm"].is_null());
    // An empty id still gives a name, with nothing after the prefix.
    EXPECT_EQ(nodes[2]["name"], "vexil_fp_pad_");
    EXPECT_EQ(nodes[2]["extras"]["vexil"]["pad_kind"], "np_thru_hole");
    EXPECT_EQ(nodes[3]["extras"]["vexil"]["is_pin1"], true);
    EXPECT_EQ(nodes[4]["extras"]["vexil"]["is_pin1"], true);
    const json& g = nodes[5]["extras"]["vexil"];
    // " 1" comes before "A1", so it becomes the group's pin 1 even though both are flagged.
    EXPECT_EQ(g["pin1_pad_id"], " 1");
    EXPECT_EQ(g["pin1_position_mm"], json::array({5.0, 6.0}));  // two entries, y negated
    EXPECT_FALSE(doc.contains("scenes"));                       // nothing to attach to

    json none = json::object();
    payload.clear();
    // Neither "2" nor "B1" counts as pin 1, so both group pin-1 fields are null.
    ASSERT_TRUE(add_fp_pad_nodes(none, payload, {smd_pad("2", 0, 0, 1.0, 0.6), smd_pad("B1", 1, 0, 1.0, 0.6)}, 0));
    EXPECT_TRUE(none["nodes"][2]["extras"]["vexil"]["pin1_pad_id"].is_null());
    EXPECT_TRUE(none["nodes"][2]["extras"]["vexil"]["pin1_position_mm"].is_null());
}

TEST(AddFpPadNodes, FollowsChipPadsInTheSameBuffer) {
    // The bake's order: chip pads first, then the footprint; both append to
    // one payload and the first buffer ends up covering all of it.
    json doc = json::parse(R"({"buffers":[{"byteLength":10}],"nodes":[{"name":"__root__"}],"scenes":[{"nodes":[0]}]})");
    std::string payload(10, 'm');
    PadProjection p;
    p.hits = {Hit{0, 0.5f}};
    p.top_hit = p.bottom_hit = p.hits.front();
    const std::vector<FpPad> pads = {smd_pad("1", 0, 0, 1.0, 0.6), smd_pad("2", 1, 0, 1.0, 0.6)};
    ASSERT_TRUE(add_pad_nodes(doc, payload, pads, {p, PadProjection{}}, 0, R3{}, {0}));
    ASSERT_TRUE(add_fp_pad_nodes(doc, payload, pads, 0));
    // The 10 bytes are padded to 12, then 60 bytes go to the chip pad with a hit and 120 to the
    // two footprint rectangles, so the footprint's views start at 72.
    EXPECT_EQ(payload.size(), 12u + 60u + 120u);
    EXPECT_EQ(doc["buffers"][0]["byteLength"], payload.size());
    EXPECT_EQ(doc["bufferViews"][2]["byteOffset"], 72);
    EXPECT_EQ(doc["accessors"][2]["bufferView"], 2);  // the footprint's first position accessor
    EXPECT_EQ(doc["meshes"][1]["primitives"][0]["attributes"]["POSITION"], 2);
    // __root__ holds the chip pads, the scene holds the footprint.
    EXPECT_EQ(doc["nodes"][0]["children"], json::array({3}));
    // The group's index 6 comes after the chip's nodes and the two footprint pad nodes.
    EXPECT_EQ(doc["scenes"][0]["nodes"], json::array({0, 6}));
}

TEST(AddFpPadNodes, EmptyFootprintOrUneditableDocument) {
    // With no pads, the function returns before the editability check, so even this malformed
    // document succeeds.
    json doc = json::parse(R"({"nodes":{}})");
    std::string payload(3, 'p');
    Result<size_t> none = add_fp_pad_nodes(doc, payload, {}, 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    EXPECT_EQ(payload.size(), 3u);

    // A non-array nodes member, a non-array accessors member and a non-object document each fail
    // with both the document and the payload unchanged.
    for (const char* text : {R"({"nodes":{}})", R"({"accessors":{"a":1}})", "\"text\""}) {
        SCOPED_TRACE(text);
        json bad = json::parse(text);
        const json before = bad;
        Result<size_t> n = add_fp_pad_nodes(bad, payload, {smd_pad("1", 0, 0, 1.0, 0.6)}, 0);
        ASSERT_FALSE(n);
        EXPECT_EQ(bad, before);
        EXPECT_EQ(payload.size(), 3u);
    }
}

}  // namespace
}  // namespace vexil
