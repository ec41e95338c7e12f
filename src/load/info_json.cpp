// Reading info.json into InfoJson.
//
// The record is read strictly: one JSON object, nothing after it, required
// keys present, every known key of the right type, and no known key twice.
// Only the keys the record knows are checked (the eleven top-level ones and
// L/W/H inside body_dims_mm); unknown members may hold any JSON value, which
// is why the text goes through our own reader (info_json_text) rather than
// nlohmann's, which fails on values it cannot represent.
#include "load/chip_dir.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "load/info_json_text.h"
#include "util/file.h"

namespace vexil {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
        case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
        case json::value_t::string: return fmt::format("string {}", v.dump());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

tl::unexpected<Error> invalid_type(const json& v, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", type_name(v), expected));
}

Result<std::string> read_string(const json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

// Only non-negative integers written without fraction or exponent fit; a
// negative number ("-0" included) is stored as a signed integer and rejected.
Result<uint64_t> read_u64(const json& v) {
    if (!v.is_number_unsigned()) return invalid_type(v, "u64");
    return v.get<uint64_t>();
}

Result<bool> read_bool(const json& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
}

Result<double> read_f64(const json& v) {
    if (!v.is_number()) return invalid_type(v, "f64");
    double d = v.get<double>();
    // JSON has no infinities; an exponent too large to represent is an error.
    if (!std::isfinite(d)) return fail("number out of range");
    return d;
}

Result<BodyDims> read_dims(const json& v) {
    if (!v.is_object()) return invalid_type(v, "struct BodyDims");
    BodyDims d;
    for (auto [key, field] : {std::pair{"L", &d.L}, {"W", &d.W}, {"H", &d.H}}) {
        auto it = v.find(key);
        if (it == v.end()) return fail(fmt::format("missing field `{}`", key));
        auto x = read_f64(*it);
        if (!x) return tl::unexpected(x.error());
        *field = *x;
    }
    return d;
}

// Reads an optional member: absent and null both leave the field empty.
template <class T, class F>
Status read_optional(const json& obj, const char* key, std::optional<T>& out, F read) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    auto v = read(*it);
    if (!v) return tl::unexpected(v.error());
    out = std::move(*v);
    return {};
}

Status read_required(const json& obj, const char* key, std::string& out) {
    auto it = obj.find(key);
    if (it == obj.end()) return fail(fmt::format("missing field `{}`", key));
    auto v = read_string(*it);
    if (!v) return tl::unexpected(v.error());
    out = std::move(*v);
    return {};
}

Result<InfoJson> read_info(const json& doc) {
    if (!doc.is_object()) return invalid_type(doc, "struct InfoJson");
    InfoJson info;
    for (Status st : {
             read_required(doc, "mpn", info.mpn),
             read_required(doc, "category", info.category),
             read_optional(doc, "structural_type", info.structural_type, read_string),
             read_optional(doc, "package", info.package, read_string),
             read_optional(doc, "body_dims_mm", info.body_dims_mm, read_dims),
             read_optional(doc, "expected_pad_count", info.expected_pad_count, read_u64),
             read_optional(doc, "expected_signal_pads", info.expected_signal_pads, read_u64),
             read_optional(doc, "expected_mechanical_thru_holes",
                           info.expected_mechanical_thru_holes, read_u64),
             read_optional(doc, "has_ep", info.has_ep, read_bool),
             read_optional(doc, "step_missing", info.step_missing, read_bool),
             read_optional(doc, "glb_missing", info.glb_missing, read_bool),
         }) {
        if (!st) return tl::unexpected(st.error());
    }
    return info;
}

// The provenance member is never an error: anything but an object is absent,
// and so is any member of it that is not a string.
std::optional<Provenance> read_provenance(const json& doc) {
    auto it = doc.find("provenance");
    if (it == doc.end() || !it->is_object()) return std::nullopt;
    Provenance p;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto m = it->find(key);
        if (m == it->end() || !m->is_string()) return std::nullopt;
        return m->get<std::string>();
    };
    p.package = text("package");
    p.datasheet_url = text("datasheet_url");
    return p;
}

}  // namespace

Result<LoadedInfo> parse_info_json(const std::string& text) {
    // The reader decodes escapes only and copies other bytes as they are, so
    // it must be given text: a record holding bytes that are not UTF-8 could
    // not be written out again.
    if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    Result<json> doc = read_info_members(text);
    if (!doc) return tl::unexpected(doc.error());
    auto info = read_info(*doc);
    if (!info) return tl::unexpected(info.error());
    return LoadedInfo{std::move(*info), read_provenance(*doc)};
}

Result<LoadedInfo> load_info(const fs::path& chip_dir) {
    fs::path path = chip_dir / "info.json";
    auto text = read_file(path, kMaxInfoJsonBytes);
    if (!text) return fail_with(text.error(), fmt::format("reading {}", path.string()));
    if (!is_valid_utf8(*text))
        return fail(fmt::format("reading {}", path.string()), "stream did not contain valid UTF-8");
    auto loaded = parse_info_json(*text);
    if (!loaded) return fail_with(loaded.error(), fmt::format("parsing {}", path.string()));
    return loaded;
}

json info_to_json(const InfoJson& info) {
    auto number = [](double d) { return std::isfinite(d) ? json(d) : json(nullptr); };
    auto opt = [](const auto& v) { return v ? json(*v) : json(nullptr); };
    json out = json::object();
    out["mpn"] = info.mpn;
    out["category"] = info.category;
    out["structural_type"] = opt(info.structural_type);
    out["package"] = opt(info.package);
    if (info.body_dims_mm) {
        const BodyDims& d = *info.body_dims_mm;
        out["body_dims_mm"] = json{{"L", number(d.L)}, {"W", number(d.W)}, {"H", number(d.H)}};
    } else {
        out["body_dims_mm"] = nullptr;
    }
    out["expected_pad_count"] = opt(info.expected_pad_count);
    out["expected_signal_pads"] = opt(info.expected_signal_pads);
    out["expected_mechanical_thru_holes"] = opt(info.expected_mechanical_thru_holes);
    out["has_ep"] = opt(info.has_ep);
    out["step_missing"] = opt(info.step_missing);
    out["glb_missing"] = opt(info.glb_missing);
    return out;
}

}  // namespace vexil
