// Synthetic chip directories for tests and benchmarks: a parametric package
// placed in one of the 24 orientations, with its KiCad footprint, its GLB
// model and its info.json. Identical specs give byte-identical files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "orient/orient.h"
#include "testkit/glb_writer.h"
#include "testkit/synth_package.h"
#include "util/error.h"

namespace vexil {

// How the orientation reaches the model: rotated vertices, or the natural
// vertices under a node matrix.
enum class Placement { Baked, NodeMatrix };

struct SynthSpec {
    PackageKind kind = PackageKind::Soic;
    PackageParams params;  // zeros take the kind's defaults
    std::string mpn;       // empty: "SYNTH_<KIND><pins>_O<orient>"
    unsigned orient = 0;   // 0..23
    Placement placement = Placement::Baked;
    // 0: the natural set (body, contacts, marking when the package has one);
    // 1: everything in one material; n >= 2: the body, the marking (from 3
    // on), and the contacts dealt round-robin over the remaining materials.
    unsigned materials = 0;
    // Spread the footprint's pads to twice their distance from the pads'
    // centroid, so that no orientation can match.
    bool break_footprint = false;
    // Write no model and mark info.json with glb_missing.
    bool omit_glb = false;
};

struct SynthChip {
    SynthSpec spec;         // mpn and package parameters filled in
    SynthPackage package;   // natural pose
    std::vector<uint32_t> part_material;  // one per package.parts entry
    R3 placement;           // rotation from the natural pose to the written one
    std::vector<SynthPad> pads;  // the footprint as written (spread when broken)
    std::string kicad_mod;  // footprint file text
    std::string info_json;  // info.json text
    WriteModel model;       // the placed model, metres
};

// The rotation that turns the natural model into the one the detector's
// orientation `orient` (< 24) turns back: the inverse, i.e. the transpose, of
// all_24()[orient], with the single-precision residuals of the quarter turns
// rounded away so that every entry is exactly 0 or +-1.
R3 placement_rotation(unsigned orient);

// Builds everything in memory; fails on parameters that make no package, an
// orientation beyond 23, a material count beyond 64 or an mpn that is not a
// plain file name.
Result<SynthChip> make_chip(const SynthSpec& spec);

// Creates `chip_dir` (and its parents) and writes <mpn>.kicad_mod, <mpn>.glb
// (unless omitted) and info.json into it.
Status write_chip(const SynthChip& chip, const std::filesystem::path& chip_dir);

}  // namespace vexil
