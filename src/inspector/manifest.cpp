#include "inspector/manifest.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>

#include <fmt/format.h>

#include "detect/detect.h"
#include "pool/pool.h"
#include "util/file.h"

namespace vexil {

std::string orientation_label(size_t idx) {
    switch (idx) {
        case 0: return "identity (Z-up natural)";
        case 1: return "rotate 90° about Z";
        case 2: return "rotate 180° about Z";
        case 3: return "rotate 270° about Z";
        default: break;
    }
    if (idx < 8) return fmt::format("Z-flipped, rot {}° about Z", idx * 90 - 360);
    return fmt::format("alt down-axis #{}", idx);
}

namespace {

// Coverage dominates; among full coverage the flattest bottom wins. A
// missing deviation (no hits) costs 99, more than any real spread.
double ray_score(const ProjectionScore& sc) {
    const double d = sc.bottom_z_stddev ? static_cast<double>(*sc.bottom_z_stddev) : 99.0;
    return 100.0 * sc.coverage_ratio - d;
}

// The position in `orientations` of the best ray score, the first on ties.
size_t ray_best(const std::vector<OrientationAttempt>& orientations) {
    size_t best = 0;
    double best_s = -INFINITY;
    for (size_t i = 0; i < orientations.size(); ++i) {
        const double s = ray_score(orientations[i].score);
        if (s > best_s) {
            best_s = s;
            best = i;
        }
    }
    return best;
}

// The conclusion on orientations[at], or on nothing when there are none.
Conclusion conclusion_at(const std::vector<OrientationAttempt>& orientations, size_t at) {
    Conclusion c;
    c.best_orient_idx = at < orientations.size() ? orientations[at].orient_idx : 0;
    const ProjectionScore none;
    const ProjectionScore& sc = at < orientations.size() ? orientations[at].score : none;
    c.best_coverage = sc.coverage_ratio;
    c.best_z_stddev = sc.bottom_z_stddev;
    const double pct = 100.0 * c.best_coverage;
    if (c.best_coverage >= 0.95 && c.best_z_stddev && *c.best_z_stddev < 0.5f) {
        c.verdict = "ORIENT_FOUND";
        c.explanation = fmt::format(
            "Orientation #{} produces {:.0f}% coverage at consistent Z (σ={:.3f}mm). All FP pads hit the chip "
            "mesh at the same plane — this is the bottom face. We've identified the chip's bottom orientation.",
            c.best_orient_idx, pct, *c.best_z_stddev);
    } else if (c.best_coverage >= 0.8) {
        c.verdict = "ORIENT_LIKELY";
        c.explanation = fmt::format(
            "Orientation #{} hits {:.0f}% of pads but Z spread is {:.3f}mm — possibly the chip has irregular "
            "bottom geometry, or 1-2 pads are missing the mesh surface.",
            c.best_orient_idx, pct, c.best_z_stddev.value_or(0.0f));
    } else {
        c.verdict = "ORIENT_UNCERTAIN";
        c.explanation = fmt::format(
            "Best orientation #{} only achieves {:.0f}% coverage. The chip mesh may not have a clean bottom face, "
            "or the FP coordinate frame is misaligned with the GLB coordinate frame.",
            c.best_orient_idx, pct);
    }
    return c;
}

}  // namespace

Conclusion conclude(const std::vector<OrientationAttempt>& orientations) {
    return conclusion_at(orientations, ray_best(orientations));
}

Conclusion conclude_on_run(const std::vector<OrientationAttempt>& orientations, size_t run_orient) {
    size_t at = orientations.size();
    for (size_t i = 0; i < orientations.size(); ++i)
        if (orientations[i].orient_idx == run_orient) at = i;
    Conclusion c = conclusion_at(orientations, at);
    c.best_orient_idx = run_orient;
    if (orientations.empty()) return c;
    const size_t rays = ray_best(orientations);
    c.ray_best_orient_idx = orientations[rays].orient_idx;
    // The rays only see where the pads' verticals meet the model; the run
    // matched the contacts themselves to the pads, so its pose stands, and
    // the difference is told rather than shown as another pose.
    if (at == orientations.size() || ray_score(orientations[rays].score) > ray_score(orientations[at].score))
        c.note = fmt::format(
            "The rays alone favour orientation #{} ({:.0f}% of pads hit the model), but the run matched the "
            "detected contacts to the pads in orientation #{}; the page opens on the run's orientation.",
            orientations[rays].orient_idx, 100.0 * orientations[rays].score.coverage_ratio, run_orient);
    return c;
}

namespace {

// The last component of a path as text, invalid UTF-8 replaced.
std::string file_name_text(const std::filesystem::path& p) {
    std::string raw = p.filename().string();
    if (is_valid_utf8(raw)) return raw;
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        // Copy the longest valid prefix byte by byte; a bad byte becomes U+FFFD.
        size_t len = 1;
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        if (c >= 0x80 && (i + len > raw.size() || !is_valid_utf8(std::string_view(raw).substr(i, len)))) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(raw, i, len);
        i += len;
    }
    return out;
}

struct SourceRule {
    const char* needle;
    const char* source;
};

// Tested in order: the short texts also match inside longer ones.
constexpr SourceRule kDatasheetSources[] = {
    {"LCSC", "LCSC mirror via norbel-parts-search"},
    {"DigiKey", "DigiKey mirror via norbel-parts-search"},
    {"digikey", "DigiKey mirror via norbel-parts-search"},
    {"waldom", "FCI/Amphenol via waldom.com"},
    {"ti.com", "TI canonical datasheet"},
    {"raspberrypi.com", "Raspberry Pi canonical datasheet"},
    {"st.com", "ST canonical datasheet"},
    {"diodes.com", "Diodes Inc canonical datasheet"},
    {"latticesemi.com", "Lattice Semiconductor canonical datasheet"},
    {"abracon.com", "Abracon canonical datasheet"},
    {"hirose", "Hirose canonical datasheet"},
    {"jst", "JST canonical datasheet"},
    {"wago", "WAGO canonical product page"},
    {"gct", "GCT canonical datasheet"},
};

}  // namespace

ProvenanceRecord fp_provenance(const ArtifactPaths& paths, const std::optional<Provenance>& prov) {
    ProvenanceRecord r;
    r.name = file_name_text(paths.kicad_mod);
    const std::optional<std::string> pkg = prov ? prov->package : std::nullopt;
    std::string lower = pkg.value_or("");
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (pkg && pkg->find("KiCad footprint filename") != std::string::npos)
        r.source = "KiCad standard library at /usr/share/kicad/footprints/";
    else if (pkg && lower.find("recreate") != std::string::npos)
        r.source = "Hand-recreated from datasheet (no KiCad standard variant)";
    else
        r.source = "KiCad standard library";
    r.detail = pkg;
    return r;
}

ProvenanceRecord glb_provenance(const ArtifactPaths& paths) {
    ProvenanceRecord r;
    r.name = file_name_text(paths.glb);
    r.source = "kicad-packages3d STEP → cadport";
    r.detail = path_exists(paths.step)
                   ? "STEP from KiCad standard library /usr/share/kicad/3dmodels/, converted to GLB via cadport "
                     "(OCCT 7.8 XCAF pipeline)"
                   : "GLB from local cache (STEP not present)";
    return r;
}

ProvenanceRecord datasheet_provenance(const ArtifactPaths& paths, const std::optional<Provenance>& prov) {
    ProvenanceRecord r;
    r.name = paths.pdf.has_filename() ? file_name_text(paths.pdf) : fmt::format("{}.pdf", paths.mpn);
    r.detail = prov ? prov->datasheet_url : std::nullopt;
    if (!r.detail) {
        r.source = "Manufacturer";
        return r;
    }
    r.source = "Manufacturer canonical datasheet";
    for (const SourceRule& rule : kDatasheetSources) {
        if (r.detail->find(rule.needle) != std::string::npos) {
            r.source = rule.source;
            break;
        }
    }
    return r;
}

namespace {

// An attempt's score and pad records from its rays' hits.
void record_projection(const std::vector<FpPad>& pads, std::vector<std::vector<Hit>> hits, OrientationAttempt& a) {
    const std::vector<PadProjection> proj = projections_from_hits(pads, std::move(hits));
    a.score = score_projection(proj);
    for (const PadProjection& p : proj) {
        PadProjectionJson j;
        j.fp_pad_idx = p.fp_pad_idx;
        j.fp_pad_id = pads[p.fp_pad_idx].id;
        j.x_mm = p.x_mm;
        j.y_mm = p.y_mm;
        j.n_hits = p.hits.size();
        if (p.top_hit) j.top_hit_z = p.top_hit->z;
        if (p.bottom_hit) j.bottom_hit_z = p.bottom_hit->z;
        a.pad_results.push_back(std::move(j));
    }
}

// Runs work(i) for i < count on the pool; a failure (out of memory) goes on
// from the calling thread, as it would without workers.
void on_pool(size_t count, unsigned jobs, const std::function<void(size_t)>& work) {
    std::vector<std::exception_ptr> failures(count);
    for_each_ordered(
        count, jobs,
        [&](size_t i) {
            try {
                work(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        },
        [&](size_t i) {
            if (failures[i]) std::rethrow_exception(failures[i]);
        });
}

PoseRun pose_run(const TriedPose& pose, const std::vector<size_t>& judged_pad_idx, const std::vector<FpPad>& pads) {
    PoseRun r;
    r.verdict = pose.attempt.verdict;
    r.inside_pass_count = pose.attempt.inside_pass_count;
    r.matched_count = pose.attempt.matched_count;
    r.boxes = pose.boxes;
    for (const PadResult& p : pose.attempt.pad_results) {
        PadPairing q;
        q.fp_pad_idx = p.fp_pad_idx < judged_pad_idx.size() ? judged_pad_idx[p.fp_pad_idx] : p.fp_pad_idx;
        q.fp_pad_id = q.fp_pad_idx < pads.size() ? pads[q.fp_pad_idx].id : p.fp_pad_id;
        q.box_idx = p.detected_idx;
        q.residual_mm = p.residual_mm;
        q.inside = p.inside_pass;
        r.pairing.push_back(std::move(q));
    }
    return r;
}

// The run's overall decision and every pose it tried, on their orientations.
void add_run(const ManifestRun& run, InspectorManifest& m) {
    const RunOutput& out = *run.output;
    RunSummary s;
    s.verdict = out.attempt.verdict;
    s.orient_idx = out.attempt.orientation_idx;
    s.inside_pass_count = out.attempt.inside_pass_count;
    s.matched_count = out.attempt.matched_count;
    s.fp_pad_count = out.attempt.pad_results.size();
    s.detected_count = out.detected.size();
    m.run = s;
    for (const TriedPose& pose : out.tried)
        for (OrientationAttempt& a : m.orientations)
            if (a.orient_idx == pose.attempt.orientation_idx) a.run = pose_run(pose, run.judged_pad_idx, m.fp_pads);
}

}  // namespace

uint64_t manifest_bytes_floor(size_t pad_count) {
    const uint64_t per_pad = kFpPadJsonFloorBytes + kPadResultJsonFloorBytes * kManifestOrientations;
    if (pad_count > UINT64_MAX / per_pad) return UINT64_MAX;
    return uint64_t{pad_count} * per_pad;
}

Status check_manifest_budget(size_t pad_count) {
    const uint64_t bytes = manifest_bytes_floor(pad_count);
    if (bytes <= kMaxManifestBytes) return {};
    return fail(fmt::format("{} footprint pads would make an inspector manifest of at least {} bytes, more than the "
                            "{} allowed",
                            pad_count, bytes, kMaxManifestBytes));
}

InspectorManifest build_manifest(const ArtifactPaths& paths, const std::optional<LoadedInfo>& info,
                                 const std::vector<FpPad>& pads, const GlbScene& scene, unsigned jobs,
                                 const ManifestRun* run) {
    InspectorManifest m;
    m.mpn = paths.mpn;
    m.glb_url = file_name_text(paths.glb);
    m.kicad_mod_url = file_name_text(paths.kicad_mod);
    if (path_exists(paths.pdf)) m.datasheet_pdf_url = file_name_text(paths.pdf);
    if (path_exists(paths.datasheet_json)) m.datasheet_meta_url = file_name_text(paths.datasheet_json);
    if (info) m.info = info->info;
    m.fp_pads = pads;
    m.fp_centroid_mm = fp_centroid(pads);

    // The orientations are independent. Each is placed on the model without
    // turning a copy of it; then the rays of the eight orientations sharing a
    // vertical axis are cast together, reading the model once per axis.
    const std::vector<R3> rotations = all_24();
    const std::vector<TurnedBounds> bounds = turned_bounds_all(scene.tris, rotations);
    // The run leaves the model where KiCad puts it, so with its decision
    // every orientation's rays fall at the pads' own centres.
    const std::vector<std::array<double, 2>> offsets =
        run ? std::vector<std::array<double, 2>>(rotations.size(), {0.0, 0.0})
            : turned_ray_offsets_mm(scene.tris, rotations, bounds, m.fp_centroid_mm);
    m.orientations.resize(rotations.size());
    for (size_t i = 0; i < rotations.size(); ++i) {
        OrientationAttempt& a = m.orientations[i];
        a.orient_idx = i;
        a.label = orientation_label(i);
        a.matrix3x3 = rotations[i];
        a.aabb_min = bounds[i].lo;
        a.aabb_max = bounds[i].hi;
        a.ray_offset_mm = offsets[i];
    }
    std::vector<std::vector<size_t>> by_axis(3);
    for (size_t i = 0; i < rotations.size(); ++i) by_axis[vertical_axis(rotations[i]).value_or(2)].push_back(i);
    // Starting the workers costs more than they save on a small model (most
    // chips: on two cores, inspecting the corpus took a fifth less CPU time
    // and less wall time on one thread), so they are used only on a large one.
    const unsigned workers = scene.tris.size() >= kSpreadTriangles ? jobs : 1;
    on_pool(by_axis.size(), workers, [&](size_t axis) {
        std::vector<TurnRays> turns;
        for (size_t i : by_axis[axis]) {
            const std::array<double, 2>& off = m.orientations[i].ray_offset_mm;
            turns.push_back(TurnRays{rotations[i], pad_ray_points(pads, off[0], off[1])});
        }
        std::vector<std::vector<std::vector<Hit>>> hits = cast_turned(scene.tris, static_cast<int>(axis), turns);
        for (size_t t = 0; t < turns.size(); ++t)
            record_projection(pads, std::move(hits[t]), m.orientations[by_axis[axis][t]]);
    });
    if (run) {
        add_run(*run, m);
        m.conclusion = conclude_on_run(m.orientations, m.run->orient_idx);
    } else {
        m.conclusion = conclude(m.orientations);
    }

    const std::optional<Provenance> prov = info ? info->provenance : std::nullopt;
    m.fp_provenance = fp_provenance(paths, prov);
    m.glb_provenance = glb_provenance(paths);
    m.datasheet_provenance = datasheet_provenance(paths, prov);
    return m;
}

}  // namespace vexil
