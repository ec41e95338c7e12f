// vexil-synth: writes synthetic chip directories (footprint, GLB model,
// info.json) for tests, sweeps and benchmarks.
//
//   vexil-synth --kind soic --pins 8 --orient 5 --mpn SOIC8_TEST OUTDIR
//
// writes OUTDIR/SOIC8_TEST/{SOIC8_TEST.kicad_mod, SOIC8_TEST.glb, info.json},
// a chip directory that `vexil run` and `vexil sweep OUTDIR` accept. With
// --flat the files go straight into OUTDIR; with --all-orients one chip is
// written per orientation, its mpn suffixed with _O<i>.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "testkit/synth.h"
#include "util/error.h"

namespace {

using vexil::SynthSpec;

int write_one(const SynthSpec& spec, const std::string& out_dir, bool flat) {
    auto chip = vexil::make_chip(spec);
    if (!chip) {
        std::fputs(vexil::format_error(chip.error()).c_str(), stderr);
        return 1;
    }
    const std::filesystem::path dir = flat ? std::filesystem::path(out_dir) : std::filesystem::path(out_dir) / chip->spec.mpn;
    if (auto ok = vexil::write_chip(*chip, dir); !ok) {
        std::fputs(vexil::format_error(ok.error()).c_str(), stderr);
        return 1;
    }
    std::printf("%s\n", dir.string().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes synthetic chip directories for vexil: footprint, GLB model and info.json."};
    app.set_version_flag("--version", "vexil-synth 0.2.0");

    std::string kind = "soic", mpn, out_dir;
    SynthSpec spec;
    bool node_matrix = false, all_orients = false, flat = false;
    app.add_option("--kind", kind, "Package: soic, qfn, bga, chip, to220, dip, conn")
        ->check(CLI::IsMember({"soic", "qfn", "bga", "chip", "to220", "dip", "conn"}));
    app.add_option("--pins", spec.params.pins, "Pin or ball count (default: the package's usual one)");
    app.add_option("--pitch", spec.params.pitch_mm, "Pin pitch in mm");
    app.add_option("--body-l", spec.params.body_l_mm, "Body length along the pin rows, mm");
    app.add_option("--body-w", spec.params.body_w_mm, "Body width across the pin rows, mm");
    app.add_option("--body-h", spec.params.body_h_mm, "Height above the seating plane, mm");
    app.add_option("--orient", spec.orient, "Orientation index 0-23 the model is placed in")
        ->check(CLI::Range(0u, 23u));
    app.add_flag("--node-matrix", node_matrix, "Place the model with a node matrix instead of rotating vertices");
    app.add_option("--materials", spec.materials,
                   "Material count: 1 = one material, n = body, marking, contacts spread over the rest");
    app.add_flag("--break-footprint", spec.break_footprint, "Spread the footprint's pads so that nothing matches");
    app.add_flag("--no-glb", spec.omit_glb, "Write no model; info.json says glb_missing");
    app.add_option("--mpn", mpn, "Part number, also the chip directory's name");
    app.add_flag("--all-orients", all_orients, "Write one chip per orientation 0-23");
    app.add_flag("--flat", flat, "Write the files straight into OUTDIR instead of OUTDIR/<mpn>");
    app.add_option("OUTDIR", out_dir, "Directory to write into")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version exit 0; a rejected command line exits 2, as vexil does.
        return app.exit(e) == 0 ? 0 : 2;
    }

    spec.kind = *vexil::parse_package_kind(kind);
    spec.placement = node_matrix ? vexil::Placement::NodeMatrix : vexil::Placement::Baked;
    spec.mpn = mpn;
    if (!all_orients) return write_one(spec, out_dir, flat);
    if (flat) {
        std::fputs("--flat and --all-orients exclude each other: 24 chips need 24 directories\n", stderr);
        return 2;
    }
    for (unsigned i = 0; i < 24; ++i) {
        SynthSpec one = spec;
        one.orient = i;
        if (!mpn.empty()) one.mpn = fmt::format("{}_O{}", mpn, i);
        if (int rc = write_one(one, out_dir, false); rc != 0) return rc;
    }
    return 0;
}
