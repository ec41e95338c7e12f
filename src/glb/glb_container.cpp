#include "glb/glb_container.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

#include <fmt/format.h>

#include "util/json_depth.h"
#include "util/json_text.h"

namespace vexil {

namespace {

constexpr uint32_t kMagic = 0x46546C67;      // "glTF"
constexpr uint32_t kChunkJson = 0x4E4F534A;  // "JSON"
constexpr uint32_t kChunkBin = 0x004E4942;   // "BIN\0"

uint32_t read_u32(std::string_view bytes, size_t at) {
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + k])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

void put_u32(std::string& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// One JSON value followed only by JSON whitespace (the chunk's space padding).
Result<GlbJson> parse_json_chunk(std::string_view text) {
    if (Status st = check_json_depth(text, kMaxGlbJsonDepth); !st) return fail_with(st.error(), "parsing GLB JSON chunk");
    // nlohmann's reader takes a zero byte for the end of the input, which
    // would let a zero-padded chunk (or anything after a zero byte) through.
    // No JSON text holds a raw zero byte, inside a string or out.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        return fail("parsing GLB JSON chunk", fmt::format("syntax error at byte {}: zero byte in JSON text", nul));
    try {
        return GlbJson::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
        return fail("parsing GLB JSON chunk", e.what());
    }
}

}  // namespace

Result<ParsedGlb> parse_glb(std::string_view bytes) {
    // Header: magic only; version and total length are not trusted or needed.
    // Then chunks back to back until fewer than 8 bytes remain.
    const size_t len = bytes.size();
    if (len < 12) return fail("GLB too small");
    if (read_u32(bytes, 0) != kMagic) return fail("not a GLB (magic mismatch)");
    std::optional<GlbJson> doc;
    std::optional<std::string> payload;
    size_t at = 12;
    while (at + 8 <= len) {
        const uint64_t chunk_len = read_u32(bytes, at);
        const uint32_t type = read_u32(bytes, at + 4);
        if (at + 8 + chunk_len > len) return fail("GLB chunk overflow");
        const std::string_view data = bytes.substr(at + 8, static_cast<size_t>(chunk_len));
        if (type == kChunkBin) {
            payload = std::string(data);
        } else if (type == kChunkJson) {
            Result<GlbJson> parsed = parse_json_chunk(data);
            if (!parsed) return tl::unexpected(std::move(parsed.error()));
            doc = std::move(*parsed);
        }
        at += 8 + static_cast<size_t>(chunk_len);
    }
    if (!doc) return fail("GLB has no JSON chunk");
    return ParsedGlb{std::move(*doc), std::move(payload)};
}

Result<std::string> encode_glb(const GlbJson& doc, const std::optional<std::string>& payload) {
    Result<std::string> written = json_text(doc, -1, BadUtf8::Fail);
    if (!written) return fail_with(std::move(written.error()), "serialising GLB JSON");
    std::string text = std::move(*written);
    while (text.size() % 4 != 0) text.push_back(' ');
    const bool with_bin = payload && !payload->empty();
    const size_t bin_len = with_bin ? (payload->size() + 3) / 4 * 4 : 0;
    const uint64_t total = 12 + 8 + uint64_t(text.size()) + (with_bin ? 8 + uint64_t(bin_len) : 0);
    if (total > UINT32_MAX) return fail("GLB too large", fmt::format("{} bytes do not fit a GLB", total));

    std::string out;
    out.reserve(static_cast<size_t>(total));
    put_u32(out, kMagic);
    put_u32(out, 2);
    put_u32(out, static_cast<uint32_t>(total));
    put_u32(out, static_cast<uint32_t>(text.size()));
    put_u32(out, kChunkJson);
    out += text;
    if (with_bin) {
        put_u32(out, static_cast<uint32_t>(bin_len));
        put_u32(out, kChunkBin);
        out += *payload;
        out.append(bin_len - payload->size(), '\0');
    }
    return out;
}

GlbJson json_number(double v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
}

}  // namespace vexil
