// Builds a GLB file image from a WriteModel.
//
// The document is assembled by hand with nlohmann::json rather than through
// tinygltf's writer: fixtures need exact control over what appears (a node's
// matrix versus TRS, a missing material, a primitive mode), and tests edit the
// JSON chunk afterwards to build corrupted documents. Every primitive gets its
// own position view/accessor and, when indexed, its own index view/accessor;
// all views live in the one binary buffer, each starting on a 4-byte boundary
// so float and u16/u32 data stay aligned as glTF requires.
#include "testkit/glb_writer.h"

#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "glb/gltf_constants.h"
#include "util/file.h"
#include "util/json_text.h"

namespace vexil {
namespace {

using namespace gltf;

using nlohmann::json;


void pad_to_4(std::string& bytes, char fill) {
    while (bytes.size() % 4 != 0) bytes.push_back(fill);
}

void append_raw(std::string& bin, const void* data, size_t size) {
    bin.append(static_cast<const char*>(data), size);
}

// Appends one buffer view holding `bytes` of data already in `bin` from
// `offset`, and returns its index.
int add_view(json& doc, size_t offset, size_t length, int target) {
    json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}};
    if (target != 0) view["target"] = target;
    doc["bufferViews"].push_back(std::move(view));
    return static_cast<int>(doc["bufferViews"].size()) - 1;
}

int add_positions(json& doc, std::string& bin, const std::vector<std::array<float, 3>>& positions) {
    size_t offset = bin.size();
    std::array<float, 3> lo{}, hi{};
    for (size_t i = 0; i < positions.size(); ++i) {
        append_raw(bin, positions[i].data(), sizeof(float) * 3);
        for (int k = 0; k < 3; ++k) {
            float v = positions[i][k];
            if (i == 0 || v < lo[k]) lo[k] = v;
            if (i == 0 || v > hi[k]) hi[k] = v;
        }
    }
    int view = add_view(doc, offset, bin.size() - offset, kArrayBuffer);
    pad_to_4(bin, '\0');
    json accessor = {{"bufferView", view},
                     {"componentType", kFloat},
                     {"count", positions.size()},
                     {"type", "VEC3"}};
    if (!positions.empty()) {
        accessor["min"] = {lo[0], lo[1], lo[2]};
        accessor["max"] = {hi[0], hi[1], hi[2]};
    }
    doc["accessors"].push_back(std::move(accessor));
    return static_cast<int>(doc["accessors"].size()) - 1;
}

// Index values wider than the chosen component type are truncated, which is
// what a test asking for a narrow width with a large value gets.
int add_indices(json& doc, std::string& bin, const std::vector<uint32_t>& indices,
                int component_type) {
    size_t offset = bin.size();
    for (uint32_t i : indices) {
        if (component_type == gltf::kUnsignedByte) {
            uint8_t v = static_cast<uint8_t>(i);
            append_raw(bin, &v, 1);
        } else if (component_type == gltf::kUnsignedShort) {
            uint16_t v = static_cast<uint16_t>(i);
            append_raw(bin, &v, 2);
        } else {
            append_raw(bin, &i, 4);
        }
    }
    int view = add_view(doc, offset, bin.size() - offset, kElementArrayBuffer);
    pad_to_4(bin, '\0');
    doc["accessors"].push_back({{"bufferView", view},
                                {"componentType", component_type},
                                {"count", indices.size()},
                                {"type", "SCALAR"}});
    return static_cast<int>(doc["accessors"].size()) - 1;
}

json material_json(const WriteMaterial& m) {
    json pbr = {{"metallicFactor", m.metallic}, {"roughnessFactor", m.roughness}};
    if (m.base_color) pbr["baseColorFactor"] = *m.base_color;
    json out = {{"pbrMetallicRoughness", std::move(pbr)}};
    if (!m.name.empty()) out["name"] = m.name;
    return out;
}

json node_json(const WriteNode& n) {
    json out = json::object();
    if (!n.name.empty()) out["name"] = n.name;
    if (n.mesh) out["mesh"] = *n.mesh;
    if (!n.children.empty()) out["children"] = n.children;
    if (n.matrix) out["matrix"] = *n.matrix;
    if (n.translation) out["translation"] = *n.translation;
    if (n.rotation) out["rotation"] = *n.rotation;
    if (n.scale) out["scale"] = *n.scale;
    return out;
}

void append_u32(std::string& out, uint32_t v) { append_raw(out, &v, 4); }

}  // namespace

std::string encode_glb_model(const WriteModel& model) {
    json doc = {{"asset", {{"version", "2.0"}, {"generator", "vexil glb_writer"}}}};
    std::string bin;

    for (const WriteMaterial& m : model.materials) doc["materials"].push_back(material_json(m));

    for (const WriteMesh& mesh : model.meshes) {
        json prims = json::array();
        for (const WritePrimitive& p : mesh.primitives) {
            json prim = {{"attributes", {{"POSITION", add_positions(doc, bin, p.positions)}}},
                         {"mode", p.mode}};
            if (!p.indices.empty())
                prim["indices"] = add_indices(doc, bin, p.indices, p.index_component_type);
            if (p.material) prim["material"] = *p.material;
            prims.push_back(std::move(prim));
        }
        doc["meshes"].push_back({{"primitives", std::move(prims)}});
    }

    for (const WriteNode& n : model.nodes) doc["nodes"].push_back(node_json(n));

    for (const std::vector<int>& roots : model.scenes) doc["scenes"].push_back({{"nodes", roots}});
    if (!model.scenes.empty()) doc["scene"] = 0;

    if (!bin.empty()) doc["buffers"] = json::array({{{"byteLength", bin.size()}}});

    std::string text = json_text(doc);
    pad_to_4(text, ' ');
    bool has_bin = !bin.empty();

    std::string out;
    size_t total = 12 + 8 + text.size() + (has_bin ? 8 + bin.size() : 0);
    out.reserve(total);
    out.append("glTF", 4);
    append_u32(out, 2);
    append_u32(out, static_cast<uint32_t>(total));
    append_u32(out, static_cast<uint32_t>(text.size()));
    append_u32(out, 0x4E4F534Au);  // "JSON"
    out += text;
    if (has_bin) {
        append_u32(out, static_cast<uint32_t>(bin.size()));
        append_u32(out, 0x004E4942u);  // "BIN\0"
        out += bin;
    }
    return out;
}

Status write_glb_model(const std::filesystem::path& path, const WriteModel& model) {
    std::string bytes = encode_glb_model(model);
    if (auto written = write_file_atomic(path, bytes); !written)
        return fail_with(written.error(), "writing " + path.string());
    return {};
}

}  // namespace vexil
