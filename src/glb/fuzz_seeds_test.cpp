// The GLB fuzzer's corpus in fuzz/seeds/glb_fuzz: the seed models are built
// here (VEXIL_WRITE_GLB_SEEDS=1 rewrites them), and every file there, seeds
// and saved fuzzer findings alike, is loaded as a regression test.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "glb/scene.h"
#include "testkit/glb_writer.h"
#include "testkit/helpers.h"
#include "util/file.h"

namespace vexil {
namespace {

// Both tests use this directory in the source tree; the first writes to it only when rewriting
// seeds.
std::filesystem::path seed_dir() {
    return std::filesystem::path(VEXIL_SOURCE_DIR) / "fuzz" / "seeds" / "glb_fuzz";
}

// Takes glTF numeric codes: `type` is the index component type (5121 unsigned byte, 5123 unsigned
// short, 5125 unsigned int) and `mode` the primitive mode (4 triangles, 1 lines); a nullopt
// material leaves the primitive without one.
WritePrimitive prim(std::vector<std::array<float, 3>> pts, std::vector<uint32_t> idx, int type,
                    int mode, std::optional<int> material) {
    WritePrimitive p;
    p.positions = std::move(pts);
    p.indices = std::move(idx);
    p.index_component_type = type;
    p.mode = mode;
    p.material = material;
    return p;
}

// Each key becomes a file name in the seed directory.
std::map<std::string, WriteModel> seed_models() {
    std::map<std::string, WriteModel> out;

    WriteModel tri;
    tri.materials = {{"body", std::array<double, 4>{0.1, 0.1, 0.1, 1}, 0, 0.5}};
    tri.meshes = {{{prim({{0, 0, 0}, {0.001f, 0, 0}, {0, 0.001f, 0}}, {0, 1, 2}, 5123, 4, 0)}}};
    tri.nodes = {{"chip", 0, {}, {}, std::array<double, 3>{0.001, 0, 0}, {}, {}}};
    tri.scenes = {{0}};
    out["seed-triangle.glb"] = tri;

    WriteModel tree;
    tree.materials = {{"pins", std::array<double, 4>{0.8, 0.8, 0.8, 1}, 1, 0.2}, {"", {}, 0, 1}};
    // Seven indices, not a multiple of three, and the last one (9) points past the four positions;
    // the second primitive has no indices, draws lines and has no material.
    tree.meshes = {{{prim({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2, 0, 2, 3, 9}, 5121,
                          4, 1),
                     prim({{0, 0, 0}, {1, 1, 1}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 0, 1}}, {}, 5125,
                          1, std::nullopt)}},
                   {{prim({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {0, 1, 2}, 5125, 4, 0)}}};
    WriteNode root{"root", std::nullopt, {1, 2}, {}, {}, {}, {}};
    // The glTF matrix is column-major: a uniform scale of 2, with the last column moving by 0.5
    // along x.
    root.matrix = std::array<double, 16>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0.5, 0, 0, 1};
    // The quaternion (x, y, z, w) turns a quarter turn about z, followed by a scale of 1, 2, 3 per
    // axis.
    WriteNode a{"a", 0, {3}, {}, {}, std::array<double, 4>{0, 0, 0.7071068, 0.7071068},
                std::array<double, 3>{1, 2, 3}};
    WriteNode b{"b", 1, {}, {}, std::array<double, 3>{0, 0, -1}, {}, {}};
    WriteNode c{"c", 1, {}, {}, {}, {}, {}};
    tree.nodes = {root, a, b, c};
    // The second scene has b as a root, and b is also a child of root, so b is reached twice.
    tree.scenes = {{0}, {2, 0}};
    out["seed-tree.glb"] = tree;

    // This model has no meshes or materials; its only node has no mesh.
    WriteModel empty;
    empty.nodes = {{"lonely", std::nullopt, {}, {}, {}, {}, {}}};
    empty.scenes = {{0}};
    out["seed-no-mesh.glb"] = empty;
    return out;
}

// Turns each 3 input bytes into 4 characters, padding a short tail with '='. For example, "M"
// (0x4D) gives indices 19 and 16, which yields "TQ==".
std::string base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? abc[v & 63] : '=';
    }
    return out;
}

// The same model as JSON glTF with its buffer inline as a data URI, so the
// fuzzer also starts on the text path.
std::string as_gltf_text(const std::string& glb) {
    // GLB layout: a 12-byte header, then the JSON chunk's length and type (8 bytes) with its data
    // at 20, then the binary chunk's 8-byte header at 20+json_len and its data at 28+json_len.
    uint32_t json_len, bin_len;
    std::memcpy(&json_len, glb.data() + 12, 4);
    std::memcpy(&bin_len, glb.data() + 20 + json_len, 4);
    nlohmann::json doc = nlohmann::json::parse(glb.substr(20, json_len));
    doc["buffers"][0]["uri"] =
        "data:application/octet-stream;base64," + base64(glb.substr(28 + json_len, bin_len));
    return doc.dump();
}

TEST(GlbFuzzSeeds, SeedsAreCurrentAndLoad) {
    // Any value of the variable turns rewriting on, even an empty one.
    bool rewrite = std::getenv("VEXIL_WRITE_GLB_SEEDS") != nullptr;
    std::map<std::string, std::string> seeds;
    for (const auto& [name, model] : seed_models()) seeds[name] = encode_glb_model(model);
    seeds["seed-triangle.gltf"] = as_gltf_text(seeds["seed-triangle.glb"]);
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        auto path = seed_dir() / name;
        // The seed is written before it is read back, so the comparison below checks the fresh
        // bytes.
        if (rewrite) ASSERT_TRUE(write_file_atomic(path, bytes));
        Result<std::string> stored = read_file(path, kMaxGlbBytes);
        ASSERT_TRUE(stored) << "missing seed; run with VEXIL_WRITE_GLB_SEEDS=1";
        EXPECT_EQ(*stored, bytes) << "stale seed; run with VEXIL_WRITE_GLB_SEEDS=1";
        EXPECT_TRUE(load_glb_bytes(bytes, name));
    }
}

// Inputs the fuzzer once found troublesome stay here; each must come back as
// a value (loaded or a two-level error), never a crash.
TEST(GlbFuzzSeeds, EveryStoredInputLoadsOrFailsCleanly) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seed_dir())) {
        SCOPED_TRACE(entry.path());
        Result<std::string> bytes = read_file(entry.path(), kMaxGlbBytes);
        ASSERT_TRUE(bytes);
        // Bytes that open with '{' get a .gltf name, since JSON text starts that way; everything
        // else gets a .glb name.
        std::string name = !bytes->empty() && (*bytes)[0] == '{' ? "fuzz.gltf" : "fuzz.glb";
        Result<GlbScene> scene = load_glb_bytes(*bytes, name);
        if (scene) {
            // Each material index must stay within the material list, so later lookups by index
            // are in range.
            for (const Tri& t : scene->tris) ASSERT_LT(t.material, scene->materials.size());
        } else {
            EXPECT_GE(scene.error().chain.size(), 2u);
        }
        ++files;
    }
    // Four seeds come from the first test, so any count below four means the directory is
    // incomplete.
    EXPECT_GE(files, 4);
}

}  // namespace
}  // namespace vexil
