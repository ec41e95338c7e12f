// The first step of reading info.json: its text checked as one JSON value,
// and only the members the record and its provenance use built into a
// document. Everything else is checked for syntax and skipped unread, so a
// member the program does not know can hold anything JSON allows (a number
// too large for a double, a lone surrogate escape) without costing the chip
// its structural type.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace vexil {

// Deeper nesting than this is refused before reading, as in the other JSON
// readers: nothing in info.json nests more than three levels.
inline constexpr size_t kMaxInfoJsonDepth = 512;

// The document: the top-level value with, when it is an object, only the
// eleven record keys and `provenance`; inside `body_dims_mm` only L, W and H;
// inside `provenance` only `package` and `datasheet_url`, and those only when
// they can be read (a member that cannot counts as absent). Errors: syntax
// errors "{what} at line {} column {}", "duplicate field `{}`" for a record
// key given twice (top level or inside body_dims_mm), "number out of range"
// and "lone surrogate in string" inside members that are read, and "JSON
// nested deeper than 512 levels".
Result<nlohmann::json> read_info_members(std::string_view text);

}  // namespace vexil
