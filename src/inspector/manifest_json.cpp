// The manifest as JSON: members in declaration order, two-space indentation,
// no final newline. Single-precision values are written as the shortest text
// that reads back to the same float (0.87, not 0.8700000047683716).
#include <charconv>

#include "util/file.h"
#include "util/json_text.h"
#include "inspector/manifest.h"

namespace vexil {

namespace {

// The double nearest to the float's shortest text prints back as that text.
void single(JsonStream& out, float v) {
    // JSON has no literal for NaN or infinity, so a non-finite float is written as null, and the
    // rest of the function only sees finite values.
    if (!std::isfinite(v)) return out.null();
    char buf[32];
    // With no format argument, to_chars writes the shortest text that reads back as the same
    // float; 32 bytes is well above the longest such text.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    // Reading that text back as a double, instead of widening the float, gives the double nearest
    // the short decimal: 0.87f widened is 0.8700000047683716, but parsed from "0.87" it is the
    // double that prints as 0.87. Only [buf, res.ptr) is parsed, since to_chars writes no
    // terminator.
    std::from_chars(buf, res.ptr, d);
    out.number(d);
}

void single(JsonStream& out, const std::optional<float>& v) {
    // An absent value is written as null, so its key is still present.
    if (v) single(out, *v);
    else out.null();
}

// Writes n consecutive floats as one JSON array; in this file it is called for each matrix row and
// each box corner, always with n = 3.
void singles(JsonStream& out, const float* v, size_t n) {
    out.begin_array();
    for (size_t i = 0; i < n; ++i) single(out, v[i]);
    out.end_array();
}

// Absent text becomes null rather than an empty string, so a reader can tell "not known" from "".
void text_or_null(JsonStream& out, const std::optional<std::string>& s) {
    if (s) out.string(*s);
    else out.null();
}

// One member each: its key, then its value.
void text_field(JsonStream& out, std::string_view key, std::string_view v) {
    out.key(key);
    out.string(v);
}
void number_field(JsonStream& out, std::string_view key, double v) {
    out.key(key);
    out.number(v);
}
void count_field(JsonStream& out, std::string_view key, size_t v) {
    out.key(key);
    // Counts are written as unsigned integers rather than through number(double), so a size_t
    // above 2^53 keeps its exact digits.
    out.unsigned_integer(v);
}
void single_field(JsonStream& out, std::string_view key, const std::optional<float>& v) {
    out.key(key);
    single(out, v);
}
void pair_field(JsonStream& out, std::string_view key, const std::array<double, 2>& v) {
    out.key(key);
    // A pair is written as a two-element array [first, second], for example [x, y] in mm, not as
    // an object.
    out.begin_array();
    out.number(v[0]);
    out.number(v[1]);
    out.end_array();
}

void provenance(JsonStream& out, const ProvenanceRecord& p) {
    out.begin_object();
    text_field(out, "name", p.name);
    text_field(out, "source", p.source);
    // The detail key is always written, and it holds null when the record has no detail.
    out.key("detail");
    text_or_null(out, p.detail);
    out.end_object();
}

void pad_result(JsonStream& out, const PadProjectionJson& p) {
    out.begin_object();
    count_field(out, "fp_pad_idx", p.fp_pad_idx);
    text_field(out, "fp_pad_id", p.fp_pad_id);
    number_field(out, "x_mm", p.x_mm);
    number_field(out, "y_mm", p.y_mm);
    count_field(out, "n_hits", p.n_hits);
    // Both hit heights go through the shortest-float path and are null when absent.
    single_field(out, "top_hit_z", p.top_hit_z);
    single_field(out, "bottom_hit_z", p.bottom_hit_z);
    out.end_object();
}

void optional_count(JsonStream& out, std::string_view key, const std::optional<size_t>& v) {
    out.key(key);
    if (v) out.unsigned_integer(*v);
    else out.null();
}

const char* band_text(BandSource b) {
    switch (b) {
        case BandSource::Lower: return "lower";
        case BandSource::Upper: return "upper";
        // Single, and any value outside the three named ones, reaches the final return, so every
        // BandSource yields one of the three words.
        case BandSource::Single: break;
    }
    return "single";
}

void box(JsonStream& out, const DetectedBbox& b) {
    out.begin_object();
    // The box's min, max and centroid are each written as a two-number pair, followed by its band
    // as a word.
    pair_field(out, "min", b.bbox_min);
    pair_field(out, "max", b.bbox_max);
    pair_field(out, "centroid", b.centroid);
    text_field(out, "band", band_text(b.band));
    out.end_object();
}

void pose_run(JsonStream& out, const std::optional<PoseRun>& r) {
    // A pose the run did not try is written as null rather than as an empty object.
    if (!r) return out.null();
    out.begin_object();
    text_field(out, "verdict", verdict_name(r->verdict));
    count_field(out, "inside_pass_count", r->inside_pass_count);
    count_field(out, "matched_count", r->matched_count);
    out.key("boxes");
    out.begin_array();
    for (const DetectedBbox& b : r->boxes) box(out, b);
    out.end_array();
    out.key("pairing");
    out.begin_array();
    for (const PadPairing& p : r->pairing) {
        out.begin_object();
        count_field(out, "fp_pad_idx", p.fp_pad_idx);
        text_field(out, "fp_pad_id", p.fp_pad_id);
        optional_count(out, "box_idx", p.box_idx);
        out.key("residual_mm");
        // The residual is written only when it is present and finite; a NaN or infinite residual
        // becomes null, because a bare NaN would not be valid JSON.
        if (p.residual_mm && std::isfinite(*p.residual_mm)) out.number(*p.residual_mm);
        else out.null();
        out.key("inside");
        out.boolean(p.inside);
        out.end_object();
    }
    out.end_array();
    out.end_object();
}

void run_summary(JsonStream& out, const RunSummary& r) {
    out.begin_object();
    text_field(out, "rules", rules_name(r.rules));
    text_field(out, "verdict", verdict_name(r.verdict));
    count_field(out, "orient_idx", r.orient_idx);
    // RunSummary stores no label; it is derived here from orient_idx by orientation_label.
    text_field(out, "orient_label", orientation_label(r.orient_idx));
    count_field(out, "inside_pass_count", r.inside_pass_count);
    count_field(out, "matched_count", r.matched_count);
    count_field(out, "fp_pad_count", r.fp_pad_count);
    count_field(out, "detected_count", r.detected_count);
    out.end_object();
}

// `with_run`: the manifest carries the run's decision, so every orientation
// says how the run judged it (null when it did not try it).
void orientation(JsonStream& out, const OrientationAttempt& a, bool with_run) {
    out.begin_object();
    count_field(out, "orient_idx", a.orient_idx);
    text_field(out, "label", a.label);
    out.key("matrix3x3");
    out.begin_array();
    // matrix3x3.m is read as nine floats, row by row: row r is m[3r], m[3r+1], m[3r+2], giving
    // [[m0,m1,m2],[m3,m4,m5],[m6,m7,m8]].
    for (int row = 0; row < 3; ++row) singles(out, &a.matrix3x3.m[3 * row], 3);
    out.end_array();
    out.key("aabb_min");
    singles(out, a.aabb_min.data(), 3);
    out.key("aabb_max");
    singles(out, a.aabb_max.data(), 3);
    out.key("score");
    out.begin_object();
    // The score's counts and coverage ratio are written as exact numbers, and its median and
    // spread as shortest floats, which are null when absent.
    count_field(out, "n_pads_with_hit", a.score.n_pads_with_hit);
    count_field(out, "n_pads_total", a.score.n_pads_total);
    number_field(out, "coverage_ratio", a.score.coverage_ratio);
    single_field(out, "bottom_z_median", a.score.bottom_z_median);
    single_field(out, "bottom_z_stddev", a.score.bottom_z_stddev);
    out.end_object();
    out.key("pad_results");
    out.begin_array();
    for (const PadProjectionJson& p : a.pad_results) pad_result(out, p);
    out.end_array();
    pair_field(out, "ray_offset_mm", a.ray_offset_mm);
    // Without a run decision the run key is left out entirely, so the orientation object ends at
    // ray_offset_mm.
    if (with_run) {
        out.key("run");
        pose_run(out, a.run);
    }
    out.end_object();
}

void fp_pad(JsonStream& out, const FpPad& p) {
    out.begin_object();
    text_field(out, "id", p.id);
    text_field(out, "kind", pad_kind_text(p.kind));
    number_field(out, "x_mm", p.x_mm);
    number_field(out, "y_mm", p.y_mm);
    number_field(out, "w_mm", p.w_mm);
    number_field(out, "h_mm", p.h_mm);
    out.key("drill_mm");
    // A pad without a drill diameter gets null.
    if (p.drill_mm) out.number(*p.drill_mm);
    else out.null();
    out.end_object();
}

}  // namespace

// Written as it goes, without a document in memory: the manifest of a large
// part holds 24 orientations of a few hundred pads each, and building its
// tree took about as long as the ray casts.
std::string manifest_json(const InspectorManifest& m) {
    // An indentation of 2 gives the two-space layout; each value goes straight into the output
    // text as it is visited.
    JsonStream out(2);
    out.begin_object();
    text_field(out, "mpn", m.mpn);
    text_field(out, "glb_url", m.glb_url);
    text_field(out, "kicad_mod_url", m.kicad_mod_url);
    out.key("datasheet_pdf_url");
    text_or_null(out, m.datasheet_pdf_url);
    out.key("datasheet_meta_url");
    text_or_null(out, m.datasheet_meta_url);
    // The info record is a generic (sorted) object with all eleven keys.
    out.key("info");
    // The info record is the one member built as a tree first and then written whole; when info is
    // absent it is null.
    if (m.info) out.value(info_to_json(*m.info));
    else out.null();
    out.key("fp_pads");
    out.begin_array();
    for (const FpPad& p : m.fp_pads) fp_pad(out, p);
    out.end_array();
    pair_field(out, "fp_centroid_mm", m.fp_centroid_mm);
    out.key("orientations");
    out.begin_array();
    // Every orientation gets the same flag, so either all of them carry a run key or none does.
    for (const OrientationAttempt& a : m.orientations) orientation(out, a, m.run.has_value());
    out.end_array();
    // The top-level run object sits between orientations and conclusion, and only when present;
    // without it the key list goes straight from orientations to conclusion.
    if (m.run) {
        out.key("run");
        run_summary(out, *m.run);
    }
    out.key("conclusion");
    out.begin_object();
    count_field(out, "best_orient_idx", m.conclusion.best_orient_idx);
    number_field(out, "best_coverage", m.conclusion.best_coverage);
    single_field(out, "best_z_stddev", m.conclusion.best_z_stddev);
    text_field(out, "verdict", m.conclusion.verdict);
    text_field(out, "explanation", m.conclusion.explanation);
    // ray_best_orient_idx and note follow the same rule: they are written only with a run, and
    // each is null when absent.
    if (m.run) {
        optional_count(out, "ray_best_orient_idx", m.conclusion.ray_best_orient_idx);
        out.key("note");
        text_or_null(out, m.conclusion.note);
    }
    out.end_object();
    out.key("fp_provenance");
    provenance(out, m.fp_provenance);
    out.key("glb_provenance");
    provenance(out, m.glb_provenance);
    out.key("datasheet_provenance");
    provenance(out, m.datasheet_provenance);
    out.end_object();
    return out.take();
}

Status write_manifest(const std::filesystem::path& path, const InspectorManifest& manifest) {
    // The whole text is built in memory first and handed to write_file_atomic as one string, and
    // that call's status is returned.
    return write_file_atomic(path, manifest_json(manifest));
}

}  // namespace vexil
