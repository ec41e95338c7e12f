// The manifest as JSON: members in declaration order, two-space indentation,
// no final newline. Single-precision values are written as the shortest text
// that reads back to the same float (0.87, not 0.8700000047683716).
#include <charconv>

#include "util/file.h"
#include "util/json_text.h"
#include "visualize/manifest.h"

namespace vexil {

namespace {

// The double nearest to the float's shortest text prints back as that text.
void single(JsonStream& out, float v) {
    // JSON has no literal for infinity or not-a-number, so such a value is written as null.
    if (!std::isfinite(v)) return out.null();
    char buf[32];
    // to_chars on a float gives the shortest text that reads back to that same float, such as
    // "0.87" for 0.87f; 32 bytes holds any such text.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    // Parsing that text as a double yields the double nearest to 0.87, whereas converting the
    // float directly would keep its exact binary value.
    std::from_chars(buf, res.ptr, d);
    out.number(d);
}

// An absent value is written as null, the same as a non-finite one.
void single(JsonStream& out, const std::optional<float>& v) {
    if (v) single(out, *v);
    else out.null();
}

// Writes n consecutive floats starting at v as one JSON array.
void singles(JsonStream& out, const float* v, size_t n) {
    out.begin_array();
    for (size_t i = 0; i < n; ++i) single(out, v[i]);
    out.end_array();
}

void text_or_null(JsonStream& out, const std::optional<std::string>& s) {
    if (s) out.string(*s);
    else out.null();
}

// The detail member is null when the record has no detail text.
void provenance(JsonStream& out, const ProvenanceRecord& p) {
    out.begin_object();
    out.key("name");
    out.string(p.name);
    out.key("source");
    out.string(p.source);
    out.key("detail");
    text_or_null(out, p.detail);
    out.end_object();
}

// The hit heights are single precision and are written as null when absent or non-finite.
void pad_result(JsonStream& out, const PadProjectionJson& p) {
    out.begin_object();
    out.key("fp_pad_idx");
    out.unsigned_integer(p.fp_pad_idx);
    out.key("fp_pad_id");
    out.string(p.fp_pad_id);
    out.key("x_mm");
    out.number(p.x_mm);
    out.key("y_mm");
    out.number(p.y_mm);
    out.key("n_hits");
    out.unsigned_integer(p.n_hits);
    out.key("top_hit_z");
    single(out, p.top_hit_z);
    out.key("bottom_hit_z");
    single(out, p.bottom_hit_z);
    out.end_object();
}

void orientation(JsonStream& out, const OrientationAttempt& a) {
    out.begin_object();
    out.key("orient_idx");
    out.unsigned_integer(a.orient_idx);
    out.key("label");
    out.string(a.label);
    out.key("matrix3x3");
    out.begin_array();
    // The matrix holds nine floats row by row, with m[3 * row] starting each row, and it is
    // written as three arrays of three.
    for (int row = 0; row < 3; ++row) singles(out, &a.matrix3x3.m[3 * row], 3);
    out.end_array();
    out.key("aabb_min");
    // data() points at the first of three floats, written as a three-element array.
    singles(out, a.aabb_min.data(), 3);
    out.key("aabb_max");
    singles(out, a.aabb_max.data(), 3);
    out.key("score");
    out.begin_object();
    out.key("n_pads_with_hit");
    out.unsigned_integer(a.score.n_pads_with_hit);
    out.key("n_pads_total");
    out.unsigned_integer(a.score.n_pads_total);
    out.key("coverage_ratio");
    out.number(a.score.coverage_ratio);
    out.key("bottom_z_median");
    single(out, a.score.bottom_z_median);
    out.key("bottom_z_stddev");
    single(out, a.score.bottom_z_stddev);
    out.end_object();
    out.key("pad_results");
    out.begin_array();
    for (const PadProjectionJson& p : a.pad_results) pad_result(out, p);
    out.end_array();
    out.key("ray_offset_mm");
    out.begin_array();
    // The ray offset is written as the pair [x, y].
    out.number(a.ray_offset_mm[0]);
    out.number(a.ray_offset_mm[1]);
    out.end_array();
    out.end_object();
}

void fp_pad(JsonStream& out, const FpPad& p) {
    out.begin_object();
    out.key("id");
    out.string(p.id);
    out.key("kind");
    out.string(pad_kind_text(p.kind));
    out.key("x_mm");
    out.number(p.x_mm);
    out.key("y_mm");
    out.number(p.y_mm);
    out.key("w_mm");
    out.number(p.w_mm);
    out.key("h_mm");
    out.number(p.h_mm);
    out.key("drill_mm");
    // A pad without a drill writes drill_mm as null.
    if (p.drill_mm) out.number(*p.drill_mm);
    else out.null();
    out.end_object();
}

}  // namespace

// Written as it goes, without a document in memory: the manifest of a large
// part holds 24 orientations of a few hundred pads each, and building its
// tree took about as long as the ray casts.
std::string manifest_json(const InspectorManifest& m) {
    JsonStream out(2);
    // Each key is followed by exactly one value, written by a single call or by one begin/end
    // pair, and members appear in the order they are written here.
    out.begin_object();
    out.key("mpn");
    out.string(m.mpn);
    out.key("glb_url");
    out.string(m.glb_url);
    out.key("kicad_mod_url");
    out.string(m.kicad_mod_url);
    out.key("datasheet_pdf_url");
    text_or_null(out, m.datasheet_pdf_url);
    out.key("datasheet_meta_url");
    text_or_null(out, m.datasheet_meta_url);
    // The info record is a generic (sorted) object with all eleven keys.
    out.key("info");
    // Unlike the other members, the info record is built as a complete value first and then
    // written in one call.
    if (m.info) out.value(info_to_json(*m.info));
    else out.null();
    out.key("fp_pads");
    out.begin_array();
    for (const FpPad& p : m.fp_pads) fp_pad(out, p);
    out.end_array();
    out.key("fp_centroid_mm");
    out.begin_array();
    out.number(m.fp_centroid_mm[0]);
    out.number(m.fp_centroid_mm[1]);
    out.end_array();
    out.key("orientations");
    out.begin_array();
    for (const OrientationAttempt& a : m.orientations) orientation(out, a);
    out.end_array();
    out.key("conclusion");
    out.begin_object();
    out.key("best_orient_idx");
    out.unsigned_integer(m.conclusion.best_orient_idx);
    out.key("best_coverage");
    out.number(m.conclusion.best_coverage);
    out.key("best_z_stddev");
    // This goes through single, so an absent or non-finite deviation becomes null.
    single(out, m.conclusion.best_z_stddev);
    out.key("verdict");
    out.string(m.conclusion.verdict);
    out.key("explanation");
    out.string(m.conclusion.explanation);
    out.end_object();
    out.key("fp_provenance");
    provenance(out, m.fp_provenance);
    out.key("glb_provenance");
    provenance(out, m.glb_provenance);
    out.key("datasheet_provenance");
    provenance(out, m.datasheet_provenance);
    out.end_object();
    // take hands over the text accumulated by the stream.
    return out.take();
}

Status write_manifest(const std::filesystem::path& path, const InspectorManifest& manifest) {
    // The whole text is built before the file is written, and the write's status is returned
    // unchanged.
    return write_file_atomic(path, manifest_json(manifest));
}

}  // namespace vexil
