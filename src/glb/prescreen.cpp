// The screen runs on raw text before any tree is built: a byte scan counts
// bracket nesting outside strings (cheap, no recursion), then, only when the
// document has an "images" member, nlohmann parses it, drops the member and
// writes it back. nlohmann is the parser tinygltf itself uses, so the document
// tinygltf sees is the original one minus its images; numbers survive the
// round trip exactly.
#include "glb/prescreen.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json_depth.h"

namespace vexil {
namespace {

// The document text without "images", or nothing when it has none or does
// not parse as an object (tinygltf then reports the problem itself).
std::optional<std::string> without_images(std::string_view text) {
    nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto images = doc.find("images");
    if (images == doc.end()) return std::nullopt;
    doc.erase(images);
    return doc.dump();
}

uint32_t u32_at(std::string_view bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

void append_u32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

Result<std::optional<std::string>> screen_text(std::string_view text) {
    if (json_nesting_depth(text) > kMaxGltfJsonDepth)
        return fail(fmt::format("the JSON document nests deeper than {} levels", kMaxGltfJsonDepth));
    return without_images(text);
}

}  // namespace

Result<std::optional<std::string>> prescreen_gltf(std::string_view bytes, bool ascii) {
    if (ascii) return screen_text(bytes);

    if (bytes.size() < 20 || bytes.substr(0, 4) != "glTF") return std::nullopt;
    uint64_t json_len = u32_at(bytes, 12);
    uint64_t length = u32_at(bytes, 8);
    if (20 + json_len > bytes.size() || 20 + json_len > length) return std::nullopt;

    Result<std::optional<std::string>> text = screen_text(bytes.substr(20, json_len));
    if (!text || !*text) return text;

    // Same container with the shorter JSON chunk; the length field keeps its
    // relation to the chunks that follow.
    std::string json = std::move(**text);
    while (json.size() % 4 != 0) json.push_back(' ');
    uint64_t new_length = length - json_len + json.size();
    if (new_length > std::numeric_limits<uint32_t>::max())
        return fail("the GLB container grows past 4 GiB without its images");
    std::string out;
    out.reserve(bytes.size() - json_len + json.size());
    out.append(bytes.substr(0, 8));
    append_u32(out, static_cast<uint32_t>(new_length));
    append_u32(out, static_cast<uint32_t>(json.size()));
    out.append(bytes.substr(16, 4));
    out += json;
    out.append(bytes.substr(20 + json_len));
    return std::optional<std::string>(std::move(out));
}

}  // namespace vexil
