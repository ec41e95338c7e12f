// The manifest as JSON: members in declaration order, two-space indentation,
// no final newline. Single-precision values are written as the shortest text
// that reads back to the same float (0.87, not 0.8700000047683716).
#include <charconv>

#include "util/file.h"
#include "util/json_text.h"
#include "visualize/manifest.h"

namespace vexil {

namespace {

using ojson = nlohmann::ordered_json;

ojson single(float v) {
    if (!std::isfinite(v)) return nullptr;
    // The double nearest to the float's shortest text prints back as that text.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    std::from_chars(buf, res.ptr, d);
    return d;
}

ojson single(const std::optional<float>& v) { return v ? single(*v) : ojson(nullptr); }

ojson singles(const Vec3f& v) { return ojson::array({single(v[0]), single(v[1]), single(v[2])}); }

ojson text_or_null(const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); }

ojson provenance_json(const ProvenanceRecord& p) {
    ojson j;
    j["name"] = p.name;
    j["source"] = p.source;
    j["detail"] = text_or_null(p.detail);
    return j;
}

ojson orientation_json(const OrientationAttempt& a) {
    ojson j;
    j["orient_idx"] = a.orient_idx;
    j["label"] = a.label;
    const auto& m = a.matrix3x3.m;
    j["matrix3x3"] = ojson::array({ojson::array({single(m[0]), single(m[1]), single(m[2])}),
                                   ojson::array({single(m[3]), single(m[4]), single(m[5])}),
                                   ojson::array({single(m[6]), single(m[7]), single(m[8])})});
    j["aabb_min"] = singles(a.aabb_min);
    j["aabb_max"] = singles(a.aabb_max);
    ojson score;
    score["n_pads_with_hit"] = a.score.n_pads_with_hit;
    score["n_pads_total"] = a.score.n_pads_total;
    score["coverage_ratio"] = a.score.coverage_ratio;
    score["bottom_z_median"] = single(a.score.bottom_z_median);
    score["bottom_z_stddev"] = single(a.score.bottom_z_stddev);
    j["score"] = std::move(score);
    ojson pads = ojson::array();
    for (const PadProjectionJson& p : a.pad_results) {
        ojson pj;
        pj["fp_pad_idx"] = p.fp_pad_idx;
        pj["fp_pad_id"] = p.fp_pad_id;
        pj["x_mm"] = p.x_mm;
        pj["y_mm"] = p.y_mm;
        pj["n_hits"] = p.n_hits;
        pj["top_hit_z"] = single(p.top_hit_z);
        pj["bottom_hit_z"] = single(p.bottom_hit_z);
        pads.push_back(std::move(pj));
    }
    j["pad_results"] = std::move(pads);
    j["ray_offset_mm"] = ojson::array({a.ray_offset_mm[0], a.ray_offset_mm[1]});
    return j;
}

}  // namespace

std::string manifest_json(const InspectorManifest& m) {
    ojson j;
    j["mpn"] = m.mpn;
    j["glb_url"] = m.glb_url;
    j["kicad_mod_url"] = m.kicad_mod_url;
    j["datasheet_pdf_url"] = text_or_null(m.datasheet_pdf_url);
    j["datasheet_meta_url"] = text_or_null(m.datasheet_meta_url);
    // The info record is a generic (sorted) object with all eleven keys.
    j["info"] = m.info ? ojson(info_to_json(*m.info)) : ojson(nullptr);
    ojson pads = ojson::array();
    for (const FpPad& p : m.fp_pads) {
        ojson pj;
        pj["id"] = p.id;
        pj["kind"] = pad_kind_text(p.kind);
        pj["x_mm"] = p.x_mm;
        pj["y_mm"] = p.y_mm;
        pj["w_mm"] = p.w_mm;
        pj["h_mm"] = p.h_mm;
        pj["drill_mm"] = p.drill_mm ? ojson(*p.drill_mm) : ojson(nullptr);
        pads.push_back(std::move(pj));
    }
    j["fp_pads"] = std::move(pads);
    j["fp_centroid_mm"] = ojson::array({m.fp_centroid_mm[0], m.fp_centroid_mm[1]});
    ojson orientations = ojson::array();
    for (const OrientationAttempt& a : m.orientations) orientations.push_back(orientation_json(a));
    j["orientations"] = std::move(orientations);
    ojson c;
    c["best_orient_idx"] = m.conclusion.best_orient_idx;
    c["best_coverage"] = m.conclusion.best_coverage;
    c["best_z_stddev"] = single(m.conclusion.best_z_stddev);
    c["verdict"] = m.conclusion.verdict;
    c["explanation"] = m.conclusion.explanation;
    j["conclusion"] = std::move(c);
    j["fp_provenance"] = provenance_json(m.fp_provenance);
    j["glb_provenance"] = provenance_json(m.glb_provenance);
    j["datasheet_provenance"] = provenance_json(m.datasheet_provenance);
    return json_text(j, 2);
}

Status write_manifest(const std::filesystem::path& path, const InspectorManifest& manifest) {
    return write_file(path, manifest_json(manifest));
}

}  // namespace vexil
