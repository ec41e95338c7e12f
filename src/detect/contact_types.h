// The plain types every stage shares about a model turned into one
// orientation and the contacts found in it: the oriented scene, the
// detection's parameters, its bands and boxes. Kept apart from the
// detector's functions and working memory so that a stage reading boxes or
// building parameters sees only these.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "glb/scene.h"

namespace vexil {

struct OrientedScene {
    TriList tris;
    std::vector<Material> materials;
    std::vector<uint32_t> body_material_ids;  // ascending
    Vec3f aabb_min;
    Vec3f aabb_max;
};

// The box of the model turned by one rotation (turned_bounds_all).
struct TurnedBounds {
    Vec3f lo, hi;
};

// Where the contact bands are looked for. Lowest: a slab at the model's
// lowest point, and a second one above a gap. Board: the model stands on the
// board at z = 0 as KiCad places it, so contacts of SMD pads are what lies at
// that plane and pins through the board reach below it (see bands.cpp).
enum class ContactPlane { Lowest, Board };

enum class RasterCover { Centre, Touch };

struct DetectionParams {
    double pad_pitch_mm = 0.5;
    double raster_step = 0.025;
    double min_band_mm = 0.05;
    double band_gap_mm = 1.0;
    ContactPlane plane = ContactPlane::Lowest;
    // Whether the footprint has holes for pins, and SMD pads; read by the
    // Board plane only.
    bool hole_pads = false;
    bool smd_pads = false;
    // Which cells a triangle marks: those whose centre it covers, or every
    // cell it overlaps (see pad_raster.h). The run may retry with Touch.
    RasterCover cover = RasterCover::Centre;
    // The material search first tries the slab without the dark (body)
    // materials, so that among equally fitting candidates the one without
    // the body wins: a body face in the slab otherwise joins a lone contact
    // whenever dropping it changes no count.
    bool body_first = false;
};

enum class BandSource { Single, Lower, Upper };

// "Single", "Lower", "Upper".
const char* band_source_name(BandSource source);

struct Band {
    float z_lo = 0;
    float z_hi = 0;
    BandSource source = BandSource::Single;
};

struct DetectedBbox {
    std::array<double, 2> bbox_min{0, 0};
    std::array<double, 2> bbox_max{0, 0};
    std::array<double, 2> centroid{0, 0};
    double area_mm2 = 0;
    BandSource band = BandSource::Single;
};

}  // namespace vexil
