// A chip directory's file names, derived from the directory's own name, and
// its info.json record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace vexil {

struct ArtifactPaths {
    std::string mpn;   // last normal path component if valid UTF-8, else ""
    std::string name;  // the chip's name in rows and messages: mpn, or "?" when it has none
    std::filesystem::path kicad_mod;
    std::filesystem::path glb;
    std::filesystem::path step;
    std::filesystem::path pdf;
    std::filesystem::path info_json;
    std::filesystem::path datasheet_json;
    // The model's annotated copy, "<mpn>-vexil.glb" beside the model, which
    // the bake writes and the pin-1 check reads back.
    std::filesystem::path baked_glb;
    std::filesystem::path pin1_image;  // "<mpn>-pin1-vision.png", the picture the pin-1 check was given
};

struct BodyDims {
    double L = 0;
    double W = 0;
    double H = 0;
};

struct InfoJson {
    std::string mpn;
    std::string category;
    std::optional<std::string> structural_type;
    std::optional<std::string> package;
    std::optional<BodyDims> body_dims_mm;
    std::optional<uint64_t> expected_pad_count;
    std::optional<uint64_t> expected_signal_pads;
    std::optional<uint64_t> expected_mechanical_thru_holes;
    std::optional<bool> has_ep;
    std::optional<bool> step_missing;
    std::optional<bool> glb_missing;
};

// The optional `provenance` member of info.json; any other shape is absent.
struct Provenance {
    std::optional<std::string> package;
    std::optional<std::string> datasheet_url;
};

// What load_info returns: the record plus the provenance object read from the
// same file (absent when the member is missing or not an object).
struct LoadedInfo {
    InfoJson info;
    std::optional<Provenance> provenance;
};

// Pure path arithmetic; never touches the file system, never fails.
ArtifactPaths artifact_paths(const std::filesystem::path& chip_dir);

// Reads <chip_dir>/info.json. Errors: "reading {}" (cause: OS error or
// invalid UTF-8) and "parsing {}" (cause: the reader's message).
Result<LoadedInfo> load_info(const std::filesystem::path& chip_dir);

// Parses info.json text (the part of load_info after reading); the error is
// the bare reader message, without the "parsing {}" context.
Result<LoadedInfo> parse_info_json(const std::string& text);

// The write-back form: all eleven keys, sorted (generic JSON object), absent
// optionals and non-finite numbers as null.
nlohmann::json info_to_json(const InfoJson& info);

}  // namespace vexil
