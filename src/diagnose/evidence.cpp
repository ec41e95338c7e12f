// Evidence for the explanation, gathered in the run's chosen orientation.
//
// The scene is rotated once more (the run drops its oriented scenes), the
// contact bands are found again as the run found them, and every pad's
// vertical ray is cast where the run placed the footprint: the pad's
// model-frame centre minus the run's centroid offset. Nothing else of the
// run is repeated; boxes, matches and residuals are read from its output.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "diagnose/diagnose.h"
#include "detect/detect.h"
#include "diagnose/thresholds.h"
#include "load/contact_sites.h"
#include "load/model_frame.h"
#include "raycast/raycast.h"

namespace vexil {

namespace {

using namespace diagnose_limits;

struct Frame {
    const OrientedScene& scene;
    std::vector<uint32_t> body;  // ascending
    std::vector<Band> bands;
    double z0 = 0;
    std::array<double, 2> offset{0, 0};  // run's centroid offset, model frame
};

// The slab classification's body materials, kept only when also dark (when
// the model has a dark material at all).
std::vector<uint32_t> body_materials(const OrientedScene& s) {
    std::vector<uint32_t> dark = classify_body_materials(s.materials);
    std::sort(dark.begin(), dark.end());
    if (dark.empty()) return s.body_material_ids;
    std::vector<uint32_t> out;
    std::set_intersection(s.body_material_ids.begin(), s.body_material_ids.end(), dark.begin(), dark.end(),
                          std::back_inserter(out));
    return out;
}

std::string material_name(const OrientedScene& s, uint32_t material) {
    return material < s.materials.size() ? s.materials[material].name : std::string();
}

bool in_plane(const Frame& f, double z) {
    for (const Band& b : f.bands)
        if (z >= double(b.z_lo) - kPlaneToleranceMm && z <= double(b.z_hi) + kPlaneToleranceMm) return true;
    return false;
}

// What one vertical ray met, lowest first.
RayEvidence read_ray(const Frame& f, std::vector<Hit> hits) {
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.z < b.z; });
    RayEvidence r;
    r.n_hits = hits.size();
    if (hits.empty()) return r;
    const uint32_t bottom_mat = f.scene.tris[hits.front().tri].material;
    r.bottom_height_mm = double(hits.front().z) - f.z0;
    r.bottom_material = material_name(f.scene, bottom_mat);
    r.bottom_is_body = std::binary_search(f.body.begin(), f.body.end(), bottom_mat);
    // Contact material wins over body material at the same plane: a ray
    // through a lead resting on the body's underside meets both.
    for (const Hit& h : hits) {
        if (!in_plane(f, h.z)) continue;
        const uint32_t m = f.scene.tris[h.tri].material;
        const bool body = std::binary_search(f.body.begin(), f.body.end(), m);
        if (!r.plane_height_mm || (r.plane_is_body && !body)) {
            r.plane_height_mm = double(h.z) - f.z0;
            r.plane_material = material_name(f.scene, m);
            r.plane_is_body = body;
        }
        if (!body) break;
    }
    return r;
}

bool covers(const DetectedBbox& b, double x, double y) {
    return x >= b.bbox_min[0] && x <= b.bbox_max[0] && y >= b.bbox_min[1] && y <= b.bbox_max[1];
}

bool covers_other_pad(const DetectedBbox& b, const std::vector<FpPad>& pads, size_t i) {
    for (size_t k = 0; k < pads.size(); ++k) {
        if (k == i) continue;
        const auto [x, y] = to_model_frame(pads[k].x_mm, pads[k].y_mm);
        if (covers(b, x, y)) return true;
    }
    return false;
}

constexpr size_t kRaysPerPad = 9;
constexpr size_t kCentreRay = 4;

bool passes(const RunOutput& run, size_t i) {
    return i < run.attempt.pad_results.size() && run.attempt.pad_results[i].inside_pass;
}

// The rays under a pad, in model-frame footprint coordinates: a 3 × 3 set
// at kPadSampleFraction of its half size, row by row, its centre in the
// middle (kCentreRay).
std::vector<std::array<double, 2>> pad_ray_points(const FpPad& pad) {
    const auto [mx, my] = to_model_frame(pad.x_mm, pad.y_mm);
    const std::array<double, 2> ext = pad_extent(pad);
    const double hx = 0.5 * ext[0] * kPadSampleFraction, hy = 0.5 * ext[1] * kPadSampleFraction;
    std::vector<std::array<double, 2>> pts;
    for (int sx = -1; sx <= 1; ++sx)
        for (int sy = -1; sy <= 1; ++sy) pts.push_back({mx + sx * hx, my + sy * hy});
    return pts;
}

// `rays` holds what this pad's rays met, in pad_ray_points order.
PadEvidence pad_evidence(const Frame& f, const std::vector<FpPad>& pads, size_t i, const RunOutput& run,
                         std::vector<Hit>* rays) {
    const FpPad& pad = pads[i];
    PadEvidence e;
    e.pad_idx = i;
    e.pad_id = pad.id;
    e.centre_mm = {pad.x_mm, pad.y_mm};
    e.pad_size_mm = pad_extent(pad);
    if (i < run.attempt.pad_results.size()) {
        const PadResult& r = run.attempt.pad_results[i];
        e.inside_pass = r.inside_pass;
        e.residual_mm = r.residual_mm;
        if (r.detected_idx && *r.detected_idx < run.detected.size()) {
            const DetectedBbox& b = run.detected[*r.detected_idx];
            e.box_idx = r.detected_idx;
            e.box_size_mm = {b.bbox_max[0] - b.bbox_min[0], b.bbox_max[1] - b.bbox_min[1]};
            e.box_centre_mm = {b.centroid[0], -b.centroid[1]};
            e.box_covers_other_pad = covers_other_pad(b, pads, i);
        }
    }
    if (e.inside_pass) return e;  // nothing to explain: no rays
    for (size_t k = 0; k < kRaysPerPad; ++k) {
        const RayEvidence r = read_ray(f, std::move(rays[k]));
        if (k == kCentreRay) e.centre_ray = r;
        ++e.rays_cast;
        if (!r.plane_height_mm || r.plane_is_body) continue;
        if (e.contact_rays++ == 0) {
            e.contact_material = r.plane_material;
            e.contact_height_mm = r.plane_height_mm;
        }
    }
    return e;
}

}  // namespace

namespace {

// A turn the run settled on only because nothing fitted better: the best
// attempt is turned, fails, and holds less than half the pads.
bool turn_unsettled(const RunOutput& run, size_t pad_count) {
    return run.attempt.orientation_idx != 0 && run.attempt.verdict != Verdict::Pass &&
           double(run.attempt.inside_pass_count) < kSettledTurnPadShare * double(pad_count);
}

// The model in its own pose, placed as KiCad places it (its origin on the
// footprint's), with no box matched to any pad.
RunOutput own_pose(const std::vector<FpPad>& pads) {
    RunOutput own;
    for (size_t i = 0; i < pads.size(); ++i) {
        own.attempt.pad_results.push_back({std::nullopt, std::nullopt, pads[i].id, i, false, pads[i].kind});
        own.attempt.unmatched_fp.push_back(i);
    }
    return own;
}

}  // namespace

Evidence gather_evidence(const GlbScene& scene, const std::vector<FpPad>& pads, const RunOutput& chosen,
                         const DetectionParams& params) {
    Evidence ev;
    ev.orientation_idx = chosen.attempt.orientation_idx;
    ev.rotation = chosen.rotation;
    ev.verdict = chosen.attempt.verdict;
    ev.inside_pass_count = chosen.attempt.inside_pass_count;
    ev.pad_count = pads.size();
    ev.box_count = chosen.detected.size();
    // Pads are judged where the run placed them, unless its turn is
    // unsettled: then the pose it chose is one nobody believes, and the
    // model's own pose says more.
    ev.own_pose = turn_unsettled(chosen, pads.size());
    const RunOutput own = ev.own_pose ? own_pose(pads) : RunOutput{};
    const RunOutput& run = ev.own_pose ? own : chosen;

    // A pass with every box on a pad leaves nothing to look at in the scene.
    if (run.attempt.verdict == Verdict::Pass && run.attempt.unmatched_detected.empty()) {
        for (size_t i = 0; i < pads.size(); ++i) {
            PadEvidence e;
            e.pad_idx = i;
            e.pad_id = pads[i].id;
            e.inside_pass = i < run.attempt.pad_results.size() && run.attempt.pad_results[i].inside_pass;
            e.centre_mm = {pads[i].x_mm, pads[i].y_mm};  // the picture outlines every pad
            e.pad_size_mm = pad_extent(pads[i]);
            ev.pads.push_back(std::move(e));
        }
        return ev;
    }

    const OrientedScene oriented = rotate_scene(scene.tris, scene.materials, run.rotation);
    Frame f{oriented, body_materials(oriented), detect_bands(oriented, params), double(oriented.aabb_min[2]),
            run.centroid_offset_mm};
    if (!oriented.tris.empty()) ev.model_height_mm = double(oriented.aabb_max[2]) - f.z0;
    for (const Band& b : f.bands)
        if (std::isfinite(b.z_lo)) ev.planes_mm.push_back({double(b.z_lo) - f.z0, double(b.z_hi) - f.z0});
    for (uint32_t m : f.body) ev.body_materials.push_back(material_name(oriented, m));

    // Every ray goes into one batch: casting them together reads the
    // triangles once. The footprint sits where the run placed it.
    std::vector<std::array<double, 2>> points;
    for (size_t i = 0; i < pads.size(); ++i)
        if (!passes(run, i))
            for (const auto& [x, y] : pad_ray_points(pads[i])) points.push_back({x - f.offset[0], y - f.offset[1]});
    for (size_t idx : run.attempt.unmatched_detected)
        if (idx < run.detected.size())
            points.push_back({run.detected[idx].centroid[0] - f.offset[0], run.detected[idx].centroid[1] - f.offset[1]});
    std::vector<std::vector<Hit>> rays = cast_rays(oriented.tris, points);

    size_t next = 0;
    for (size_t i = 0; i < pads.size(); ++i) {
        ev.pads.push_back(pad_evidence(f, pads, i, run, passes(run, i) ? nullptr : &rays[next]));
        if (!passes(run, i)) next += kRaysPerPad;
    }

    for (size_t idx : run.attempt.unmatched_detected) {
        if (idx >= run.detected.size()) continue;
        const DetectedBbox& b = run.detected[idx];
        BoxEvidence e;
        e.box_idx = idx;
        e.centre_mm = {b.centroid[0], -b.centroid[1]};
        e.size_mm = {b.bbox_max[0] - b.bbox_min[0], b.bbox_max[1] - b.bbox_min[1]};
        e.band = band_source_name(b.band);
        const RayEvidence r = read_ray(f, std::move(rays[next++]));
        e.material = r.plane_height_mm ? r.plane_material : r.bottom_material;
        ev.extra_boxes.push_back(std::move(e));
    }
    return ev;
}

}  // namespace vexil
