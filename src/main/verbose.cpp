/*
 * Builds the text of `run --verbose`. verbose_header describes the scene, its materials, the
 * footprint pads, and what band and pad detection find after rotating the model by the first of
 * the 24 orientations. verbose_tail lists the finished report's pad results. Names taken from the
 * model, footprint or info.json pass through terminal_safe before printing. float_list and
 * debug_double give numbers a fixed shortest round-trip form, and materials_in_band groups by
 * material the triangles lying wholly inside a band.
 */
#include "main/verbose.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "detect/detect.h"
#include "orient/orient.h"
#include "util/num.h"
#include "util/terminal_text.h"

namespace vexil {

namespace {

// Any value outside the three cases falls back to "smd".
const char* short_kind(PadKind kind) {
    switch (kind) {
        case PadKind::Smd: return "smd";
        case PadKind::ThruHole: return "thru";
        case PadKind::NpThruHole: return "np_thru";
    }
    return "smd";
}

// Perceived brightness, in single precision in the order written.
float luma(const std::array<float, 4>& c) {
    // Rec. 709 luma weights, split into two statements to fix the float rounding order; white
    // (1,1,1) prints as 1.000.
    float rg = c[0] * 0.2126f + c[1] * 0.7152f;
    return rg + c[2] * 0.0722f;
}

template <class T>
std::string int_list(const std::vector<T>& values) {
    return fmt::format("[{}]", fmt::join(values, ", "));
}

bool contains(const std::vector<uint32_t>& ids, uint32_t id) {
    for (uint32_t x : ids)
        if (x == id) return true;
    return false;
}

// Prints the band count, then each band's Z range and source, then each material's triangle count
// and X/Y extent, with its body flag taken from the oriented scene.
void append_bands(std::string& out, const OrientedScene& oriented, const DetectionParams& params) {
    std::vector<Band> bands = detect_bands(oriented, params);
    out += fmt::format("  bands: {}\n", bands.size());
    for (const Band& band : bands) {
        out += fmt::format("    band [{:.3f}, {:.3f}] {}:\n", band.z_lo, band.z_hi,
                           band_source_name(band.source));
        for (const auto& [mat, m] : materials_in_band(oriented, band)) {
            out += fmt::format("      mat[{}] (body={}): {} tris, X[{:.3f},{:.3f}] Y[{:.3f},{:.3f}]\n",
                               mat, contains(oriented.body_material_ids, mat), m.count, m.x_min,
                               m.x_max, m.y_min, m.y_max);
        }
    }
}

void append_boxes(std::string& out, const OrientedScene& oriented, const DetectionParams& params,
                  size_t pad_count) {
    // Detection is asked for pad_count contacts, and the count printed is what it actually found,
    // which can differ.
    std::vector<DetectedBbox> boxes = detect_pads_iterative(oriented, params, pad_count);
    out += fmt::format("  detected pads: {}\n", boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        const DetectedBbox& b = boxes[i];
        out += fmt::format("    [{}] centroid=({:.3f},{:.3f}) bbox=[{:.3f},{:.3f}]→[{:.3f},{:.3f}] band={}\n",
                           i, b.centroid[0], b.centroid[1], b.bbox_min[0], b.bbox_min[1],
                           b.bbox_max[0], b.bbox_max[1], band_source_name(b.band));
    }
}

}  // namespace

std::map<uint32_t, BandMaterial> materials_in_band(const OrientedScene& scene, const Band& band) {
    std::map<uint32_t, BandMaterial> out;
    for (const Tri& t : scene.tris) {
        float z_lo = std::numeric_limits<float>::infinity();
        float z_hi = -std::numeric_limits<float>::infinity();
        for (const Vec3f& v : t.verts) {
            z_lo = min_ignore_nan(z_lo, v[2]);
            z_hi = max_ignore_nan(z_hi, v[2]);
        }
        // Only a triangle wholly inside counts: for a band [0, 0.1], corners from 0.02 to 0.08
        // pass, while a triangle reaching 0.12 is dropped.
        if (!(z_lo >= band.z_lo && z_hi <= band.z_hi)) continue;
        // operator[] creates the entry with its infinite extents the first time a material
        // appears.
        BandMaterial& m = out[t.material];
        ++m.count;
        for (const Vec3f& v : t.verts) {
            // fmin/fmax drop a NaN operand, so a NaN corner never wins.
            m.x_min = std::fmin(m.x_min, double(v[0]));
            m.x_max = std::fmax(m.x_max, double(v[0]));
            m.y_min = std::fmin(m.y_min, double(v[1]));
            m.y_max = std::fmax(m.y_max, double(v[1]));
        }
    }
    return out;
}

std::string float_list(std::span<const float> values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += shortest_with_decimal(values[i]);
    }
    return out + "]";
}

std::string debug_double(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    const double a = std::fabs(v);
    char buf[64];
    // Exponent form applies below 1e-4 and from 1e16; zero takes the fixed path and prints "0.0".
    // to_chars without a precision gives shortest round-trip digits.
    if (a != 0 && (a < 1e-4 || a >= 1e16)) {
        // Shortest digits in exponent form, written without '+' or padding.
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, res.ptr);
        size_t e = s.find('e');
        std::string mantissa = s.substr(0, e);
        // stoi drops the sign and the zero padding of the exponent, so "1.5e+16" becomes "1.5e16"
        // and "1e-07" becomes "1e-7".
        int exponent = std::stoi(s.substr(e + 1));
        return fmt::format("{}e{}", mantissa, exponent);
    }
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    // The fixed form of 3 is "3", so ".0" is appended; "0.0125" already has its point.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string verbose_header(const GlbScene& scene, const std::vector<FpPad>& pads, const DetectionParams& params,
                           size_t site_count) {
    std::string out;
    out += fmt::format("  GLB: triangles={} materials={} aabb_min={} aabb_max={}\n", scene.tris.size(),
                       scene.materials.size(), float_list(scene.aabb_min), float_list(scene.aabb_max));
    for (size_t i = 0; i < scene.materials.size(); ++i) {
        const Material& m = scene.materials[i];
        out += fmt::format("    mat[{}] {} bcf={} luma={:.3f}\n", i, terminal_safe(m.name),
                           float_list(m.base_color_factor), luma(m.base_color_factor));
    }
    out += fmt::format("  body_material_ids={}\n", int_list(classify_body_materials(scene.materials)));

    std::vector<std::string> pad_texts;
    for (const FpPad& p : pads)
        pad_texts.push_back(
            fmt::format("{}@({:.2f},{:.2f})/{}", terminal_safe(p.id), p.x_mm, p.y_mm, short_kind(p.kind)));
    out += fmt::format("  pads: {} ({})\n", pads.size(), fmt::join(pad_texts, ", "));

    // The header's detection runs on the first orientation, independently of the run's chosen fit.
    const OrientedScene oriented = rotate_scene(scene.tris, scene.materials, all_24()[0]);
    // The raster step printed is one eighth of the pitch with a floor of 0.025 mm: a 0.5 mm pitch
    // gives 0.0625, and a 0.1 mm pitch gives 0.025.
    out += fmt::format("  detection params: pad_pitch_mm={:.3f} raster_step={:.3f}\n", params.pad_pitch_mm,
                       std::fmax(params.pad_pitch_mm * 0.125, 0.025));
    append_bands(out, oriented, params);
    append_boxes(out, oriented, params, site_count);
    return out;
}

std::string verbose_tail(const std::optional<InfoJson>& info, const ChipReport& report) {
    std::string out;
    // Without a structural_type in info.json, an empty value is printed.
    if (info) out += fmt::format("  structural_type={}\n", terminal_safe(info->structural_type.value_or("")));
    for (size_t i = 0; i < report.pad_results.size(); ++i) {
        const PadResultJson& r = report.pad_results[i];
        // Optional values print as Some(...) or None, and the residual goes through debug_double.
        std::string det = r.detected_idx ? fmt::format("Some({})", *r.detected_idx) : "None";
        std::string residual = r.residual_mm ? fmt::format("Some({})", debug_double(*r.residual_mm)) : "None";
        out += fmt::format("  pad {} ({}, {}): {} det_idx={} residual={}\n", i, terminal_safe(r.fp_pad_id),
                           pad_kind_text(r.fp_pad_kind), r.inside_test_pass ? "OK" : "FAIL", det, residual);
    }
    return out;
}

}  // namespace vexil
