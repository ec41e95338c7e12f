// Parametric chip packages in their natural pose: the model's parts (body,
// contacts, marking) as meshes in millimetres and the matching footprint
// pads. A pad at KiCad (x, y) lies under model point (x, -y): the footprint's
// Y axis points down, the model's up.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "load/kicad_mod.h"
#include "testkit/synth_mesh.h"
#include "util/error.h"

namespace vexil {

enum class PackageKind { Soic, Qfn, Bga, Chip, To220, Dip, Conn };

inline constexpr PackageKind kAllPackageKinds[] = {PackageKind::Soic,  PackageKind::Qfn, PackageKind::Bga,
                                                   PackageKind::Chip,  PackageKind::To220, PackageKind::Dip,
                                                   PackageKind::Conn};

// "soic", "qfn", "bga", "chip", "to220", "dip", "conn".
const char* package_kind_name(PackageKind kind);
std::optional<PackageKind> parse_package_kind(std::string_view name);

// The size parameters of a package; 0 asks for the kind's default (derived
// from the pin count and pitch where that matters). `body_l_mm` runs along
// the pin rows, `body_w_mm` across them, `body_h_mm` is the height above the
// seating plane.
struct PackageParams {
    unsigned pins = 0;
    double pitch_mm = 0;
    double body_l_mm = 0;
    double body_w_mm = 0;
    double body_h_mm = 0;
};

// One footprint pad as the writer prints it.
struct SynthPad {
    std::string id;
    PadKind kind = PadKind::Smd;
    std::string shape;  // rect, roundrect, circle, oval
    double x_mm = 0;    // KiCad frame, Y down
    double y_mm = 0;
    double w_mm = 0;
    double h_mm = 0;
    std::optional<double> drill_mm;
    std::vector<std::string> layers;
};

enum class PartRole { Body, Contact, Marking };

struct SynthPart {
    std::string name;  // "body", "pin_1", "ball_A1", "ep", "tab", "pin1_mark"
    PartRole role = PartRole::Body;
    SynthMesh mesh;
};

struct SynthPackage {
    PackageKind kind = PackageKind::Soic;
    PackageParams params;  // resolved: no zeros left
    std::string package;   // "SOIC-8", "QFN-16-1EP", "0805" ...
    std::string category;
    std::string structural_type;
    bool has_ep = false;
    unsigned signal_pads = 0;  // pads that carry a pin (the exposed pad or tab excluded)
    std::array<double, 4> body_color{0.1, 0.1, 0.1, 1.0};
    std::vector<SynthPart> parts;  // body first, then contacts in pad order, then marking
    std::vector<SynthPad> pads;    // copper pads in pin order, then paste-only pads
};

// Fills in the defaults and checks that the parameters make a buildable
// package (pin count fits the kind, pins fit the body, positive sizes).
Result<PackageParams> resolve_params(PackageKind kind, const PackageParams& params);

// Builds the package from resolved or raw parameters (resolving them first).
Result<SynthPackage> build_package(PackageKind kind, const PackageParams& params);

}  // namespace vexil
