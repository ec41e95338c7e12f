#include "inspector/bake/pad_mesh.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "glb/gltf_constants.h"
#include "load/model_frame.h"

namespace vexil {

namespace {

using namespace gltf;

constexpr size_t kVertexStride = 12;  // one vertex: 3 floats
constexpr size_t kVertexBlock = 48;   // 4 vertices of 3 floats
constexpr size_t kIndexBlock = 12;    // 6 unsigned 16-bit indices

// Half of a pad side in millimetres, at least 0.05; a NaN size takes the
// minimum (not-a-number never wins a maximum).
double half_size(double size_mm) {
    const double h = size_mm * 0.5;
    return h >= 0.05 ? h : 0.05;
}

void put_le(std::string& out, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

void put_f32(std::string& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    put_le(out, bits, 4);
}

void pad_to_4(std::string& payload) {
    while (payload.size() % 4 != 0) payload.push_back('\0');
}

GlbJson vec3_json(const Vec3f& v) {
    return GlbJson::array({json_number(static_cast<double>(v[0])), json_number(static_cast<double>(v[1])),
                           json_number(static_cast<double>(v[2]))});
}

// Points the first buffer at the grown payload. A document without a usable
// buffer list gets one, so the new buffer views never name a buffer that is
// not declared; a first entry of some other kind is left as it is.
void set_buffer_length(GlbJson& doc, size_t length) {
    auto it = doc.find("buffers");
    if (it == doc.end() || !it->is_array()) {
        doc["buffers"] = GlbJson::array({GlbJson{{"byteLength", length}}});
    } else if (it->empty()) {
        it->push_back(GlbJson{{"byteLength", length}});
    } else if ((*it)[0].is_object()) {
        (*it)[0]["byteLength"] = length;
    }
}

}  // namespace

PadRect pad_rect(const FpPad& pad, double z_mm) {
    // Centre and half sizes are formed in double precision and rounded once;
    // the corners are then single-precision sums, as a reader of the floats
    // would compute them.
    const auto [mx, my] = to_model_frame(pad.x_mm, pad.y_mm);
    const float cx = static_cast<float>(mx * 0.001);
    const float cy = static_cast<float>(my * 0.001);
    const float hx = static_cast<float>(half_size(pad.w_mm) * 0.001);
    const float hy = static_cast<float>(half_size(pad.h_mm) * 0.001);
    const float zz = static_cast<float>(z_mm * 0.001);
    return PadRect{{cx - hx, cy - hy, zz}, {cx + hx, cy + hy, zz}};
}

Status check_editable_document(const GlbJson& doc) {
    if (!doc.is_object()) return fail("GLB JSON not an object");
    for (const char* key : {"bufferViews", "accessors", "meshes", "nodes"}) {
        auto it = doc.find(key);
        if (it != doc.end() && !it->is_array()) return fail(fmt::format("GLB JSON member `{}` is not an array", key));
    }
    return {};
}

GlbJson& array_member(GlbJson& doc, const char* key) {
    GlbJson& member = doc[key];
    if (member.is_null()) member = GlbJson::array();
    return member;
}

size_t append_pad_meshes(GlbJson& doc, std::string& payload, const std::vector<PadRect>& rects) {
    // Layout: all vertex blocks, then all index blocks, each pad's triangles
    // indexed relative to its own four vertices (0 1 2, 0 2 3).
    pad_to_4(payload);
    const size_t p0 = payload.size();
    for (const PadRect& r : rects) {
        const Vec3f corners[4] = {{r.min[0], r.min[1], r.min[2]},
                                  {r.max[0], r.min[1], r.min[2]},
                                  {r.max[0], r.max[1], r.min[2]},
                                  {r.min[0], r.max[1], r.min[2]}};
        for (const Vec3f& c : corners)
            for (float f : c) put_f32(payload, f);
    }
    const size_t p1 = payload.size();
    for (size_t k = 0; k < rects.size(); ++k)
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) put_le(payload, i, 2);
    pad_to_4(payload);
    const size_t p2 = payload.size();

    set_buffer_length(doc, p2);

    // Every pad's position accessor reads its own 48 bytes of the one vertex
    // view; glTF requires a view shared by vertex accessors to state its
    // stride, here the 12 bytes of one tightly packed VEC3.
    GlbJson& views = array_member(doc, "bufferViews");
    const size_t pos_view = views.size();
    views.push_back({{"buffer", 0},
                     {"byteOffset", p0},
                     {"byteLength", p1 - p0},
                     {"byteStride", kVertexStride},
                     {"target", kArrayBuffer}});
    const size_t idx_view = views.size();
    views.push_back(
        {{"buffer", 0}, {"byteOffset", p1}, {"byteLength", p2 - p1}, {"target", kElementArrayBuffer}});

    GlbJson& accessors = array_member(doc, "accessors");
    GlbJson& meshes = array_member(doc, "meshes");
    const size_t first_mesh = meshes.size();
    for (size_t k = 0; k < rects.size(); ++k) {
        const size_t pos = accessors.size();
        accessors.push_back({{"bufferView", pos_view},
                             {"byteOffset", kVertexBlock * k},
                             {"componentType", kFloat},
                             {"type", "VEC3"},
                             {"count", 4},
                             {"min", vec3_json(rects[k].min)},
                             {"max", vec3_json(rects[k].max)}});
        const size_t idx = accessors.size();
        accessors.push_back({{"bufferView", idx_view},
                             {"byteOffset", kIndexBlock * k},
                             {"componentType", kUnsignedShort},
                             {"type", "SCALAR"},
                             {"count", 6}});
        GlbJson primitive = {{"attributes", {{"POSITION", pos}}}, {"indices", idx}, {"mode", kTriangles}};
        meshes.push_back({{"primitives", GlbJson::array({std::move(primitive)})}});
    }
    return first_mesh;
}

GlbJson vexil_extras(GlbJson meta) {
    GlbJson extras = GlbJson::object();
    extras["vexil"] = std::move(meta);
    return extras;
}

}  // namespace vexil
