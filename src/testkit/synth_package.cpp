#include "testkit/synth_package.h"

#include <cmath>
#include <fmt/format.h>

namespace vexil {

namespace {

// ---------------------------------------------------------------------------
// Building blocks shared by the packages.

struct Builder {
    SynthPackage pkg;

    SynthMesh& part(std::string name, PartRole role) {
        pkg.parts.push_back(SynthPart{std::move(name), role, {}});
        return pkg.parts.back().mesh;
    }

    void pad(std::string id, PadKind kind, std::string shape, double x, double y, double w, double h,
             std::optional<double> drill = std::nullopt) {
        std::vector<std::string> layers;
        if (kind == PadKind::Smd) layers = {"F.Cu", "F.Paste", "F.Mask"};
        else layers = {"*.Cu", "*.Mask"};
        pkg.pads.push_back(SynthPad{std::move(id), kind, std::move(shape), x, y, w, h, drill, layers});
    }
};

// A box given in the footprint frame (KiCad Y down) and placed in the model
// frame, where Y points up.
void kbox(SynthMesh& m, double x0, double x1, double ky0, double ky1, double z0, double z1) {
    add_box(m, {x0, -ky0, z0}, {x1, -ky1, z1});
}

// A flat round dot on the body's top face, in the footprint frame.
void kdot(SynthMesh& m, double kx, double ky, double r, double z_top) {
    add_prism(m, circle_outline(kx, -ky, r, 16), z_top, z_top + 0.01);
}

bool finite_positive(double v) { return std::isfinite(v) && v > 0; }

std::string pin_name(unsigned i) { return std::to_string(i + 1); }

// Position k of n evenly spaced positions at `pitch`, centred on zero.
double centred(unsigned k, unsigned n, double pitch) { return (k - (n - 1) / 2.0) * pitch; }

// ---------------------------------------------------------------------------
// Gull-wing SOIC: two rows of leads bent down from the body's mid-height to
// feet on the seating plane; the body floats on a small standoff.

constexpr double kSoicStandoff = 0.1;
constexpr double kSoicLeadThick = 0.2;
constexpr double kSoicFootLen = 0.6;
constexpr double kSoicLeadReach = 1.05;  // lead tip beyond the body side

SynthPackage build_soic(const PackageParams& p) {
    Builder b;
    const unsigned n2 = p.pins / 2;
    const double W = p.body_w_mm, L = p.body_l_mm, H = p.body_h_mm, P = p.pitch_mm;
    const double half_span = W / 2 + kSoicLeadReach;
    const double th = kSoicLeadThick, lw = 0.41 * P / 1.27;
    const double zmid = (kSoicStandoff + H) / 2;
    b.pkg.package = fmt::format("SOIC-{}", p.pins);
    b.pkg.category = "IC";
    b.pkg.structural_type = "smd_gull_wing";
    b.pkg.signal_pads = p.pins;

    kbox(b.part("body", PartRole::Body), -W / 2, W / 2, -L / 2, L / 2, kSoicStandoff, H);
    for (unsigned i = 0; i < p.pins; ++i) {
        // Pins 1..n/2 run down the left side, the rest back up the right side.
        const bool left = i < n2;
        const double s = left ? -1.0 : 1.0;
        const unsigned k = left ? i : i - n2;
        const double ky = left ? centred(k, n2, P) : -centred(k, n2, P);
        SynthMesh& m = b.part("pin_" + pin_name(i), PartRole::Contact);
        const double foot_in = half_span - kSoicFootLen, leg_in = foot_in - th;
        kbox(m, s * half_span, s * foot_in, ky - lw / 2, ky + lw / 2, 0, th);                 // foot
        kbox(m, s * foot_in, s * leg_in, ky - lw / 2, ky + lw / 2, th, zmid + th / 2);        // leg
        kbox(m, s * foot_in, s * (W / 2 - 0.1), ky - lw / 2, ky + lw / 2, zmid - th / 2,      // shoulder
             zmid + th / 2);
        b.pad(pin_name(i), PadKind::Smd, "roundrect", s * (half_span - 0.525), ky, 1.95, 0.6 * P / 1.27);
    }
    const double r = std::min(0.3, W / 8);
    kdot(b.part("pin1_mark", PartRole::Marking), -W / 2 + 2 * r, -L / 2 + 2 * r, r, H);
    return b.pkg;
}

// ---------------------------------------------------------------------------
// QFN: contacts and the exposed pad are slabs flush with the body's bottom
// face, so the body itself reaches into the contact slab.

constexpr double kQfnContactLen = 0.4;
constexpr double kQfnLeadFrame = 0.2;

SynthPackage build_qfn(const PackageParams& p) {
    Builder b;
    const unsigned n4 = p.pins / 4;
    const double W = p.body_w_mm, L = p.body_l_mm, H = p.body_h_mm, P = p.pitch_mm;
    const double cl = kQfnContactLen, pw = 0.5 * P, pl = cl + 0.45;
    const double ep = std::min(L, W) - 2 * cl - 0.5;
    b.pkg.package = fmt::format("QFN-{}-1EP", p.pins);
    b.pkg.category = "IC";
    b.pkg.structural_type = "smd_inset_pads";
    b.pkg.has_ep = true;
    b.pkg.signal_pads = p.pins;

    kbox(b.part("body", PartRole::Body), -W / 2, W / 2, -L / 2, L / 2, 0, H);
    const double px = W / 2 - cl - 0.05 + pl / 2, py = L / 2 - cl - 0.05 + pl / 2;
    for (unsigned i = 0; i < p.pins; ++i) {
        // Counter-clockwise seen from the top: left side top to bottom, bottom
        // side left to right, right side bottom to top, top side right to left.
        const unsigned side = i / n4, k = i % n4;
        const double t = centred(k, n4, P);
        SynthMesh& m = b.part("pin_" + pin_name(i), PartRole::Contact);
        switch (side) {
        case 0:
            kbox(m, -W / 2, -W / 2 + cl, t - pw / 2, t + pw / 2, 0, kQfnLeadFrame);
            b.pad(pin_name(i), PadKind::Smd, "roundrect", -px, t, pl, pw);
            break;
        case 1:
            kbox(m, t - pw / 2, t + pw / 2, L / 2 - cl, L / 2, 0, kQfnLeadFrame);
            b.pad(pin_name(i), PadKind::Smd, "roundrect", t, py, pw, pl);
            break;
        case 2:
            kbox(m, W / 2 - cl, W / 2, -t - pw / 2, -t + pw / 2, 0, kQfnLeadFrame);
            b.pad(pin_name(i), PadKind::Smd, "roundrect", px, -t, pl, pw);
            break;
        default:
            kbox(m, -t - pw / 2, -t + pw / 2, -L / 2, -L / 2 + cl, 0, kQfnLeadFrame);
            b.pad(pin_name(i), PadKind::Smd, "roundrect", -t, -py, pw, pl);
            break;
        }
    }
    kbox(b.part("ep", PartRole::Contact), -ep / 2, ep / 2, -ep / 2, ep / 2, 0, kQfnLeadFrame);
    b.pad(pin_name(p.pins), PadKind::Smd, "rect", 0, 0, ep, ep);
    // KiCad splits an exposed pad's paste into windows: paste-only pads that
    // the footprint reader must skip.
    for (int j = 0; j < 4; ++j) {
        const double q = ep / 4;
        b.pkg.pads.push_back(SynthPad{"", PadKind::Smd, "roundrect", (j & 1) ? q : -q, (j & 2) ? q : -q,
                                      ep * 0.4, ep * 0.4, std::nullopt, {"F.Paste"}});
    }
    const double r = std::min(0.2, W / 12);
    kdot(b.part("pin1_mark", PartRole::Marking), -W / 2 + 2 * r, -L / 2 + 2 * r, r, H);
    return b.pkg;
}

// ---------------------------------------------------------------------------
// BGA: a square grid of solder balls under a substrate; each ball is a UV
// sphere whose bottom pole touches the seating plane.

// JEDEC row letters (I, O, Q, S, X and Z are never used).
constexpr std::string_view kBgaRows = "ABCDEFGHJKLMNPRTUVWY";

unsigned grid_side(unsigned pins) {
    unsigned n = 0;
    while ((n + 1) * (n + 1) <= pins) ++n;
    return n;
}

SynthPackage build_bga(const PackageParams& p) {
    Builder b;
    const unsigned n = grid_side(p.pins);
    const double W = p.body_w_mm, L = p.body_l_mm, H = p.body_h_mm, P = p.pitch_mm;
    const double d = 0.5 * P, body_z = 0.75 * d;
    b.pkg.package = fmt::format("BGA-{}", p.pins);
    b.pkg.category = "IC";
    b.pkg.structural_type = "smd_ball_grid";
    b.pkg.signal_pads = p.pins;

    kbox(b.part("body", PartRole::Body), -W / 2, W / 2, -L / 2, L / 2, body_z, H);
    for (unsigned row = 0; row < n; ++row) {
        for (unsigned col = 0; col < n; ++col) {
            const std::string id = fmt::format("{}{}", kBgaRows[row], col + 1);
            const double kx = centred(col, n, P), ky = centred(row, n, P);
            add_sphere(b.part("ball_" + id, PartRole::Contact), {kx, -ky, d / 2}, d / 2, 12, 8);
            b.pad(id, PadKind::Smd, "circle", kx, ky, d, d);
        }
    }
    const double r = std::min(0.25, W / 12);
    kdot(b.part("pin1_mark", PartRole::Marking), -W / 2 + 2 * r, -L / 2 + 2 * r, r, H);
    return b.pkg;
}

// ---------------------------------------------------------------------------
// Two-terminal chip (resistor or capacitor): a ceramic body between two
// metal end caps, all of the full height and width.

const char* chip_size_code(double L, double W) {
    struct Code {
        double l, w;
        const char* name;
    };
    static constexpr Code codes[] = {
        {1.0, 0.5, "0402"}, {1.6, 0.8, "0603"}, {2.0, 1.25, "0805"}, {3.2, 1.6, "1206"}};
    for (const auto& c : codes) {
        if (std::abs(c.l - L) < 1e-9 && std::abs(c.w - W) < 1e-9) return c.name;
    }
    return nullptr;
}

SynthPackage build_chip(const PackageParams& p) {
    Builder b;
    const double W = p.body_w_mm, L = p.body_l_mm, H = p.body_h_mm;
    const double cap = 0.2 * L;
    const char* code = chip_size_code(L, W);
    b.pkg.package = code ? code : fmt::format("Chip-{}x{}mm", L, W);
    b.pkg.category = "Passive";
    b.pkg.structural_type = "smd_chip_terminals";
    b.pkg.signal_pads = 2;
    b.pkg.body_color = {0.55, 0.47, 0.35, 1.0};

    kbox(b.part("body", PartRole::Body), -L / 2 + cap, L / 2 - cap, -W / 2, W / 2, 0, H);
    const double inner = L / 2 - cap - 0.2, outer = L / 2 + 0.425;
    for (unsigned i = 0; i < 2; ++i) {
        const double s = i == 0 ? -1.0 : 1.0;
        kbox(b.part("pin_" + pin_name(i), PartRole::Contact), s * (L / 2 - cap), s * L / 2, -W / 2, W / 2, 0,
             H);
        b.pad(pin_name(i), PadKind::Smd, "roundrect", s * (inner + outer) / 2, 0, outer - inner, W + 0.15);
    }
    return b.pkg;
}

// ---------------------------------------------------------------------------
// TO-220 lying tab-down: the metal tab is the body's bottom (soldered like an
// SMD pad), the leads leave the plastic horizontally and bend down through
// the board. Seen from below the pins' tips and the tab are two separate
// slabs. Origin at pin 1, as KiCad places through-hole parts.

constexpr double kTabThick = 1.27;
constexpr double kTo220Bend = 3.0;  // pin row to the body's front face
// Pin length below the seating plane. With any body the model is taller than
// 3 mm, so the height histogram uses 0.1 mm bins and the tab's underside falls
// half-way into a bin rather than on a bin edge.
constexpr double kTo220PinDepth = 3.45;

SynthPackage build_to220(const PackageParams& p) {
    Builder b;
    const double L = p.body_l_mm, W = p.body_w_mm, H = p.body_h_mm, P = p.pitch_mm;
    const double cx = (p.pins - 1) * P / 2;
    const double front = -kTo220Bend, back = front - W, tab_back = back - 6.5;
    const double zl = kTabThick + 0.3 * (H - kTabThick);  // lead height
    const double lw = 0.8, lt = 0.5;
    b.pkg.package = fmt::format("TO-220-{}", p.pins);
    b.pkg.category = "Discrete";
    b.pkg.structural_type = "hybrid_tht_plus_smd_tab";
    b.pkg.signal_pads = p.pins;

    kbox(b.part("body", PartRole::Body), cx - L / 2, cx + L / 2, back, front, kTabThick, H);
    for (unsigned i = 0; i < p.pins; ++i) {
        const double x = i * P;
        SynthMesh& m = b.part("pin_" + pin_name(i), PartRole::Contact);
        kbox(m, x - lw / 2, x + lw / 2, front - 1.0, lt / 2, zl - lt / 2, zl + lt / 2);
        kbox(m, x - lw / 2, x + lw / 2, -lt / 2, lt / 2, -kTo220PinDepth, zl + lt / 2);
        b.pad(pin_name(i), PadKind::ThruHole, i == 0 ? "rect" : "oval", x, 0, std::min(1.905, 0.8 * P), 2.0,
              1.1);
    }
    kbox(b.part("tab", PartRole::Contact), cx - L / 2, cx + L / 2, tab_back, front, 0, kTabThick);
    b.pad(pin_name(p.pins), PadKind::Smd, "rect", cx, (front + tab_back) / 2, L, front - tab_back);
    return b.pkg;
}

// ---------------------------------------------------------------------------
// DIP: leads with a wide shoulder that rests on the board and a narrow pin
// going through it; the body stands above the board. Origin at pin 1.

constexpr double kDipStandoff = 0.5;
// Pin length below the seating plane; like the TO-220's, it puts the
// shoulders' undersides half-way into a 0.1 mm histogram bin.
constexpr double kDipPinDepth = 3.05;

SynthPackage build_dip(const PackageParams& p) {
    Builder b;
    const unsigned n2 = p.pins / 2;
    const double W = p.body_w_mm, L = p.body_l_mm, H = p.body_h_mm, P = p.pitch_mm;
    const double e = W + 1.27;  // row spacing
    const double yc = (n2 - 1) * P / 2;
    const double bx0 = e / 2 - W / 2, bx1 = e / 2 + W / 2;
    const double t = 0.25, nw = 0.18 * P, sw = 0.6 * P;
    const double frame = std::min(1.6, W / 2 - 0.3);  // lead length inside the body
    b.pkg.package = fmt::format("DIP-{}", p.pins);
    b.pkg.category = "IC";
    b.pkg.structural_type = "tht_dual_inline";
    b.pkg.signal_pads = p.pins;

    kbox(b.part("body", PartRole::Body), bx0, bx1, yc - L / 2, yc + L / 2, kDipStandoff, H);
    for (unsigned i = 0; i < p.pins; ++i) {
        const bool left = i < n2;
        const double x = left ? 0.0 : e;
        const double y = left ? i * P : (p.pins - 1 - i) * P;
        SynthMesh& m = b.part("pin_" + pin_name(i), PartRole::Contact);
        kbox(m, x - t / 2, x + t / 2, y - nw / 2, y + nw / 2, -kDipPinDepth, 0.3);  // narrow pin
        kbox(m, x - t / 2, x + t / 2, y - sw / 2, y + sw / 2, 0, 1.3);              // shoulder
        // The lead frame runs well into the body, as in a real DIP. (With only
        // a stub inside, the model turned upside down shows the detector one
        // stub-and-shoulder box per pin close enough to its hole to pass.)
        if (left) kbox(m, x - t / 2, bx0 + frame, y - nw / 2, y + nw / 2, 1.05, 1.3);
        else kbox(m, bx1 - frame, x + t / 2, y - nw / 2, y + nw / 2, 1.05, 1.3);
        const double size = std::min(1.6, 0.63 * P);
        b.pad(pin_name(i), PadKind::ThruHole, i == 0 ? "rect" : "oval", x, y, size, size, 0.8);
    }
    kdot(b.part("pin1_mark", PartRole::Marking), bx0 + 0.8, yc - L / 2 + 0.8, 0.35, H);
    return b.pkg;
}

// ---------------------------------------------------------------------------
// SMD wire-to-board connector with a single mounting pad: a row of gull-wing
// pins leaving the body's front face, and one solder tab on the right-hand
// end, set back towards the rear. No turn of this layout equals its mirror
// image, so it matches its footprint only in its natural pose and only when
// footprint and model are compared in the same frame.

constexpr double kConnStandoff = 0.1;
constexpr double kConnLeadThick = 0.2;
constexpr double kConnFootLen = 0.8;
constexpr double kConnTabLen = 1.0;  // the mounting tab's foot, out from the body's end

SynthPackage build_conn(const PackageParams& p) {
    Builder b;
    const unsigned n = p.pins;
    const double L = p.body_l_mm, W = p.body_w_mm, H = p.body_h_mm, P = p.pitch_mm;
    const double th = kConnLeadThick, lw = 0.4 * P;
    const double zmid = (kConnStandoff + H) / 2;
    // Body: centred on the pin row in X; in KiCad's Y from the rear (-) to
    // the front face (+), two thirds of it behind the pins' axis.
    const double front = W / 3, rear = front - W;
    const double tip = front + 1.2;  // pin tips, in front of the body
    b.pkg.package = fmt::format("Conn-1x{:02}-1MP", n);
    b.pkg.category = "Connector";
    b.pkg.structural_type = "connector_smd";
    b.pkg.signal_pads = n;
    b.pkg.body_color = {0.9, 0.88, 0.8, 1.0};

    kbox(b.part("body", PartRole::Body), -L / 2, L / 2, rear, front, kConnStandoff, H);
    for (unsigned i = 0; i < n; ++i) {
        const double x = centred(i, n, P);
        const double foot_in = tip - kConnFootLen;
        SynthMesh& m = b.part("pin_" + pin_name(i), PartRole::Contact);
        kbox(m, x - lw / 2, x + lw / 2, foot_in, tip, 0, th);                                // foot
        kbox(m, x - lw / 2, x + lw / 2, foot_in - th, foot_in, th, zmid + th / 2);          // leg
        kbox(m, x - lw / 2, x + lw / 2, front - 0.3, foot_in - th, zmid - th / 2, zmid + th / 2);  // shoulder
        b.pad(pin_name(i), PadKind::Smd, "roundrect", x, tip - kConnFootLen / 2, 0.6 * P, 1.5);
    }
    // The mounting tab: a foot on the board beside the body's right end and a
    // plate up the end face, in the rear half of the body's depth.
    const double ty0 = rear + 0.3, ty1 = rear + 0.3 + std::min(1.6, W / 2);
    SynthMesh& tab = b.part("mount", PartRole::Contact);
    kbox(tab, L / 2, L / 2 + kConnTabLen, ty0, ty1, 0, th);
    kbox(tab, L / 2, L / 2 + th, ty0, ty1, th, 0.7 * H);
    b.pad("MP", PadKind::Smd, "rect", L / 2 + kConnTabLen / 2, (ty0 + ty1) / 2, kConnTabLen + 0.6,
          ty1 - ty0 + 0.6);
    kdot(b.part("pin1_mark", PartRole::Marking), centred(0, n, P), rear + 0.6, 0.25, H);
    return b.pkg;
}

// ---------------------------------------------------------------------------
// Defaults and checks.

Status check_pins(PackageKind kind, unsigned pins) {
    switch (kind) {
    case PackageKind::Soic:
    case PackageKind::Dip:
        if (pins >= 4 && pins % 2 == 0 && pins <= 200) return {};
        return fail(fmt::format("{} needs an even pin count from 4 to 200, got {}", package_kind_name(kind), pins));
    case PackageKind::Qfn:
        if (pins >= 8 && pins % 4 == 0 && pins <= 400) return {};
        return fail(fmt::format("qfn needs a pin count divisible by 4 from 8 to 400, got {}", pins));
    case PackageKind::Bga: {
        const unsigned n = grid_side(pins);
        if (n >= 2 && n * n == pins && n <= kBgaRows.size()) return {};
        return fail(fmt::format("bga needs a square ball count from 4 to 400, got {}", pins));
    }
    case PackageKind::Chip:
        if (pins == 2) return {};
        return fail(fmt::format("chip has exactly 2 terminals, got {}", pins));
    case PackageKind::To220:
        if (pins >= 2 && pins <= 9) return {};
        return fail(fmt::format("to220 needs 2 to 9 pins, got {}", pins));
    case PackageKind::Conn:
        if (pins >= 2 && pins <= 40) return {};
        return fail(fmt::format("conn needs 2 to 40 pins, got {}", pins));
    }
    return fail("unknown package kind");
}

// The span of the pin rows along the body length, plus a lead's width.
double row_span(PackageKind kind, const PackageParams& p) {
    switch (kind) {
    case PackageKind::Soic: return (p.pins / 2 - 1) * p.pitch_mm + 0.41 * p.pitch_mm / 1.27;
    case PackageKind::Dip: return (p.pins / 2 - 1) * p.pitch_mm + 0.6 * p.pitch_mm;
    case PackageKind::Qfn: return (p.pins / 4 - 1) * p.pitch_mm + 0.5 * p.pitch_mm + 2 * kQfnContactLen;
    case PackageKind::Bga: return (grid_side(p.pins) - 1) * p.pitch_mm + 0.5 * p.pitch_mm;
    case PackageKind::To220: return (p.pins - 1) * p.pitch_mm + 0.8;
    case PackageKind::Conn: return (p.pins - 1) * p.pitch_mm + 0.4 * p.pitch_mm;
    case PackageKind::Chip: return 0;
    }
    return 0;
}

void fill_defaults(PackageKind kind, PackageParams& p) {
    auto set = [](double& v, double d) {
        if (v == 0) v = d;
    };
    switch (kind) {
    case PackageKind::Soic:
        if (p.pins == 0) p.pins = 8;
        set(p.pitch_mm, 1.27);
        set(p.body_l_mm, p.pins / 2 * p.pitch_mm - 0.18);
        set(p.body_w_mm, 3.9);
        set(p.body_h_mm, 1.75);
        break;
    case PackageKind::Qfn:
        if (p.pins == 0) p.pins = 16;
        set(p.pitch_mm, 0.5);
        set(p.body_l_mm, std::max(3.0, p.pins / 4 * p.pitch_mm + 1.0));
        set(p.body_w_mm, p.body_l_mm);
        set(p.body_h_mm, 0.9);
        break;
    case PackageKind::Bga:
        if (p.pins == 0) p.pins = 16;
        set(p.pitch_mm, 0.8);
        set(p.body_l_mm, (grid_side(p.pins) - 1) * p.pitch_mm + 1.6);
        set(p.body_w_mm, p.body_l_mm);
        set(p.body_h_mm, 1.2);
        break;
    case PackageKind::Chip:
        if (p.pins == 0) p.pins = 2;
        set(p.body_l_mm, 2.0);
        set(p.body_w_mm, 1.25);
        set(p.body_h_mm, 0.6);
        break;
    case PackageKind::To220:
        if (p.pins == 0) p.pins = 3;
        set(p.pitch_mm, 2.54);
        set(p.body_l_mm, std::max(10.0, (p.pins - 1) * p.pitch_mm + 2.0));
        set(p.body_w_mm, 9.15);
        set(p.body_h_mm, 4.4);
        break;
    case PackageKind::Dip:
        if (p.pins == 0) p.pins = 8;
        set(p.pitch_mm, 2.54);
        set(p.body_l_mm, p.pins / 2 * p.pitch_mm - 0.89);
        set(p.body_w_mm, 6.35);
        set(p.body_h_mm, 3.8);
        break;
    case PackageKind::Conn:
        if (p.pins == 0) p.pins = 3;
        set(p.pitch_mm, 1.25);
        set(p.body_l_mm, (p.pins - 1) * p.pitch_mm + 2.0);
        set(p.body_w_mm, 3.0);
        set(p.body_h_mm, 2.0);
        break;
    }
}

// The least height each kind needs for its parts to stack as built.
double min_height(PackageKind kind, const PackageParams& p) {
    switch (kind) {
    case PackageKind::Soic: return kSoicStandoff + 3 * kSoicLeadThick + 0.1;
    case PackageKind::Qfn: return kQfnLeadFrame + 0.1;
    case PackageKind::Bga: return 0.375 * p.pitch_mm + 0.1;
    case PackageKind::Chip: return 0.05;
    case PackageKind::To220: return kTabThick + 1.0;
    case PackageKind::Dip: return 1.8;
    case PackageKind::Conn: return kConnStandoff + 3 * kConnLeadThick + 0.1;
    }
    return 0;
}

}  // namespace

const char* package_kind_name(PackageKind kind) {
    switch (kind) {
    case PackageKind::Soic: return "soic";
    case PackageKind::Qfn: return "qfn";
    case PackageKind::Bga: return "bga";
    case PackageKind::Chip: return "chip";
    case PackageKind::To220: return "to220";
    case PackageKind::Dip: return "dip";
    case PackageKind::Conn: return "conn";
    }
    return "?";
}

std::optional<PackageKind> parse_package_kind(std::string_view name) {
    for (PackageKind k : kAllPackageKinds) {
        if (name == package_kind_name(k)) return k;
    }
    return std::nullopt;
}

Result<PackageParams> resolve_params(PackageKind kind, const PackageParams& params) {
    PackageParams p = params;
    if (kind == PackageKind::Chip && p.pitch_mm != 0) {
        return fail("chip takes its pad spacing from the body length; leave the pitch out");
    }
    fill_defaults(kind, p);
    if (auto ok = check_pins(kind, p.pins); !ok) return tl::unexpected(ok.error());
    if (kind == PackageKind::Chip) p.pitch_mm = 0;
    else if (!finite_positive(p.pitch_mm) || p.pitch_mm < 0.3 || p.pitch_mm > 10) {
        return fail(fmt::format("pitch must lie between 0.3 and 10 mm, got {}", p.pitch_mm));
    }
    if (kind == PackageKind::To220 && p.pitch_mm < 1.5) {
        return fail(fmt::format("to220 needs a pitch of at least 1.5 mm, got {}", p.pitch_mm));
    }
    for (double v : {p.body_l_mm, p.body_w_mm, p.body_h_mm}) {
        if (!finite_positive(v) || v > 200) {
            return fail(fmt::format("body sizes must lie between 0 and 200 mm, got {}", v));
        }
    }
    const double span = row_span(kind, p);
    const double room = kind == PackageKind::Qfn || kind == PackageKind::Bga ? std::min(p.body_l_mm, p.body_w_mm)
                                                                             : p.body_l_mm;
    if (span > room) {
        return fail(fmt::format("{} {} pins at {} mm pitch need a body of at least {} mm, got {}",
                                package_kind_name(kind), p.pins, p.pitch_mm, span, room));
    }
    if (kind == PackageKind::Qfn && std::min(p.body_l_mm, p.body_w_mm) < 1.6) {
        return fail(fmt::format("qfn needs a body of at least 1.6 mm for its exposed pad, got {}",
                                std::min(p.body_l_mm, p.body_w_mm)));
    }
    if (kind == PackageKind::Chip && p.body_l_mm < 0.8) {
        return fail(fmt::format("chip needs a body length of at least 0.8 mm, got {}", p.body_l_mm));
    }
    if (p.body_h_mm < min_height(kind, p)) {
        return fail(fmt::format("{} needs a height of at least {} mm, got {}", package_kind_name(kind),
                                min_height(kind, p), p.body_h_mm));
    }
    return p;
}

Result<SynthPackage> build_package(PackageKind kind, const PackageParams& params) {
    auto p = resolve_params(kind, params);
    if (!p) return tl::unexpected(p.error());
    SynthPackage pkg;
    switch (kind) {
    case PackageKind::Soic: pkg = build_soic(*p); break;
    case PackageKind::Qfn: pkg = build_qfn(*p); break;
    case PackageKind::Bga: pkg = build_bga(*p); break;
    case PackageKind::Chip: pkg = build_chip(*p); break;
    case PackageKind::To220: pkg = build_to220(*p); break;
    case PackageKind::Dip: pkg = build_dip(*p); break;
    case PackageKind::Conn: pkg = build_conn(*p); break;
    }
    pkg.kind = kind;
    pkg.params = *p;
    return pkg;
}

}  // namespace vexil
