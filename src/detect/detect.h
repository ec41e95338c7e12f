// Contact detection: rotate the scene into one orientation, find the thin
// slab(s) near the bottom that hold the contacts, rasterise them into boxes.
// The types these share with every other stage are in contact_types.h; the
// working memory a run lends the detection is in detect_scratch.h.
#pragma once

#include <cstdint>
#include <vector>

#include "detect/contact_types.h"
#include "glb/scene.h"
#include "load/kicad_mod.h"
#include "orient/orient.h"

namespace vexil {

struct DetectScratch;  // detect_scratch.h

// Whether rotate_scene guesses the body materials always, or only when
// VEXIL_DEBUG_BODY asks for the classifier's figures: the detection never
// reads the guess, and a run spends a pass over the model per orientation
// on it.
enum class BodyGuess { Always, WhenReported };

// Rotates every vertex and guesses the body materials from the bottom slab
// (with BodyGuess::WhenReported only when VEXIL_DEBUG_BODY is set, leaving
// body_material_ids empty otherwise). The guess prints the classifier's
// figures to stderr when VEXIL_DEBUG_BODY is set.
//
// `reuse` lends its buffers: a caller going through the orientations of one
// model passes the previous result back in, so that one set of buffers
// serves every orientation instead of each allocating (and page faulting)
// its own. The result never depends on what `reuse` held. `tris` must not
// be the triangles of `reuse`.
OrientedScene rotate_scene(const TriList& tris, const std::vector<Material>& materials, const R3& rotation,
                           BodyGuess guess = BodyGuess::Always, OrientedScene reuse = {});

// The box rotate_scene gives the model turned by each rotation, bit for
// bit, without making the turned copies: only the vertices that can reach a
// bound are turned.
std::vector<TurnedBounds> turned_bounds_all(const TriList& tris, const std::vector<R3>& rotations);

// Colour-only guess: dark materials, darkest first.
std::vector<uint32_t> classify_body_materials(const std::vector<Material>& materials);

// How far below the board plane (mm) a contact face may lie and still be at
// it: models sink their terminals into the board by a few hundredths, but a
// housing lip or a shell peg 0.2 mm down is no contact.
inline constexpr double kBoardSlackMm = 0.1;

// One Single band, or Lower then Upper, or (the board plane under a
// through-hole part) Lower alone. Never empty.
std::vector<Band> detect_bands(const OrientedScene& scene, const DetectionParams& params);

// Boxes of the bands' triangles, ignoring the excluded materials (sorted or
// not; membership is all that matters).
std::vector<DetectedBbox> detect_pads(const OrientedScene& scene, const DetectionParams& params,
                                      const std::vector<uint32_t>& excluded);

// Tries the unfiltered detection and the one- and two-material exclusions,
// and keeps the candidate whose box count best fits the pad count. Only
// materials with triangles in a band are excluded, and past
// kMaxSearchMaterials of them (pad_search.h) only the widest. `scratch`,
// when given, lends working memory kept between calls (detect_scratch.h);
// the boxes are the same with or without it.
std::vector<DetectedBbox> detect_pads_iterative(const OrientedScene& scene, const DetectionParams& params,
                                                size_t fp_pad_count, DetectScratch* scratch = nullptr);

// How badly `boxes` contacts fit `pads` pads: a missing contact weighs ten
// extra ones. The material search ranks its candidates by it first.
int64_t count_error(size_t boxes, size_t pads);

// The parameters a run builds from its footprint: defaults, with the pitch
// replaced by the smallest positive pad-centre distance when there is one.
DetectionParams detection_params_for(const std::vector<FpPad>& pads);

// The product rules' parameters for a footprint's contact sites: the raster
// cell is an eighth of the smaller of the pad pitch and the smallest pad side
// (a hole's drill counts as its side), so that a part with few, far-apart
// pads still gets cells finer than its contacts; the material search tries
// the slab without its body first; and the board plane holds
// the contacts, with the footprint's pad kinds saying which bands to look
// for. The plane applies to the upright orientations only; the run sets it.
DetectionParams product_detection_params(const std::vector<FpPad>& sites);

// The smallest dx*dx + dy*dy over all pairs of pads that is above 0 (pads at
// one spot, and pairs with a NaN or infinite result, do not count); infinity
// when there is none. O(n log n), and equal bit for bit to the all-pairs loop.
double smallest_positive_squared_distance(const std::vector<FpPad>& pads);

}  // namespace vexil
