// Scene loading on models built in code with the GLB writer, corrupted
// documents (JSON chunk edited after encoding), and the real-chip corpus.
#include "glb/scene.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testkit/glb_writer.h"
#include "testkit/helpers.h"
#include "util/file.h"

namespace vexil {
namespace {

using nlohmann::json;
// Expected bounds of a scene with no finite position: the minimum stays at +infinity and the
// maximum at −infinity on every axis, as ModelWithoutMeshesIsEmptyWithInfiniteBounds checks.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds one primitive for the writer. An empty index list makes it non-indexed, so the loader
// takes consecutive position triples as triangles. No material loads as material index 0.
WritePrimitive prim(std::vector<std::array<float, 3>> positions, std::vector<uint32_t> indices = {},
                    std::optional<int> material = std::nullopt) {
    WritePrimitive p;
    p.positions = std::move(positions);
    p.indices = std::move(indices);
    p.material = material;
    return p;
}

// A node without a mesh only groups its children; tests use such nodes as parents whose transforms
// reach the mesh below.
WriteNode node(std::optional<int> mesh, std::vector<int> children = {}) {
    WriteNode n;
    n.mesh = mesh;
    n.children = std::move(children);
    return n;
}

// One mesh with one primitive under one root node in one scene.
WriteModel single(WritePrimitive p) {
    WriteModel m;
    // One mesh whose primitive list holds only p.
    m.meshes = {{{std::move(p)}}};
    m.nodes = {node(0)};
    // One scene whose root list is node 0.
    m.scenes = {{0}};
    return m;
}

// Coordinates are in metres, so after loading they become (0,0,0), (1,0,0) and (0,2,0) mm; the
// different x and y sizes show which axis a transform touched.
const std::vector<std::array<float, 3>> kTriangle = {{0, 0, 0}, {0.001f, 0, 0}, {0, 0.002f, 0}};

// A failed load records a non-fatal failure with the innermost cause and returns an empty scene,
// so the callers' ASSERT_EQ on the triangle count stops the test instead of reading a missing
// value.
GlbScene load_ok(const std::string& bytes, const std::string& name = "test.glb") {
    Result<GlbScene> s = load_glb_bytes(bytes, name);
    EXPECT_TRUE(s) << (s ? "" : s.error().chain.back());
    return s ? *s : GlbScene{};
}

GlbScene load_ok(const WriteModel& m) { return load_ok(encode_glb_model(m)); }

// Splits a GLB image into its JSON document and binary chunk and joins them
// back, so tests can corrupt the document in ways the writer never would.
struct Glb {
    json doc;
    std::string bin;
};

// memcpy avoids an unaligned read; the four bytes are taken in host byte order.
uint32_t u32_at(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// GLB layout: a 12-byte header, then the JSON chunk's length at 12, its type at 16 and its text
// from 20. The BIN chunk header follows at 20 + json_len and its data at 28 + json_len. Example:
// json_len 100 gives the binary length read at 120 and data from 128.
Glb split_glb(const std::string& bytes) {
    uint32_t json_len = u32_at(bytes, 12);
    Glb out{json::parse(bytes.substr(20, json_len)), {}};
    // A file that ends with the JSON chunk has no binary chunk and leaves bin empty.
    if (20 + json_len < bytes.size()) out.bin = bytes.substr(28 + json_len, u32_at(bytes, 20 + json_len));
    return out;
}

// Takes raw text rather than a json value so tests can splice in text that no json object would
// dump, such as very deep brackets.
std::string join_glb_text(std::string text, const std::string& bin_chunk) {
    while (text.size() % 4) text += ' ';
    // The JSON text above is padded with spaces and the binary chunk below with zero bytes, each
    // to a multiple of four as GLB chunks require.
    std::string bin = bin_chunk;
    while (bin.size() % 4) bin += '\0';
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // A 12-byte file header plus the 8-byte JSON chunk header, plus another 8 bytes of chunk
    // header when there is binary data. Example: 100 bytes of text and 36 of binary give 20 + 100
    // + 44 = 164.
    size_t total = 20 + text.size() + (bin.empty() ? 0 : 8 + bin.size());
    // File header (magic, version 2, total length), then the JSON chunk's length, its GLB type
    // word and its text.
    std::string out = "glTF" + u32(2) + u32(static_cast<uint32_t>(total)) +
                      u32(static_cast<uint32_t>(text.size())) + u32(0x4E4F534A) + text;
    // With no binary data the BIN chunk is left out entirely, which the external-buffer tests rely
    // on after clearing bin.
    if (!bin.empty()) out += u32(static_cast<uint32_t>(bin.size())) + u32(0x004E4942) + bin;
    return out;
}

// Standard base64 with '=' padding, enough to build a data: URI for an embedded buffer. Each 3
// input bytes give 4 characters; a 2-byte tail gives three characters and one '=', and a 1-byte
// tail gives two characters and "==".
std::string base64(const std::string& bytes) {
    static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

// dump() writes compact JSON; the binary chunk goes back unchanged.
std::string join_glb(const Glb& g) { return join_glb_text(g.doc.dump(), g.bin); }

// Encodes a valid model, lets edit change only the JSON document, and rejoins it with the original
// binary chunk. Offsets and lengths in the edited document may then no longer match the data,
// which is what the corruption tests want.
std::string edited(const WriteModel& m, const std::function<void(json&)>& edit) {
    Glb g = split_glb(encode_glb_model(m));
    edit(g.doc);
    return join_glb(g);
}

void expect_vert(const Vec3f& got, const Vec3f& want) {
    // A tolerance of 1e-4 mm absorbs the rounding of metre floats multiplied up to millimetres.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-4) << "axis " << k;
}

TEST(GlbScene, TranslatedNodeMovesTriangleAndScalesToMillimetres) {
    WriteModel m = single(prim(kTriangle));
    // 0.001 m is 1 mm along x: (0,0,0), (1,0,0) and (0,2,0) mm move to (1,0,0), (2,0,0) and
    // (1,2,0), giving bounds from (1,0,0) to (2,2,0).
    m.nodes[0].translation = std::array<double, 3>{0.001, 0, 0};
    GlbScene s = load_ok(m);
    ASSERT_EQ(s.tris.size(), 1u);
    expect_vert(s.tris[0].verts[0], {1, 0, 0});
    expect_vert(s.tris[0].verts[1], {2, 0, 0});
    expect_vert(s.tris[0].verts[2], {1, 2, 0});
    expect_vert(s.aabb_min, {1, 0, 0});
    expect_vert(s.aabb_max, {2, 2, 0});
}

// Parent: translate (0.01, 0, 0) and scale 2 via a matrix; child: rotate 90°
// about z. Applying them in the wrong order would give a different point.
TEST(GlbScene, ChildTransformIsParentTimesLocal) {
    WriteModel m;
    m.meshes = {{{prim({{0.001f, 0, 0}, {0, 0, 0}, {0, 0, 0.001f}})}}};
    WriteNode parent = node(std::nullopt, {1});
    // The matrix is column-major, so the last column carries the translation: scale 2 on each axis
    // and 0.01 m = 10 mm along x.
    parent.matrix = std::array<double, 16>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0.01, 0, 0, 1};
    WriteNode child = node(0);
    double h = std::sqrt(0.5);
    // Quaternion in (x, y, z, w) order for 90° about z.
    child.rotation = std::array<double, 4>{0, 0, h, h};
    m.nodes = {parent, child};
    m.scenes = {{0}};
    GlbScene s = load_ok(m);
    ASSERT_EQ(s.tris.size(), 1u);
    // Trace of (0.001,0,0): the child rotation gives (0,0.001,0), the parent scale (0,0.002,0) and
    // the parent translation (0.01,0.002,0), i.e. (10,2,0) mm. Local times parent would give
    // (0.012,0,0) turned to (0,0.012,0), i.e. (0,12,0).
    expect_vert(s.tris[0].verts[0], {10, 2, 0});
    expect_vert(s.tris[0].verts[1], {10, 0, 0});
    expect_vert(s.tris[0].verts[2], {10, 0, 2});
}

TEST(GlbScene, ScaleAndTranslationCombineAsTrs) {
    WriteModel m = single(prim(kTriangle));
    m.nodes[0].translation = std::array<double, 3>{0, 0, 0.005};
    m.nodes[0].scale = std::array<double, 3>{3, 1, 1};
    // Vertex (0.001,0,0) scales to (0.003,0,0) and moves by 0.005 m in z, giving (3,0,5) mm.
    GlbScene s = load_ok(m);
    ASSERT_EQ(s.tris.size(), 1u);
    expect_vert(s.tris[0].verts[1], {3, 0, 5});  // scaled first, then moved
}

// w is computed only for projective matrices; the divide happens when w is
// away from both 0 and 1.
TEST(GlbScene, HomogeneousDivideRule) {
    struct Case {
        double w;
        float expected_x;
    };
    // The point's x is 1 mm before any divide. w = 2 gives 0.5 and w = −4 gives −0.25; w = 0, w =
    // 1e-7 (near 0) and w = 1 + 1e-7 (near 1) leave x at 1.
    const Case cases[] = {{2.0, 0.5f}, {0.0, 1.0f}, {1e-7, 1.0f}, {1.0 + 1e-7, 1.0f}, {-4.0, -0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        WriteModel m = single(prim({{0.001f, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
        // Column-major, so the last element sits in the bottom row; any w other than 1 makes the
        // matrix projective while the rest stays identity.
        m.nodes[0].matrix = std::array<double, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, c.w};
        GlbScene s = load_ok(m);
        ASSERT_EQ(s.tris.size(), 1u);
        EXPECT_NEAR(s.tris[0].verts[0][0], c.expected_x, 1e-5);
    }
}

TEST(GlbScene, MaterialList) {
    struct Case {
        const char* what;
        std::vector<WriteMaterial> materials;
        std::optional<int> prim_material;
        std::vector<Material> expected;
        uint32_t tri_material;
    };
    // With no materials in the file, one grey "default" is supplied. An absent base colour becomes
    // (1,1,1,1) and an empty name stays empty. A primitive with no material takes index 0 even
    // when the file has materials.
    const Case cases[] = {
        {"no materials", {}, std::nullopt, {{"default", {0.5f, 0.5f, 0.5f, 1.0f}}}, 0},
        {"primitive without material",
         {{"pins", std::array<double, 4>{0.9, 0.8, 0.7, 1}, 1, 0.3}, {"body", std::nullopt, 0, 1}},
         std::nullopt,
         {{"pins", {0.9f, 0.8f, 0.7f, 1}}, {"body", {1, 1, 1, 1}}},
         0},
        {"named material", {{"", std::nullopt, 0, 1}, {"b", std::array<double, 4>{0, 0, 0, 0.5}, 0, 1}},
         1,
         {{"", {1, 1, 1, 1}}, {"b", {0, 0, 0, 0.5f}}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteModel m = single(prim(kTriangle, {}, c.prim_material));
        m.materials = c.materials;
        GlbScene s = load_ok(m);
        ASSERT_EQ(s.materials.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(s.materials[i].name, c.expected[i].name);
            EXPECT_EQ(s.materials[i].base_color_factor, c.expected[i].base_color_factor);
        }
        ASSERT_EQ(s.tris.size(), 1u);
        EXPECT_EQ(s.tris[0].material, c.tri_material);
    }
}

TEST(GlbScene, IndexTriplesOutOfRangeDroppedAndTrailingIgnored) {
    // Ten indices: (0,1,2) kept, (0,3,1) names a missing position, (2,1,0)
    // kept, the trailing 1 fills no triple. Position 3 exists only in the
    // bounds test below; here there are three positions.
    GlbScene s = load_ok(single(prim(kTriangle, {0, 1, 2, 0, 3, 1, 2, 1, 0, 1})));
    ASSERT_EQ(s.tris.size(), 2u);
    // The second kept triangle is (2,1,0): its first vertex is position 2 at (0,2,0) mm and its
    // last is position 0 at the origin, so dropping the middle triple left no gap in the order.
    expect_vert(s.tris[1].verts[0], {0, 2, 0});
    expect_vert(s.tris[1].verts[2], {0, 0, 0});

    // Seven indices form two whole triples and one leftover index, which adds no triangle.
    GlbScene seven = load_ok(single(prim(kTriangle, {0, 1, 2, 2, 1, 0, 1})));
    EXPECT_EQ(seven.tris.size(), 2u);
}

TEST(GlbScene, EveryIndexWidthIsWidened) {
    struct Case {
        int component_type;
        uint32_t high;  // needs the full width
    };
    // glTF component types for unsigned byte, short and int indices. Each high value is beyond the
    // next narrower type's range, and 200 is beyond a signed byte, so a truncated or sign-extended
    // read would pick another position and fail the check on verts[1].
    const Case cases[] = {{5121, 200}, {5123, 40000}, {5125, 70000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.component_type);
        std::vector<std::array<float, 3>> pts(c.high + 1, {0, 0, 0});
        pts[c.high] = {0.001f, 0.001f, 0.001f};
        // The last position is at index high. Triple (0, high, 1) is kept and (high, 0, high+1) is
        // dropped because high+1 is past the end, leaving one triangle.
        WritePrimitive p = prim(pts, {0, c.high, 1, c.high, 0, c.high + 1});
        p.index_component_type = c.component_type;
        GlbScene s = load_ok(single(p));
        ASSERT_EQ(s.tris.size(), 1u);
        expect_vert(s.tris[0].verts[1], {1, 1, 1});
    }
}

TEST(GlbScene, NonIndexedAndLineModePrimitivesReadAsTriangleLists) {
    std::vector<std::array<float, 3>> seven(7, {0, 0, 0});
    for (size_t i = 0; i < 7; ++i) seven[i] = {0.001f * static_cast<float>(i), 0, 0};
    WritePrimitive lines = prim(seven);
    // Mode 1 (lines) is still read as a triangle list: positions 0–2 and 3–5 form the two
    // triangles and position 6 is left over.
    lines.mode = 1;
    GlbScene s = load_ok(single(lines));
    ASSERT_EQ(s.tris.size(), 2u);
    expect_vert(s.tris[1].verts[0], {3, 0, 0});
    expect_vert(s.tris[1].verts[2], {5, 0, 0});
    expect_vert(s.aabb_max, {6, 0, 0});  // the seventh position counts for the bounds

    // Two positions form no triangle, yet both still set the bounds.
    GlbScene two = load_ok(single(prim({{0.001f, 0, 0}, {0, -0.001f, 0}})));
    EXPECT_TRUE(two.tris.empty());
    expect_vert(two.aabb_min, {0, -1, 0});
    expect_vert(two.aabb_max, {1, 0, 0});
}

TEST(GlbScene, BoundsCoverUnusedPositionsAndIgnoreNan) {
    float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN reaches every coordinate of its point through the matrix
    // product (0 × NaN is NaN), so its finite 9 mm must not show either.
    GlbScene s = load_ok(single(prim(
        {{0, 0, 0}, {0.001f, 0, 0}, {0, 0.001f, 0}, {0, -0.005f, 0.004f}, {nan, 0, 0.009f}},
        {0, 1, 2})));
    ASSERT_EQ(s.tris.size(), 1u);
    // Position 3, (0,−5,4) mm, is used by no triangle but still sets min y and max z. The NaN
    // point is left out whole, so its z of 9 mm does not raise the maximum.
    EXPECT_EQ(s.aabb_min, (Vec3f{0, -5, 0}));
    EXPECT_EQ(s.aabb_max, (Vec3f{1, 1, 4}));
}

TEST(GlbScene, PreOrderAcrossScenesAndRepeatedRoots) {
    // Each mesh tags its triangle with its own material so the order shows.
    WriteModel m;
    for (int i = 0; i < 4; ++i) {
        m.materials.push_back({"m" + std::to_string(i), std::nullopt, 0, 1});
        m.meshes.push_back({{prim(kTriangle, {}, i)}});
    }
    // Node 0 (mesh 0) has children 1 and 3, and node 1 (mesh 1) has child 2. Scene 0 visits
    // 0,1,2,3. Scene 1 lists node 3 as a root although it is also node 0's child, and visits 3,
    // then 0,1,2,3, which gives the nine triangles below.
    m.nodes = {node(0, {1, 3}), node(1, {2}), node(2), node(3)};
    m.scenes = {{0}, {3, 0}};
    GlbScene s = load_ok(m);
    std::vector<uint32_t> order;
    for (const Tri& t : s.tris) order.push_back(t.material);
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3, 3, 0, 1, 2, 3}));
}

TEST(GlbScene, ModelWithoutMeshesIsEmptyWithInfiniteBounds) {
    WriteModel m;
    m.nodes = {node(std::nullopt, {1}), node(std::nullopt)};
    m.scenes = {{0}};
    // One model holds only meshless nodes and the other is wholly empty. Both keep the starting
    // infinite bounds and still get the single default material.
    for (const std::string& bytes : {encode_glb_model(m), encode_glb_model(WriteModel{})}) {
        GlbScene s = load_ok(bytes);
        EXPECT_TRUE(s.tris.empty());
        EXPECT_EQ(s.aabb_min, (Vec3f{kInf, kInf, kInf}));
        EXPECT_EQ(s.aabb_max, (Vec3f{-kInf, -kInf, -kInf}));
        ASSERT_EQ(s.materials.size(), 1u);
        EXPECT_EQ(s.materials[0].name, "default");
    }
}

TEST(GlbScene, PrimitivesWithoutReadablePositionsAreSkipped) {
    WriteModel m = single(prim(kTriangle));
    m.meshes[0].primitives.push_back(prim(kTriangle));
    // Primitive 0 loses its POSITION attribute, and accessor 1 loses its buffer view so it holds
    // no data. Neither is an error; both primitives just add no triangles.
    std::string bytes = edited(m, [](json& d) {
        d["meshes"][0]["primitives"][0]["attributes"] = json::object();  // no POSITION
        d["accessors"][1].erase("bufferView");                            // no data
    });
    GlbScene s = load_ok(bytes);
    EXPECT_TRUE(s.tris.empty());
}

// A long parent chain must not recurse on the call stack.
TEST(GlbScene, DeepNodeChainLoads) {
    WriteModel m;
    m.meshes = {{{prim(kTriangle)}}};
    const int depth = 100000;
    // Node i's only child is node i+1 and the last node holds the mesh, so the single triangle
    // lies 100000 levels deep.
    for (int i = 0; i < depth; ++i)
        m.nodes.push_back(i + 1 < depth ? node(std::nullopt, {i + 1}) : node(0));
    m.scenes = {{0}};
    EXPECT_EQ(load_ok(m).tris.size(), 1u);
}

// Images are never used, so nothing about them can fail a load: not bytes
// that are no image, not a missing file, not an image naming both a file and
// a buffer view.
TEST(GlbScene, ImagesAreIgnored) {
    // Three image lists: embedded bytes that are no valid image, an image in buffer view 0, and a
    // missing file together with an image naming both a file and a view.
    const json images[] = {
        json::array({{{"uri", "data:image/png;base64,AAAAAAAA"}}}),
        json::array({{{"bufferView", 0}, {"mimeType", "image/png"}}}),
        json::array({{{"uri", "missing.png"}}, {{"bufferView", 0}, {"uri", "both.png"}}}),
    };
    for (const json& list : images) {
        SCOPED_TRACE(list.dump());
        std::string bytes = edited(single(prim(kTriangle, {0, 1, 2})), [&](json& d) {
            d["images"] = list;
            d["textures"] = json::array({{{"source", 0}}});
        });
        EXPECT_EQ(load_ok(bytes).tris.size(), 1u);
        // Each list also goes into a minimal JSON glTF document. With no GLB magic and a ".gltf"
        // name it is parsed as JSON, and since load_glb_bytes never opens files, the missing image
        // cannot fail it.
        json text = {{"asset", {{"version", "2.0"}}}, {"images", list}};
        EXPECT_TRUE(load_ok(text.dump(), "chip.gltf").tris.empty());
    }
    // tinygltf would index the buffer at this view's offset for the image;
    // the view is refused like any other view outside its buffer.
    std::string far = edited(single(prim(kTriangle)), [](json& d) {
        d["bufferViews"].push_back(
            {{"buffer", 0}, {"byteOffset", 18446744073709551615u}, {"byteLength", 16}});
        d["images"] = json::array({{{"bufferView", 1}, {"mimeType", "image/png"}}});
    });
    Result<GlbScene> s = load_glb_bytes(far, "x.glb");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().chain.back(), "buffer view 1 runs past the end of buffer 0");
}

// tinygltf copies `extras` and `extensions` recursively, so nesting depth is
// capped before it parses; brackets inside strings do not count.
TEST(GlbScene, JsonNestingDepthIsCapped) {
    struct Case {
        int extras_depth;
        bool ok;
    };
    // The root object adds one level around extras.
    const Case cases[] = {{127, true}, {128, false}, {100000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extras_depth);
        Glb g = split_glb(encode_glb_model(single(prim(kTriangle))));
        g.doc["extras"] = "here";
        std::string text = g.doc.dump();
        // The placeholder "here" with its quotes is six characters, replaced by the run of
        // brackets.
        text.replace(text.find("\"here\""), 6,
                     std::string(c.extras_depth, '[') + std::string(c.extras_depth, ']'));
        Result<GlbScene> s = load_glb_bytes(join_glb_text(text, g.bin), "deep.glb");
        EXPECT_EQ(bool(s), c.ok);
        if (!s) {
            EXPECT_EQ(s.error().chain.back(), "the JSON document nests deeper than 128 levels");
        }
    }
    WriteModel named = single(prim(kTriangle));
    // The name dumps as a JSON string holding 1000 '[' and an escaped quote before '{'. The depth
    // count must skip the whole string, escaped quote included, so none of these brackets count.
    named.nodes[0].name = std::string(1000, '[') + "\"{";
    EXPECT_EQ(load_ok(named).tris.size(), 1u);
}

struct BadCase {
    const char* what;
    std::function<void(json&)> edit;
    const char* cause;  // substring of the innermost message
};

// Model for the corruption table: two materials, one indexed mesh used by
// node 1, node 0 the parent of nodes 1 and 2.
WriteModel base_model() {
    WriteModel m;
    // A single material, so material index 1 is out of range in the table below.
    m.materials = {{"a", std::nullopt, 0, 1}};
    m.meshes = {{{prim(kTriangle, {0, 1, 2}, 0)}}};
    // Node 0 is the parent of nodes 1 and 2; node 1 holds the mesh and node 2 is empty. This lets
    // edits to node 2's children build self-children, second parents and cycles.
    m.nodes = {node(std::nullopt, {1, 2}), node(0), node(std::nullopt)};
    m.scenes = {{0}};
    return m;
}

TEST(GlbScene, CorruptDocumentsAreRejectedWithACause) {
    // accessors: 0 = positions (view 0), 1 = indices (view 1)
    const BadCase cases[] = {
        {"child out of range", [](json& d) { d["nodes"][2]["children"] = {7}; },
         "node 2 lists child 7, but there are 3 nodes"},
        {"negative child", [](json& d) { d["nodes"][2]["children"] = {-1}; },
         "node 2 lists child -1"},
        {"self child", [](json& d) { d["nodes"][2]["children"] = {2}; },
         "node 2 lists itself as a child"},
        {"two parents", [](json& d) { d["nodes"][2]["children"] = {1}; },
         "node 1 is a child of more than one node"},
        {"duplicate child", [](json& d) { d["nodes"][0]["children"] = {1, 2, 1}; },
         "node 0 lists child 1 more than once"},
        {"cycle", [](json& d) { d["nodes"][2]["children"] = {0}; },
         "its own ancestor: the children lists form a cycle"},
        {"scene root out of range", [](json& d) { d["scenes"][0]["nodes"] = {0, 3}; },
         "scene 0 names node 3, but there are 3 nodes"},
        {"mesh out of range", [](json& d) { d["nodes"][2]["mesh"] = 4; },
         "node 2 names mesh 4, but there are 1 meshes"},
        {"short matrix", [](json& d) { d["nodes"][1]["matrix"] = {1, 0, 0}; },
         "node 1 has a matrix of 3 numbers instead of 16"},
        {"long rotation", [](json& d) { d["nodes"][1]["rotation"] = {0, 0, 0, 1, 0}; },
         "node 1 has a rotation of 5 numbers instead of 4"},
        {"material out of range", [](json& d) { d["meshes"][0]["primitives"][0]["material"] = 1; },
         "primitive 0 of mesh 0 names material 1, but there are 1 materials"},
        {"position accessor out of range",
         [](json& d) { d["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 9; },
         "names POSITION accessor 9, but there are 2 accessors"},
        {"positions not VEC3", [](json& d) { d["accessors"][0]["type"] = "VEC2"; },
         "accessor 0 holds the positions of primitive 0 of mesh 0 but is not float VEC3"},
        {"positions not float", [](json& d) { d["accessors"][0]["componentType"] = 5123; },
         "is not float VEC3"},
        {"sparse positions",
         [](json& d) {
             d["accessors"][0]["sparse"] = {{"count", 1},
                                            {"indices", {{"bufferView", 1}, {"componentType", 5125}}},
                                            {"values", {{"bufferView", 0}}}};
         },
         "sparse, which is not supported"},
        {"float indices", [](json& d) { d["accessors"][1]["componentType"] = 5126; },
         "accessor 1 holds the indices of primitive 0 of mesh 0 but is not unsigned"},
        {"signed indices", [](json& d) { d["accessors"][1]["componentType"] = 5122; },
         "is not unsigned byte, short or int scalars"},
        {"huge count", [](json& d) { d["accessors"][0]["count"] = 2147483648u; },
         "accessor 0 runs past the end of buffer view 0"},
        {"count overflowing 64 bits", [](json& d) { d["accessors"][1]["count"] = 4611686018427387904u; },
         "accessor 1 runs past the end of buffer view 1"},
        {"offset past view", [](json& d) { d["accessors"][0]["byteOffset"] = 4; },
         "accessor 0 runs past the end of buffer view 0"},
        {"stride narrower than element", [](json& d) { d["bufferViews"][0]["byteStride"] = 8; },
         "accessor 0 has 12-byte elements, wider than the 8-byte stride of buffer view 0"},
        {"view past buffer", [](json& d) { d["bufferViews"][1]["byteOffset"] = 1000; },
         "buffer view 1 runs past the end of buffer 0"},
        {"view names missing buffer", [](json& d) { d["bufferViews"][0]["buffer"] = 2; },
         "buffer view 0 names buffer 2, but there are 1 buffers"},
        {"accessor names missing view", [](json& d) { d["accessors"][0]["bufferView"] = 5; },
         "accessor 0 names buffer view 5, but there are 2 buffer views"},
        {"buffer longer than the chunk", [](json& d) { d["buffers"][0]["byteLength"] = 4096; },
         "Invalid `byteLength'"},
        {"external buffer from memory", [](json& d) { d["buffers"][0]["uri"] = "m.bin"; },
         "File not found"},
        {"no asset", [](json& d) { d.erase("asset"); }, "\"asset\" object not found"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case edits the same valid base model once, so each error comes from that single
        // corruption.
        Result<GlbScene> s = load_glb_bytes(edited(base_model(), c.edit), "chip.glb");
        ASSERT_FALSE(s);
        // The chain is exactly two messages: the "loading GLB" label and one cause, with nothing
        // nested deeper.
        ASSERT_EQ(s.error().chain.size(), 2u);
        EXPECT_EQ(s.error().chain[0], "loading GLB chip.glb");
        EXPECT_NE(s.error().chain[1].find(c.cause), std::string::npos) << s.error().chain[1];
    }
}

TEST(GlbScene, BrokenContainersAreRejected) {
    std::string good = encode_glb_model(base_model());
    struct Case {
        const char* what;
        std::string bytes;
        const char* cause;
    };
    std::string bad_json = good;
    // Offset 20 is the first byte of the JSON text, so replacing its opening brace with '[' breaks
    // the syntax without changing any length.
    bad_json[20] = '[';
    std::string long_chunk = good;
    uint32_t huge = 0xFFFFFFF0u;
    // The JSON chunk length at offset 12 is set far beyond the file size.
    std::memcpy(&long_chunk[12], &huge, 4);
    // The empty string and the ten bytes are both shorter than the GLB header, and the 64 'x'
    // bytes lack the magic. Dropping the last 16 bytes leaves the lengths in the header larger
    // than the data.
    const Case cases[] = {
        {"empty", "", "Too short"},
        {"ten bytes", std::string("glTF\x02\x00\x00\x00\x0a\x00", 10), "Too short"},
        {"not glTF", std::string(64, 'x'), "Invalid magic"},
        {"truncated", good.substr(0, good.size() - 16), "Invalid glTF binary"},
        {"JSON chunk longer than the file", long_chunk, "Invalid glTF binary"},
        {"JSON syntax", bad_json, "parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<GlbScene> s = load_glb_bytes(c.bytes, "x.glb");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().chain[0], "loading GLB x.glb");
        EXPECT_NE(s.error().chain.back().find(c.cause), std::string::npos) << s.error().chain.back();
    }
}

// A few bytes of JSON can instance a mesh or a subtree many times over; the
// load refuses before allocating for it.
TEST(GlbScene, AmplifiedScenesAreRefused) {
    WriteModel tris;
    // 4096 triangles whose indices are all 0, stored as unsigned bytes (5121), so the mesh costs
    // only 12288 index bytes.
    tris.meshes = {{{prim(kTriangle, std::vector<uint32_t>(3 * 4096, 0))}}};
    tris.nodes = {node(0)};
    tris.scenes = {std::vector<int>(4097, 0)};  // 4097 × 4096 triangles > 2^24
    WritePrimitive& p = tris.meshes[0].primitives[0];
    p.index_component_type = 5121;

    WriteModel visits;
    const int depth = 8200;
    // Each node's child is the next one, and the last node's out-of-range child is removed below,
    // making a chain of 8200. Listing its root 8200 times visits every node 8200 times.
    for (int i = 0; i < depth; ++i) visits.nodes.push_back(node(std::nullopt, {i + 1}));
    visits.nodes.back().children.clear();
    visits.scenes = {std::vector<int>(8200, 0)};  // 8200 × 8200 visits > 2^26

    struct Case {
        const char* what;
        const WriteModel* model;
        const char* cause;
    };
    const Case cases[] = {{"triangles", &tris, "more than 16777216 triangles"},
                          {"node visits", &visits, "more than 67108864 node visits"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<GlbScene> s = load_glb_bytes(encode_glb_model(*c.model), "x.glb");
        ASSERT_FALSE(s);
        EXPECT_NE(s.error().chain.back().find(c.cause), std::string::npos) << s.error().chain.back();
    }
}

TEST(GlbScene, LoadsFromFiles) {
    vexil::testing::TempDir dir;
    WriteModel m = single(prim(kTriangle));
    ASSERT_TRUE(write_glb_model(dir.path() / "chip.glb", m));
    Result<GlbScene> s = load(dir.path() / "chip.glb");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tris.size(), 1u);

    // JSON glTF with its buffer in a file beside it.
    Glb g = split_glb(encode_glb_model(m));
    // The document keeps its buffer length but now names chip.bin, a file written beside it, so
    // load() must resolve the URI against the model's directory.
    g.doc["buffers"][0]["uri"] = "chip.bin";
    vexil::testing::write_text(dir.path() / "chip.bin", g.bin);
    vexil::testing::write_text(dir.path() / "chip.gltf", g.doc.dump());
    Result<GlbScene> text = load(dir.path() / "chip.gltf");
    ASSERT_TRUE(text) << text.error().chain.back();
    EXPECT_EQ(text->tris.size(), 1u);

    // Not a regular file: a directory named like the buffer.
    std::filesystem::create_directory(dir.path() / "sub");
    // sub/chip.bin is a directory, so the same document placed in sub must fail to load.
    std::filesystem::create_directory(dir.path() / "sub" / "chip.bin");
    vexil::testing::write_text(dir.path() / "sub" / "chip.gltf", g.doc.dump());
    EXPECT_FALSE(load(dir.path() / "sub" / "chip.gltf"));

    struct Case {
        std::filesystem::path path;
        const char* cause;
    };
    vexil::testing::write_text(dir.path() / "empty.glb", "");
    // A missing path reports the system error, an empty file is too short for the GLB header, and
    // the temporary directory itself is refused.
    const Case cases[] = {{dir.path() / "missing.glb", "No such file"},
                          {dir.path() / "empty.glb", "Too short"},
                          {dir.path(), "not a regular file (a directory)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Result<GlbScene> bad = load(c.path);
        ASSERT_FALSE(bad);
        // File errors too carry the full path in the outer message.
        EXPECT_EQ(bad.error().chain[0], "loading GLB " + c.path.string());
        EXPECT_NE(bad.error().chain.back().find(c.cause), std::string::npos);
    }
}

// External buffers are read only from beneath the model's directory, only
// when regular and within the size limit; every refusal is a "loading GLB"
// error naming the buffer, and nothing outside is read (the error must not
// depend on what lies there).
TEST(GlbScene, ExternalBuffersStayInsideTheModelDirectory) {
    namespace fs = std::filesystem;
    vexil::testing::TempDir root;
    const fs::path chip = root.path() / "chip";
    const Glb g = split_glb(encode_glb_model(single(prim(kTriangle))));
    vexil::testing::write_text(root.path() / "outside.bin", g.bin);
    vexil::testing::write_text(chip / "in.bin", g.bin);
    vexil::testing::write_text(chip / "sub" / "in2.bin", g.bin);
    fs::create_symlink("in.bin", chip / "link-in.bin");
    fs::create_symlink("../outside.bin", chip / "link-out.bin");
    // zero.bin points to a device and fifo.bin is a named pipe; a plain read of either would not
    // end, so both must be refused.
    fs::create_symlink("/dev/zero", chip / "zero.bin");
    ASSERT_EQ(::mkfifo((chip / "fifo.bin").c_str(), 0600), 0);
    {
        std::ofstream huge(chip / "huge.bin");
    }
    fs::resize_file(chip / "huge.bin", kMaxGlbBytes + 1);  // sparse: no disk used

    struct Case {
        std::string uri;
        const char* cause;  // nullptr: loads
    };
    // Dot segments are resolved before the check: "sub/../in.bin" stays inside but
    // "sub/../../outside.bin" does not. "..%2Foutside.bin" is percent-decoded first, so the
    // message quotes "../outside.bin". Symlinks are judged by their target: link-in.bin loads,
    // while link-out.bin and zero.bin do not.
    const Case cases[] = {
        {"in.bin", nullptr},
        {"sub/in2.bin", nullptr},
        {"sub/../in.bin", nullptr},
        {"link-in.bin", nullptr},
        {"../outside.bin", "external buffer \"../outside.bin\": outside the model's directory"},
        {"..%2Foutside.bin", "external buffer \"../outside.bin\": outside the model's directory"},
        {"sub/../../outside.bin", "outside the model's directory"},
        {"link-out.bin", "external buffer \"link-out.bin\": outside the model's directory"},
        {"zero.bin", "outside the model's directory"},
        {"../../../../../../proc/self/pagemap", "outside the model's directory"},
        {(root.path() / "outside.bin").string(), "an absolute name"},
        {"fifo.bin", "external buffer \"fifo.bin\": not a regular file (a FIFO)"},
        {"huge.bin", "external buffer \"huge.bin\": too large: 1073741825 bytes, at most 1073741824"},
        {"missing.bin", "external buffer \"missing.bin\": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        Glb model = g;
        model.doc["buffers"][0]["uri"] = c.uri;
        // Clearing bin drops the BIN chunk, so the buffer's bytes can only come from the URI.
        model.bin.clear();
        const fs::path path = chip / "chip.glb";
        vexil::testing::write_text(path, join_glb(model));
        Result<GlbScene> s = load(path);
        if (!c.cause) {
            ASSERT_TRUE(s) << s.error().chain.back();
            EXPECT_EQ(s->tris.size(), 1u);
            continue;
        }
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().chain[0], "loading GLB " + path.string());
        EXPECT_NE(s.error().chain.back().find(c.cause), std::string::npos) << s.error().chain.back();
    }

    // Embedded data stays allowed.
    Glb embedded = g;
    // A data: URI carries the buffer itself and names no file, so the directory rule does not
    // apply.
    embedded.doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64(g.bin);
    embedded.bin.clear();
    vexil::testing::write_text(chip / "embedded.glb", join_glb(embedded));
    Result<GlbScene> s = load(chip / "embedded.glb");
    ASSERT_TRUE(s) << s.error().chain.back();
    EXPECT_EQ(s->tris.size(), 1u);
}

TEST(GlbScene, EveryCorpusChipLoads) {
    auto corpus = vexil::testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "no corpus";
    int chips = 0;
    // Each chip is a directory named X holding X.glb; other entries are skipped.
    for (const auto& entry : std::filesystem::directory_iterator(*corpus)) {
        if (!entry.is_directory()) continue;
        auto glb = entry.path() / (entry.path().filename().string() + ".glb");
        if (!std::filesystem::exists(glb)) continue;
        SCOPED_TRACE(glb);
        Result<GlbScene> s = load(glb);
        ASSERT_TRUE(s) << s.error().chain.back();
        EXPECT_GT(s->tris.size(), 0u);
        // A load that succeeds always has materials, since a default is added when the file has
        // none.
        EXPECT_FALSE(s->materials.empty());
        for (int k = 0; k < 3; ++k) {
            // Finite, ordered bounds show that at least one finite position was read.
            EXPECT_TRUE(std::isfinite(s->aabb_min[k]));
            EXPECT_LE(s->aabb_min[k], s->aabb_max[k]);
        }
        ++chips;
    }
    // Fails when the corpus directory holds no chips, where every per-chip check would otherwise
    // pass without running.
    EXPECT_GT(chips, 0);
}

}  // namespace
}  // namespace vexil
