// The writer's output read back by an independent glTF parser (tinygltf), so a
// fixture that looks right to our own loader is also a valid GLB to others.
#include "testkit/glb_writer.h"

#include <cstring>

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include "testkit/helpers.h"
#include "util/file.h"

namespace vexil {
namespace {

// Parses GLB bytes with tinygltf. A failed parse is recorded as a test failure carrying tinygltf's
// error text, but the model is still returned and the caller carries on.
tinygltf::Model parse(const std::string& bytes) {
    tinygltf::TinyGLTF gltf;
    tinygltf::Model model;
    std::string err, warn;
    bool ok = gltf.LoadBinaryFromMemory(&model, &err, &warn,
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<unsigned>(bytes.size()));
    EXPECT_TRUE(ok) << err;
    return model;
}

// Reads four bytes at `offset` in host byte order, the same order the writer appends them in.
// memcpy avoids an unaligned read.
uint32_t u32_at(const std::string& bytes, size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// Reads element `i` of a scalar index accessor, widened to 32 bits.
uint32_t index_at(const tinygltf::Model& m, int accessor, size_t i) {
    const tinygltf::Accessor& a = m.accessors[accessor];
    const tinygltf::BufferView& v = m.bufferViews[a.bufferView];
    const unsigned char* p = m.buffers[v.buffer].data.data() + v.byteOffset + a.byteOffset;
    // 5121 is one byte and 5123 is two bytes. Anything else is read as four bytes, so element i
    // starts at p plus the width times i.
    switch (a.componentType) {
        case 5121: return p[i];
        case 5123: { uint16_t x; std::memcpy(&x, p + 2 * i, 2); return x; }
        default: { uint32_t x; std::memcpy(&x, p + 4 * i, 4); return x; }
    }
}

// Two materials, the second with no name and no base colour. One mesh holds an indexed triangle
// using material 1 and a non-indexed mode-1 primitive with no material. A root node has a matrix,
// and its child has TRS and the mesh. There are two scenes.
WriteModel two_node_model() {
    WriteModel m;
    m.materials = {{"body", std::array<double, 4>{0.1, 0.2, 0.3, 1.0}, 0.0, 0.5},
                   {"", std::nullopt, 1.0, 0.25}};
    WritePrimitive tri;
    tri.positions = {{0, 0, 0}, {1, 0, -2}, {0, 3, 0.5f}};
    tri.indices = {0, 1, 2};
    tri.material = 1;
    WritePrimitive loose;
    loose.positions = {{-1, -1, -1}, {1, 1, 1}, {0, 0, 0}};
    loose.mode = 1;
    m.meshes = {{{tri, loose}}};
    // The matrix is column-major, so elements 12 to 14 (5, 6, 7) are the translation, and the test
    // reads element 12.
    WriteNode root{"root", std::nullopt, {1}, std::array<double, 16>{1, 0, 0, 0, 0, 1, 0, 0,
                                                                      0, 0, 1, 0, 5, 6, 7, 1},
                   std::nullopt, std::nullopt, std::nullopt};
    // The rotation is a quarter turn about Z, as x, y, z, w: both z and w are the square root of
    // one half.
    WriteNode child{"child", 0, {}, std::nullopt, std::array<double, 3>{0.001, 0, 0},
                    std::array<double, 4>{0, 0, 0.7071067811865476, 0.7071067811865476},
                    std::array<double, 3>{2, 2, 2}};
    m.nodes = {root, child};
    m.scenes = {{0}, {0, 1}};
    return m;
}

// Checks the headers by offset. The 12-byte file header comes first. The JSON chunk header is at
// 12, with a length that is a multiple of 4. The binary chunk header is at 20 plus the JSON
// length. The binary chunk must end exactly at the end of the file.
TEST(GlbWriter, ContainerLayoutIsValidGlb) {
    std::string bytes = encode_glb_model(two_node_model());
    ASSERT_GE(bytes.size(), 20u);
    EXPECT_EQ(bytes.substr(0, 4), "glTF");
    EXPECT_EQ(u32_at(bytes, 4), 2u);
    EXPECT_EQ(u32_at(bytes, 8), bytes.size());
    uint32_t json_len = u32_at(bytes, 12);
    EXPECT_EQ(json_len % 4, 0u);
    EXPECT_EQ(u32_at(bytes, 16), 0x4E4F534Au);
    size_t bin_header = 20 + json_len;
    ASSERT_LT(bin_header + 8, bytes.size());
    EXPECT_EQ(u32_at(bytes, bin_header + 4), 0x004E4942u);
    EXPECT_EQ(bin_header + 8 + u32_at(bytes, bin_header), bytes.size());
}

TEST(GlbWriter, RoundTripsStructureThroughTinygltf) {
    tinygltf::Model m = parse(encode_glb_model(two_node_model()));

    ASSERT_EQ(m.materials.size(), 2u);
    EXPECT_EQ(m.materials[0].name, "body");
    EXPECT_EQ(m.materials[0].pbrMetallicRoughness.baseColorFactor,
              (std::vector<double>{0.1, 0.2, 0.3, 1.0}));
    // With no base_color the writer leaves out baseColorFactor, so tinygltf reports the glTF
    // default of all ones.
    EXPECT_EQ(m.materials[1].pbrMetallicRoughness.baseColorFactor,
              (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(m.materials[1].pbrMetallicRoughness.metallicFactor, 1.0);
    EXPECT_EQ(m.materials[1].pbrMetallicRoughness.roughnessFactor, 0.25);

    ASSERT_EQ(m.meshes.size(), 1u);
    ASSERT_EQ(m.meshes[0].primitives.size(), 2u);
    const tinygltf::Primitive& tri = m.meshes[0].primitives[0];
    const tinygltf::Primitive& loose = m.meshes[0].primitives[1];
    EXPECT_EQ(tri.material, 1);
    EXPECT_EQ(tri.mode, 4);
    // -1 is how tinygltf reports an absent material or index reference.
    EXPECT_EQ(loose.material, -1);
    EXPECT_EQ(loose.mode, 1);
    EXPECT_EQ(loose.indices, -1);

    const tinygltf::Accessor& pos = m.accessors[tri.attributes.at("POSITION")];
    EXPECT_EQ(pos.componentType, 5126);
    EXPECT_EQ(pos.type, TINYGLTF_TYPE_VEC3);
    EXPECT_EQ(pos.count, 3u);
    // The minimum and maximum are taken per axis over the three points: x runs 0 to 1, y runs 0 to
    // 3 and z runs -2 to 0.5.
    EXPECT_EQ(pos.minValues, (std::vector<double>{0, 0, -2}));
    EXPECT_EQ(pos.maxValues, (std::vector<double>{1, 3, 0.5}));
    const tinygltf::BufferView& view = m.bufferViews[pos.bufferView];
    float second[3];
    // The second vertex starts 12 bytes (three floats) into the position view.
    std::memcpy(second, m.buffers[0].data.data() + view.byteOffset + 12, 12);
    EXPECT_EQ(second[0], 1.0f);
    EXPECT_EQ(second[2], -2.0f);

    ASSERT_EQ(m.nodes.size(), 2u);
    EXPECT_EQ(m.nodes[0].matrix.size(), 16u);
    EXPECT_EQ(m.nodes[0].matrix[12], 5.0);
    EXPECT_EQ(m.nodes[0].children, (std::vector<int>{1}));
    EXPECT_EQ(m.nodes[0].mesh, -1);
    EXPECT_TRUE(m.nodes[1].matrix.empty());
    EXPECT_EQ(m.nodes[1].mesh, 0);
    EXPECT_EQ(m.nodes[1].translation, (std::vector<double>{0.001, 0, 0}));
    EXPECT_EQ(m.nodes[1].rotation[3], 0.7071067811865476);
    EXPECT_EQ(m.nodes[1].scale, (std::vector<double>{2, 2, 2}));

    ASSERT_EQ(m.scenes.size(), 2u);
    EXPECT_EQ(m.scenes[1].nodes, (std::vector<int>{0, 1}));
    // The writer sets the default scene to 0 whenever at least one scene exists.
    EXPECT_EQ(m.defaultScene, 0);
}

TEST(GlbWriter, IndexWidthsKeepValuesAndAlignment) {
    struct Case {
        int component_type;
        std::vector<uint32_t> indices;
    };
    // Each width is given the largest value it can hold (255, 65535) or a value above 2^31
    // (4000000000), so a wrong width or truncation would change what is read back.
    const Case cases[] = {
        {5121, {0, 1, 2, 255, 7}},  // odd byte count: the next view must still be aligned
        {5123, {0, 65535, 2}},
        {5125, {0, 1, 4000000000u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.component_type);
        WriteModel model;
        WritePrimitive p;
        p.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        p.indices = c.indices;
        p.index_component_type = c.component_type;
        // The primitive appears twice, so the second copy's views follow the first copy's index
        // data. With u8, five index bytes leave an odd offset that padding must round up before
        // the next position view.
        model.meshes = {{{p, p}}};
        model.nodes = {{"n", 0, {}, {}, {}, {}, {}}};
        model.scenes = {{0}};
        tinygltf::Model m = parse(encode_glb_model(model));
        for (const tinygltf::Primitive& prim : m.meshes[0].primitives) {
            const tinygltf::Accessor& a = m.accessors[prim.indices];
            EXPECT_EQ(a.componentType, c.component_type);
            EXPECT_EQ(a.count, c.indices.size());
            for (size_t i = 0; i < c.indices.size(); ++i)
                EXPECT_EQ(index_at(m, prim.indices, i), c.indices[i]);
            // The second copy's position view begins right after the first copy's index data, so
            // this holds only if padding rounds the offset up to a multiple of 4.
            EXPECT_EQ(m.bufferViews[m.accessors[prim.attributes.at("POSITION")].bufferView]
                              .byteOffset % 4,
                      0u);
        }
    }
}

// An empty model has no buffers and no binary chunk. The file is then the 12-byte header plus the
// 8-byte JSON chunk header plus the text, that is 20 plus the JSON length.
TEST(GlbWriter, EmptyModelHasNoBinaryChunk) {
    std::string bytes = encode_glb_model(WriteModel{});
    EXPECT_EQ(u32_at(bytes, 8), bytes.size());
    EXPECT_EQ(bytes.size(), 20u + u32_at(bytes, 12));
    tinygltf::Model m = parse(bytes);
    EXPECT_TRUE(m.buffers.empty());
    EXPECT_TRUE(m.scenes.empty());
}

// The file written must match encode_glb_model byte for byte. Writing under a directory that does
// not exist fails, and the first entry of the error chain names the path.
TEST(GlbWriter, WritesFileAndReportsFailure) {
    vexil::testing::TempDir dir;
    auto path = dir.path() / "m.glb";
    ASSERT_TRUE(write_glb_model(path, two_node_model()));
    EXPECT_EQ(read_file(path, kMaxGlbBytes).value(), encode_glb_model(two_node_model()));

    auto bad = write_glb_model(dir.path() / "missing" / "m.glb", WriteModel{});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().chain.at(0), "writing " + (dir.path() / "missing" / "m.glb").string());
}

}  // namespace
}  // namespace vexil
