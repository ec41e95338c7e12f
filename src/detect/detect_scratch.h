// The detector's working memory, kept between detections so that a run's 24
// orientations share one raster grid and, for the quarter turns about Z of
// one model, one band search. Only the detector and a caller going through
// the orientations of a model need it; everyone else calls
// detect_pads_iterative without it and gets the same boxes.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "detect/contact_types.h"
#include "glb/scene.h"
#include "orient/orient.h"

namespace vexil {

// Holds nothing that affects results: between calls the grid is all 0 and
// the other buffers are only capacity, but for the bands kept for a caller
// who sets same_z.
struct DetectScratch {
    std::vector<uint8_t> cell_state;
    std::vector<uint32_t> marked;
    std::vector<uint32_t> stack;
    std::vector<float> z_lo;  // per triangle, this orientation
    std::vector<float> z_hi;
    std::vector<uint64_t> band_bins;  // per triangle, the band search's histogram bin

    // Set by a caller who vouches that every triangle's Z (and so the
    // scene's Z bounds) is bit for bit what it was at the previous detection
    // with this scratch, as it is for the quarter turns about Z of one model:
    // the bands and each band's triangles found then are taken again, and
    // only what depends on X and Y is worked out anew.
    bool same_z = false;
    // What the previous detection found, for the next one to take.
    struct KeptBand {
        Band band;
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> tris;  // per material, ascending
    };
    std::vector<KeptBand> kept;
    double kept_min_band_mm = NAN, kept_band_gap_mm = NAN;
    ContactPlane kept_plane = ContactPlane::Lowest;
    bool kept_hole_pads = false, kept_smd_pads = false;
    size_t kept_tri_count = 0;
    bool have_kept = false;
};

// Whether a detection with `scratch` would take the bands kept from the
// previous one, for these parameters and a scene of `tri_count` triangles.
bool keeps_bands(const DetectScratch& scratch, const DetectionParams& params, size_t tri_count);

// How rotate_scene_for_detection turned the model.
enum class SceneTurn { Whole, BandsOnly };

// Turns the model into `out` for the next detection with `scratch`, `out`
// holding the previous turn of the same model (or nothing). A detection that
// takes the kept bands reads the kept band triangles and the scene's Z
// bounds, nothing else, and the Z bounds are those of the previous turn: so
// then only those triangles are turned, and the rest of `out`, its X and Y
// bounds included, is left as it was, fit for that detection only.
// Otherwise, or when VEXIL_DEBUG_BODY asks for the body figures of every
// turn, `out` becomes rotate_scene's whole turn (BodyGuess::WhenReported).
SceneTurn rotate_scene_for_detection(const TriList& tris, const std::vector<Material>& materials,
                                     const R3& rotation, const DetectionParams& params,
                                     const DetectScratch& scratch, OrientedScene& out);

}  // namespace vexil
