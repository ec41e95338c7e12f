/*
 * Tests add_pad_nodes on small hand-built glTF JSON documents. The helpers make projections that
 * hit at one height or miss, build a base document with a root node, one body node, one scene and
 * one mesh, and read little-endian floats and indices back out of the payload. Each test goes
 * through `add`, which supplies the orientation's rotation from all_24. The tests check the
 * appended buffer views, accessors, meshes and nodes, the byte layout, the metadata in extras, the
 * pin-1 confidence table and where the group is attached. They also check that empty or refused
 * inputs leave the document and payload as they were.
 */
#include "inspector/bake/pad_nodes.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orient/orient.h"
#include "testkit/fixtures.h"

namespace vexil {
namespace {

using nlohmann::json;
using testing::smd_pad;

// A projection with one hit at height `z` in millimetres, since the rectangle test below scales it
// by 0.001 into metres. That hit also serves as both top and bottom hit.
PadProjection hit(float z) {
    PadProjection p;
    p.hits = {Hit{0, z}};
    p.top_hit = p.bottom_hit = p.hits.front();
    return p;
}

// A default projection with no hits, standing for a pad ray that missed the chip.
PadProjection miss() { return PadProjection{}; }

// Buffer 0 declares 1001 bytes, matching the 1001-byte payloads in the tests, so the grown
// byteLength can be checked. The model's one mesh means the added meshes start at index 1, and
// __root__ already has node 1 as a child.
json base_doc() {
    return json::parse(R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":1001}],
        "nodes":[{"name":"__root__","children":[1]},{"name":"body","mesh":0}],"scenes":[{"nodes":[0]}],
        "meshes":[{"primitives":[]}]})");
}

// memcpy reads the float without needing `at` to be aligned for a float, since the payload offsets
// come from a string.
float f32_at(const std::string& payload, size_t at) {
    float f;
    std::memcpy(&f, payload.data() + at, 4);
    return f;
}

// Assembles the index from two bytes, low byte first, as glTF stores its binary data
// little-endian.
uint16_t u16_at(const std::string& payload, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(payload[at]) |
                                 (static_cast<unsigned char>(payload[at + 1]) << 8));
}

// The node holding `name`, or null.
const json* node_named(const json& doc, const std::string& name) {
    // Linear scan that returns the first match; nodes without a name compare as the empty string.
    for (const json& n : doc["nodes"])
        if (n.value("name", "") == name) return &n;
    return nullptr;
}

// Passes the rotation of orientation `orient` from all_24, so the orientation index and the
// rotation always agree. The defaults are orientation 0 alone in the tie and the Model frame.
Result<size_t> add(json& doc, std::string& payload, const std::vector<FpPad>& pads,
                   const std::vector<PadProjection>& proj, size_t orient = 0, std::vector<size_t> tied = {0}) {
    return add_pad_nodes(doc, payload, pads, proj, orient, all_24()[orient], tied);
}

// Three hit pads give 3 × 4 vertices × 12 bytes = 144 vertex bytes and 3 × 6 indices × 2 bytes =
// 36 index bytes. The vertices start at 1004, after the 1001-byte payload is padded to a multiple
// of 4.
TEST(AddPadNodes, AppendsGeometryAfterAlignedPayload) {
    json doc = base_doc();
    std::string payload(1001, 'x');
    const std::vector<FpPad> pads = {smd_pad("1", -1, 0.5, 1.0, 0.6), smd_pad("2", 1, 0.5, 1.0, 0.6),
                                     smd_pad("3", 0, 0, 1.0, 0.6), smd_pad("4", 1, -0.5, 1.0, 0.6)};
    // Pad 3 misses the chip: only 1, 2 and 4 get rectangles.
    Result<size_t> n = add(doc, payload, pads, {hit(0.1f), hit(0.2f), miss(), hit(0.3f)});
    ASSERT_TRUE(n) << n.error().chain.front();
    EXPECT_EQ(*n, 3u);

    // 1001 + 3 zero bytes of padding + 144 + 36 = 1184, and the buffer's byteLength follows the
    // payload. 34962 and 34963 are the glTF vertex and index buffer targets.
    EXPECT_EQ(payload.size(), 1184u);
    EXPECT_EQ(payload.substr(1001, 3), std::string(3, '\0'));
    EXPECT_EQ(doc["buffers"][0]["byteLength"], 1184);
    EXPECT_EQ(doc["bufferViews"], json::parse(R"([
        {"buffer":0,"byteOffset":1004,"byteLength":144,"byteStride":12,"target":34962},
        {"buffer":0,"byteOffset":1148,"byteLength":36,"target":34963}])"));
    ASSERT_EQ(doc["accessors"].size(), 6u);
    // Rectangle k owns accessor 2k for positions (float VEC3, byteOffset 48k) and 2k+1 for indices
    // (unsigned short, byteOffset 12k). Its mesh is 1 + k, drawn in triangle mode 4.
    for (size_t k = 0; k < 3; ++k) {
        const json& pos = doc["accessors"][2 * k];
        const json& idx = doc["accessors"][2 * k + 1];
        EXPECT_EQ(pos["bufferView"], 0);
        EXPECT_EQ(pos["byteOffset"], 48 * k);
        EXPECT_EQ(pos["componentType"], 5126);
        EXPECT_EQ(pos["type"], "VEC3");
        EXPECT_EQ(pos["count"], 4);
        EXPECT_EQ(idx["bufferView"], 1);
        EXPECT_EQ(idx["byteOffset"], 12 * k);
        EXPECT_EQ(idx["componentType"], 5123);
        EXPECT_EQ(idx["type"], "SCALAR");
        EXPECT_EQ(idx["count"], 6);
        // The mesh appended after the model's own one uses this pair.
        EXPECT_EQ(doc["meshes"][1 + k],
                  json::parse(R"({"primitives":[{"attributes":{"POSITION":)" + std::to_string(2 * k) +
                              R"(},"indices":)" + std::to_string(2 * k + 1) + R"(,"mode":4}]})"));
        // The indices 0 1 2 and 0 2 3 split each quad into two triangles that share the diagonal
        // from vertex 0 to vertex 2.
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(u16_at(payload, 1148 + 12 * k + 2 * i), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}[i]));
    }

    // Pad 4 (third rectangle): centre (0.001, 0.0005) m, half sizes 0.0005 and
    // 0.0003, at z = 0.3 mm; vertices in the order (x0,y0) (x1,y0) (x1,y1) (x0,y1).
    const float cx = static_cast<float>(0.001), cy = static_cast<float>(0.5 * 0.001);
    // Half of the 1.0 mm by 0.6 mm pad, in metres.
    const float hx = static_cast<float>(0.0005), hy = static_cast<float>(0.3 * 0.001);
    // The expected height is built the same way as the value under test: the float hit height is
    // widened to double before scaling. This keeps the rounding identical for the exact float
    // comparisons below.
    const float z = static_cast<float>(static_cast<double>(0.3f) * 0.001);
    const float expect[4][3] = {{cx - hx, cy - hy, z}, {cx + hx, cy - hy, z}, {cx + hx, cy + hy, z}, {cx - hx, cy + hy, z}};
    // The third rectangle's block starts 96 bytes (2 × 48) into the vertex data, with 12 bytes per
    // vertex and 4 per component.
    for (int v = 0; v < 4; ++v)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(f32_at(payload, 1004 + 96 + 12 * v + 4 * c), expect[v][c]);
    // An accessor's min and max hold the stored float values, widened to double.
    EXPECT_EQ(doc["accessors"][4]["min"],
              json::array({double(cx - hx), double(cy - hy), double(z)}));
    EXPECT_EQ(doc["accessors"][4]["max"],
              json::array({double(cx + hx), double(cy + hy), double(z)}));

    // Nodes: the model's two, three chip pads, the marker, the group.
    const json& nodes = doc["nodes"];
    // 7 = the model's 2 nodes + 3 chip pads + the marker + the group. The node names carry the pad
    // ids, so missed pad 3 leaves a gap.
    ASSERT_EQ(nodes.size(), 7u);
    EXPECT_EQ(nodes[2]["name"], "vexil_chip_pad_1");
    EXPECT_EQ(nodes[3]["name"], "vexil_chip_pad_2");
    EXPECT_EQ(nodes[4]["name"], "vexil_chip_pad_4");
    // The third rectangle uses mesh 1 + 2, the mesh that follows the model's own.
    EXPECT_EQ(nodes[4]["mesh"], 3);
    EXPECT_EQ(nodes[5]["name"], "vexil_pin1_marker");
    EXPECT_EQ(nodes[6]["name"], "vexil_chip_pads");
    // The group holds the pad nodes first and then the marker. The group is appended to __root__'s
    // existing children.
    EXPECT_EQ(nodes[6]["children"], json::array({2, 3, 4, 5}));
    EXPECT_EQ(nodes[0]["children"], json::array({1, 6}));
    EXPECT_EQ(nodes[6]["extras"]["vexil"]["pad_count"], 3);
}

// None of the three cases yields a rectangle: every ray missing, no pads at all, and pads with no
// projection to go with them.
TEST(AddPadNodes, NoHitPadLeavesEverythingUntouched) {
    const json doc0 = base_doc();
    const std::vector<FpPad> pads = {smd_pad("1", 0, 0, 1.0, 0.6), smd_pad("2", 1, 0, 1.0, 0.6)};
    struct Case {
        const char* what;
        std::vector<FpPad> pads;
        std::vector<PadProjection> proj;
    };
    const std::vector<Case> cases = {
        {"all miss", pads, {miss(), miss()}},
        {"no pads", {}, {}},
        {"pads beyond the projections", pads, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json doc = doc0;
        std::string payload(1001, 'x');
        Result<size_t> n = add(doc, payload, c.pads, c.proj);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, 0u);
        // The whole document is compared, so not even an empty array is added. The payload is not
        // padded either.
        EXPECT_EQ(doc, doc0);
        EXPECT_EQ(payload.size(), 1001u);
    }
}

// Pad " A1 " keeps its spaces in its node name and pad_id, yet still counts as pin 1 after
// trimming. Its thru-hole kind and drill show up in the metadata.
TEST(AddPadNodes, MetadataOfPadsMarkerAndGroup) {
    json doc = base_doc();
    std::string payload;
    FpPad th = smd_pad(" A1 ", 1.5, -2.0, 1.7, 1.7);
    th.kind = PadKind::ThruHole;
    th.drill_mm = 1.0;
    const std::vector<FpPad> pads = {smd_pad("1", 0, 3, 1.0, 0.6), th, smd_pad("a1", 3, 3, 1.0, 0.6)};
    // Pad "1" misses, so the first hit pin-1 pad is " A1 "; "a1" is pin 1 as
    // well but does not feed the marker.
    ASSERT_TRUE(add(doc, payload, pads, {miss(), hit(0.1f), hit(0.2f)}, 1, {1}));

    const json* a1 = node_named(doc, "vexil_chip_pad_ A1 ");
    ASSERT_TRUE(a1);
    // chip_surface_z_mm is the float hit height 0.1f widened to double, not the decimal 0.1.
    EXPECT_EQ((*a1)["extras"]["vexil"], json::parse(R"({"kind":"chip_pad","pad_id":" A1 ","pad_kind":"thru_hole",
        "is_pin1":true,"fp_x_mm":1.5,"fp_y_mm":-2.0,"fp_w_mm":1.7,"fp_h_mm":1.7,"fp_drill_mm":1.0,
        "chip_surface_z_mm":0.10000000149011612,"orient_idx":1})"));
    const json* other = node_named(doc, "vexil_chip_pad_a1");
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)["extras"]["vexil"]["is_pin1"], true);
    EXPECT_EQ((*other)["extras"]["vexil"]["pad_kind"], "smd");
    // fp_drill_mm is null for an SMD pad but present for the thru-hole pad above.
    EXPECT_TRUE((*other)["extras"]["vexil"]["fp_drill_mm"].is_null());
    EXPECT_FALSE(node_named(doc, "vexil_chip_pad_1"));

    const json* marker = node_named(doc, "vexil_pin1_marker");
    ASSERT_TRUE(marker);
    EXPECT_FALSE(marker->contains("mesh"));
    // The marker has no mesh and is placed by translation in metres. Its x and y are the pad's
    // footprint position with y negated, and it stands at 1 mm height.
    EXPECT_EQ((*marker)["translation"], json::array({1.5 * 0.001, 2.0 * 0.001, 0.001}));
    const json& m = (*marker)["extras"]["vexil"];
    EXPECT_EQ(m["pad_id"], " A1 ");
    EXPECT_EQ(m["frame"], "chip");
    EXPECT_EQ(m["x_mm"], 1.5);
    EXPECT_EQ(m["y_mm"], 2.0);  // negated, unlike the pad node's fp_y_mm
    EXPECT_EQ(m["z_mm"], 1.0);
    EXPECT_EQ(m["orient_idx"], 1);

    const json& g = (*node_named(doc, "vexil_chip_pads"))["extras"]["vexil"];
    EXPECT_EQ(g["kind"], "chip_pad_group");
    EXPECT_EQ(g["pin1_pad_id"], " A1 ");
    // pin1_position_mm uses the same negated y as the marker, but its z is the pad's hit height
    // rather than the marker's 1 mm.
    EXPECT_EQ(g["pin1_position_mm"], json::array({1.5, 2.0, static_cast<double>(0.1f)}));
    // Orientation 1 carries the quarter turn's single-precision residuals.
    EXPECT_EQ(g["orient_matrix3x3"], json::parse("[[-4.371138828673793e-08,1.0,0.0],"
                                                 "[-1.0,-4.371138828673793e-08,0.0],[0.0,0.0,1.0]]"));
}

// When pad "1" misses, there is no marker and the group holds only pad "2". Both pin-1 fields of
// the group are null rather than absent.
TEST(AddPadNodes, Pin1PadWithoutHitGivesNoMarker) {
    json doc = base_doc();
    std::string payload;
    ASSERT_TRUE(add(doc, payload, {smd_pad("1", 0, 0, 1.0, 0.6), smd_pad("2", 1, 0, 1.0, 0.6)}, {miss(), hit(0.0f)}));
    EXPECT_FALSE(node_named(doc, "vexil_pin1_marker"));
    const json* g = node_named(doc, "vexil_chip_pads");
    ASSERT_TRUE(g);
    EXPECT_EQ((*g)["children"].size(), 1u);
    EXPECT_TRUE((*g)["extras"]["vexil"]["pin1_pad_id"].is_null());
    EXPECT_TRUE((*g)["extras"]["vexil"]["pin1_position_mm"].is_null());
}

// Orientation 0 gives "high" when at most one orientation is tied and "ambiguous" when several
// are. Any other orientation gives "assumed". rotational_symmetry_detected is true exactly when
// more than one orientation is tied, and the note counts the others (size − 1).
TEST(AddPadNodes, ConfidenceFollowsOrientationAndTieCount) {
    struct Case {
        size_t orient;
        std::vector<size_t> tied;
        const char* confidence;
        const char* method;
        bool symmetric;
        const char* note_part;
    };
    const Case cases[] = {
        {0, {0, 1, 2, 3}, "ambiguous", "orient_0_arbitrary_tie_break", true, "but 3 other rotation(s) tied"},
        {0, {0, 4}, "ambiguous", "orient_0_arbitrary_tie_break", true, "but 1 other rotation(s) tied"},
        {5, {5}, "assumed", "fp_pad_1_assumed", false, "Non-identity rotation."},
        {2, {0, 2}, "assumed", "fp_pad_1_assumed", true, "Verify visually before reflow."},
        {0, {0}, "high", "orient_0_canonical", false, "unique winner at 100% coverage"},
        {0, {}, "high", "orient_0_canonical", false, "By convention this is the correct pin-1."},
        // Orientation 0 need not be among the tied ones: only the count counts.
        {0, {3}, "high", "orient_0_canonical", false, "unique winner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "orient " << c.orient << ", " << c.tied.size() << " tied");
        json doc = base_doc();
        std::string payload;
        // The single pad "1" always hits, so every case has a marker to inspect.
        ASSERT_TRUE(add(doc, payload, {smd_pad("1", 0, 0, 1.0, 0.6)}, {hit(0)}, c.orient, c.tied));
        const json& m = (*node_named(doc, "vexil_pin1_marker"))["extras"]["vexil"];
        EXPECT_EQ(m["confidence"], c.confidence);
        EXPECT_EQ(m["indicator_method"], c.method);
        EXPECT_EQ(m["rotational_symmetry_detected"], c.symmetric);
        EXPECT_EQ(m["tied_orientations"], json(c.tied));
        EXPECT_NE(m["note"].get<std::string>().find(c.note_part), std::string::npos) << m["note"];
    }
}

// Each side is raised to at least 0.1 mm: the 0.05 mm width becomes half-width 0.05 mm, while the
// 2 mm length is kept.
TEST(AddPadNodes, TinyPadsGetTheMinimumRectangle) {
    json doc = base_doc();
    std::string payload;
    ASSERT_TRUE(
        add(doc, payload, {smd_pad("1", 0, 0, 0.05, 2.0), smd_pad("2", 0, 0, std::nan(""), 0)}, {hit(0), hit(0)}));
    const json& a = doc["accessors"];
    EXPECT_EQ(a[0]["min"][0], double(-static_cast<float>(0.05 * 0.001)));  // 0.1 mm wide
    EXPECT_EQ(a[0]["max"][1], double(static_cast<float>(1.0 * 0.001)));     // 2 mm long
    // A NaN size takes the minimum too: NaN never wins a maximum.
    EXPECT_EQ(a[2]["max"][0], double(static_cast<float>(0.05 * 0.001)));
    EXPECT_EQ(a[2]["max"][1], double(static_cast<float>(0.05 * 0.001)));
}

// The group goes under the first __root__ node if its children are an array or absent; non-array
// children put it nowhere. Without __root__, it goes under the first scene's first node when that
// is a valid index of an original object node. Otherwise it goes into the first scene's node list,
// or nowhere when there is no such list.
TEST(AddPadNodes, GroupAttachment) {
    struct Case {
        const char* what;
        const char* doc;
        const char* pointer;  // the list the group index must be appended to; "" for nowhere
        const char* before;   // that list before the edit
    };
    const std::vector<Case> cases = {
        {"__root__ wins over the scene", R"({"nodes":[{"name":"a"},{"name":"b"},{"name":"__root__"}],
            "scenes":[{"nodes":[0]}]})", "/nodes/2/children", "[]"},
        {"first __root__ only", R"({"nodes":[{"name":"__root__","children":[1]},{"name":"__root__"}]})",
         "/nodes/0/children", "[1]"},
        {"__root__ with odd children", R"({"nodes":[{"name":"__root__","children":7}],"scenes":[{"nodes":[]}]})",
         "", ""},
        {"first scene's first node", R"({"nodes":[{},{},{},{},{"name":"top"}],"scenes":[{"nodes":[4,0]},{"nodes":[]}]})",
         "/nodes/4/children", "[]"},
        {"first scene's first node with children", R"({"nodes":[{"children":[1]},{}],"scenes":[{"nodes":[0]}]})",
         "/nodes/0/children", "[1]"},
        {"first node not an object", R"({"nodes":[5,{}],"scenes":[{"nodes":[0]}]})", "", ""},
        {"first node out of range", R"({"nodes":[{}],"scenes":[{"nodes":[9]}]})", "", ""},
        // The model has one node; pad, marker and group become nodes 1 to 3.
        // Hanging the group under one of them would make it its own ancestor.
        {"first node is the group itself", R"({"nodes":[{}],"scenes":[{"nodes":[3]}]})", "", ""},
        {"first node is a new pad", R"({"nodes":[{}],"scenes":[{"nodes":[1]}]})", "", ""},
        {"empty scene", R"({"nodes":[{}],"scenes":[{"nodes":[]}]})", "/scenes/0/nodes", "[]"},
        {"negative first node", R"({"nodes":[{}],"scenes":[{"nodes":[-1]}]})", "/scenes/0/nodes", "[-1]"},
        {"non-integer first node", R"({"nodes":[{}],"scenes":[{"nodes":[0.0]}]})", "/scenes/0/nodes", "[0.0]"},
        {"no nodes at all", R"({"scenes":[{"nodes":[]}]})", "/scenes/0/nodes", "[]"},
        {"no scenes", R"({"nodes":[{}]})", "", ""},
        {"empty scene list", R"({"nodes":[{}],"scenes":[]})", "", ""},
        {"scene without nodes", R"({"nodes":[{}],"scenes":[{}]})", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json doc = json::parse(c.doc);
        const json before = doc;
        std::string payload;
        ASSERT_TRUE(add(doc, payload, {smd_pad("1", 0, 0, 1.0, 0.6)}, {hit(0)}));
        // The group is always the last node appended, which the name check confirms.
        const size_t g = doc["nodes"].size() - 1;
        ASSERT_EQ(doc["nodes"][g]["name"], "vexil_chip_pads");
        // Exactly one place gains a reference to the group, or none: count
        // the node children naming it and the scene roots that were added.
        size_t refs = 0;
        // Counts every node's children list that names the group, so a stray second reference
        // would push the count above one.
        for (const json& n : doc["nodes"])
            if (n.is_object() && n.contains("children") && n["children"].is_array())
                for (const json& ch : n["children"]) refs += ch == g;
        // A scene root counts only when the scenes actually changed, so a scene that already
        // listed the same index is not counted.
        if (doc.contains("scenes") && doc["scenes"] != before.value("scenes", json()))
            refs += doc["scenes"][0]["nodes"].back() == g;
        if (std::string(c.pointer).empty()) {
            EXPECT_EQ(refs, 0u);
            EXPECT_EQ(doc.value("scenes", json()), before.value("scenes", json()));
            continue;
        }
        EXPECT_EQ(refs, 1u);
        // The expected list is the one from before with the group index appended at the end.
        json expected = json::parse(c.before);
        expected.push_back(g);
        EXPECT_EQ(doc.at(json::json_pointer(c.pointer)), expected);
    }
}

// One pad writes 48 vertex bytes and 12 index bytes. An empty payload needs no padding, so
// byteLength becomes 60. The uri and other members of an existing object entry are kept. A
// missing, non-array or empty buffers list becomes a single fresh entry, while a non-object first
// entry is left alone.
TEST(AddPadNodes, BufferEntryFollowsThePayload) {
    struct Case {
        const char* buffers;  // nullptr: member absent
        const char* after;
    };
    // 1 pad: 48 + 12 bytes after an empty payload.
    const Case cases[] = {
        {R"([{"byteLength":3,"uri":"x.bin"}])", R"([{"byteLength":60,"uri":"x.bin"}])"},
        {nullptr, R"([{"byteLength":60}])"},
        {R"("odd")", R"([{"byteLength":60}])"},
        {"[]", R"([{"byteLength":60}])"},  // an empty list would leave buffer 0 undeclared
        {"[7]", "[7]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffers ? c.buffers : "absent");
        json doc = json::object();
        if (c.buffers) doc["buffers"] = json::parse(c.buffers);
        std::string payload;
        ASSERT_TRUE(add(doc, payload, {smd_pad("1", 0, 0, 1.0, 0.6)}, {hit(0)}));
        EXPECT_EQ(doc["buffers"], json::parse(c.after));
    }
}

// Each refusal names the first member found that is not an array. The 5-byte payload shows that
// nothing is padded or appended when the call fails.
TEST(AddPadNodes, RefusesDocumentsItCannotEditAndChangesNothing) {
    struct Case {
        const char* doc;
        const char* message;
    };
    const Case cases[] = {
        {"[1,2]", "GLB JSON not an object"},
        {"null", "GLB JSON not an object"},
        {R"({"bufferViews":{}})", "GLB JSON member `bufferViews` is not an array"},
        {R"({"accessors":3})", "GLB JSON member `accessors` is not an array"},
        {R"({"meshes":"m","nodes":[]})", "GLB JSON member `meshes` is not an array"},
        {R"({"nodes":null})", "GLB JSON member `nodes` is not an array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        json doc = json::parse(c.doc);
        const json before = doc;
        std::string payload(5, 'p');
        Result<size_t> n = add(doc, payload, {smd_pad("1", 0, 0, 1.0, 0.6)}, {hit(0)});
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().chain, std::vector<std::string>{c.message});
        EXPECT_EQ(doc, before);
        EXPECT_EQ(payload, "ppppp");
    }
}

}  // namespace
}  // namespace vexil
