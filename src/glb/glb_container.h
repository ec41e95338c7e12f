// The binary glTF container at the level of its raw parts: a JSON document and
// an optional binary payload. The bake and the pin-1 write-back edit the
// document as generic JSON and append to the payload; this is the split and
// the join. Reading is lenient (version and total length are not checked,
// unknown chunks are skipped); writing produces the standard layout.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace vexil {

// The document model of GLB editing: objects keep their members sorted by
// key (nlohmann::json's default std::map), so members come out in byte order
// of their keys whatever the order they were added or read in.
using GlbJson = nlohmann::json;

struct ParsedGlb {
    GlbJson doc;                         // any JSON value, as parsed
    std::optional<std::string> payload;  // absent when the file has no BIN chunk
};

// Deeper JSON than this is refused before parsing: nlohmann's copy and dump
// recurse once per level, so a chunk of 100000 '[' would overflow the stack.
inline constexpr size_t kMaxGlbJsonDepth = 512;

// Splits a GLB file. Errors: "GLB too small", "not a GLB (magic mismatch)",
// "GLB chunk overflow", "parsing GLB JSON chunk" (over the JSON reader's
// message) and "GLB has no JSON chunk". A later JSON or BIN chunk replaces an
// earlier one.
Result<ParsedGlb> parse_glb(std::string_view bytes);

// Joins a document and a payload into a GLB file: compact JSON with sorted
// keys padded with spaces, the payload padded with zero bytes, and a BIN
// chunk only when the payload is given and not empty. Fails only when the
// JSON writer does (a string that is not valid UTF-8).
Result<std::string> encode_glb(const GlbJson& doc, const std::optional<std::string>& payload);

// A JSON number for the document, or null when `v` is not finite.
GlbJson json_number(double v);

}  // namespace vexil
