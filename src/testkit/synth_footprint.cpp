/*
 * Renders pads as the text of a KiCad footprint file. The output has a header with layer,
 * description and an smd or through_hole attribute, then reference and value texts and a
 * fabrication rectangle around the pads' extent. After that come one line per pad and a model line
 * naming <name>.step in the project directory. Every number goes through format_mm, which prints
 * at most six decimals with trailing zeros removed.
 */
#include "testkit/synth_footprint.h"

#include <cmath>
#include <fmt/format.h>

namespace vexil {

std::string format_mm(double v) {
    // 1.5 prints as "1.500000" and trims to "1.5", and 2.0 trims to "2". -0.0000001 gives
    // "-0.000000", trims to "-0" and becomes "0".
    std::string s = fmt::format("{:.6f}", v);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

namespace {

std::string quoted_layers(const std::vector<std::string>& layers) {
    std::string out;
    // Layers are quoted and joined by single spaces, so F.Cu and F.Mask give "F.Cu" "F.Mask".
    for (const auto& l : layers) out += fmt::format("{}\"{}\"", out.empty() ? "" : " ", l);
    return out;
}

std::string pad_line(const SynthPad& p) {
    std::string s = fmt::format("  (pad \"{}\" {} {} (at {} {}) (size {} {})", p.id, pad_kind_text(p.kind),
                                p.shape, format_mm(p.x_mm), format_mm(p.y_mm), format_mm(p.w_mm),
                                format_mm(p.h_mm));
    if (p.drill_mm) s += fmt::format(" (drill {})", format_mm(*p.drill_mm));
    s += fmt::format(" (layers {})", quoted_layers(p.layers));
    // roundrect pads carry a fixed corner ratio of 0.25.
    if (p.shape == "roundrect") s += " (roundrect_rratio 0.25)";
    return s + ")\n";
}

}  // namespace

std::string footprint_text(const std::string& name, const SynthPackage& pkg,
                           const std::vector<SynthPad>& pads) {
    // The fabrication outline is the body's footprint around the pads' extent;
    // only people look at it, the linter reads pads alone.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& p : pads) {
        // The extent includes half of each pad's size, so a pad at x 1 with width 0.6 pushes the
        // outline to 1.3.
        x0 = std::min(x0, p.x_mm - p.w_mm / 2);
        x1 = std::max(x1, p.x_mm + p.w_mm / 2);
        y0 = std::min(y0, p.y_mm - p.h_mm / 2);
        y1 = std::max(y1, p.y_mm + p.h_mm / 2);
    }
    // With no pads the bounds would stay infinite, so the outline collapses to the origin.
    if (pads.empty()) x0 = y0 = x1 = y1 = 0;
    bool tht = false;
    // A single pad that is not SMD makes the whole footprint through_hole.
    for (const auto& p : pads) tht = tht || p.kind != PadKind::Smd;

    std::string s = fmt::format("(footprint \"{}\" (version 20211014) (generator vexil_synth)\n", name);
    s += "  (layer \"F.Cu\")\n";
    s += fmt::format("  (descr \"synthetic {} ({})\")\n", pkg.package, package_kind_name(pkg.kind));
    s += fmt::format("  (attr {})\n", tht ? "through_hole" : "smd");
    // The reference sits 1 mm above the outline and the value 1 mm below it, both centred in x.
    s += fmt::format("  (fp_text reference \"REF**\" (at {} {}) (layer \"F.SilkS\")\n", format_mm((x0 + x1) / 2),
                     format_mm(y0 - 1));
    s += "    (effects (font (size 1 1) (thickness 0.15)))\n  )\n";
    s += fmt::format("  (fp_text value \"{}\" (at {} {}) (layer \"F.Fab\")\n", name, format_mm((x0 + x1) / 2),
                     format_mm(y1 + 1));
    s += "    (effects (font (size 1 1) (thickness 0.15)))\n  )\n";
    s += fmt::format("  (fp_rect (start {} {}) (end {} {}) (layer \"F.Fab\") (width 0.1) (fill none))\n",
                     format_mm(x0), format_mm(y0), format_mm(x1), format_mm(y1));
    for (const auto& p : pads) s += pad_line(p);
    s += fmt::format("  (model \"${{KIPRJMOD}}/{}.step\"\n", name);
    s += "    (offset (xyz 0 0 0)) (scale (xyz 1 1 1)) (rotate (xyz 0 0 0)))\n";
    s += ")\n";
    return s;
}

}  // namespace vexil
