#include "testkit/synth.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "glb/scene.h"
#include "load/chip_dir.h"
#include "load/kicad_mod.h"
#include "load/model_frame.h"
#include "run/run.h"
#include "testkit/helpers.h"
#include "testkit/synth_footprint.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

SynthChip make(PackageKind kind, unsigned orient = 0, Placement placement = Placement::Baked) {
    SynthSpec spec;
    spec.kind = kind;
    spec.orient = orient;
    spec.placement = placement;
    auto chip = make_chip(spec);
    EXPECT_TRUE(chip) << (chip ? "" : chip.error().chain[0]);
    return chip ? *chip : SynthChip{};
}

fs::path write(const SynthChip& chip, const fs::path& cases) {
    const fs::path dir = cases / chip.spec.mpn;
    auto ok = write_chip(chip, dir);
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().chain[0]);
    return dir;
}

bool is_copper(const SynthPad& p) {
    return std::any_of(p.layers.begin(), p.layers.end(),
                       [](const std::string& l) { return l.find(".Cu") != std::string::npos; });
}

std::vector<SynthPad> copper_pads(const std::vector<SynthPad>& pads) {
    std::vector<SynthPad> out;
    std::copy_if(pads.begin(), pads.end(), std::back_inserter(out), is_copper);
    return out;
}

Vec3f to_f(const Vec3d& v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// The XY centre of the part's lowest vertices (within 0.01 mm of its lowest
// z): where the contact touches the board, or its pin tip.
std::array<double, 2> foot_centre(const std::vector<Vec3f>& verts) {
    float zmin = INFINITY;
    for (const auto& v : verts) zmin = std::min(zmin, v[2]);
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& v : verts) {
        if (v[2] > zmin + 0.01f) continue;
        x0 = std::min<double>(x0, v[0]);
        x1 = std::max<double>(x1, v[0]);
        y0 = std::min<double>(y0, v[1]);
        y1 = std::max<double>(y1, v[1]);
    }
    return {(x0 + x1) / 2, (y0 + y1) / 2};
}

bool inside_pad(const std::array<double, 2>& p, const SynthPad& pad) {
    return std::abs(p[0] - pad.x_mm) <= pad.w_mm / 2 && std::abs(p[1] - pad.y_mm) <= pad.h_mm / 2;
}

std::vector<const SynthPart*> contacts(const SynthPackage& pkg) {
    std::vector<const SynthPart*> out;
    for (const auto& p : pkg.parts) {
        if (p.role == PartRole::Contact) out.push_back(&p);
    }
    return out;
}

// A triangle as a sortable key: its vertices rounded to 1 µm, sorted.
using TriKey = std::array<std::array<long, 3>, 3>;
TriKey key(const std::array<Vec3f, 3>& t) {
    TriKey k;
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 3; ++c) k[i][c] = std::lround(t[i][c] * 1000.0);
    }
    std::sort(k.begin(), k.end());
    return k;
}

// ---------------------------------------------------------------------------
// The natural model against its own footprint (KiCad convention: a pad at
// (x, y) lies under model point (x, -y)).

TEST(SynthPackage, EveryCopperPadHasItsContactUnderIt) {
    for (PackageKind kind : kAllPackageKinds) {
        SCOPED_TRACE(package_kind_name(kind));
        auto pkg = build_package(kind, {});
        ASSERT_TRUE(pkg);
        const auto pads = copper_pads(pkg->pads);
        const auto parts = contacts(*pkg);
        ASSERT_EQ(parts.size(), pads.size());
        for (size_t i = 0; i < pads.size(); ++i) {
            std::vector<Vec3f> verts;
            for (const auto& v : parts[i]->mesh.verts) verts.push_back(to_f({v[0], -v[1], v[2]}));
            EXPECT_TRUE(inside_pad(foot_centre(verts), pads[i])) << "pad " << pads[i].id;
        }
    }
}

TEST(SynthPackage, SurfaceContactsRestOnTheSeatingPlane) {
    // SMD contacts touch z = 0 and nothing lies below it; through-hole pins
    // reach below the board, while the TO-220's tab sits on the board.
    for (PackageKind kind : kAllPackageKinds) {
        SCOPED_TRACE(package_kind_name(kind));
        auto pkg = build_package(kind, {});
        ASSERT_TRUE(pkg);
        const auto pads = copper_pads(pkg->pads);
        const auto parts = contacts(*pkg);
        double model_min = INFINITY;
        for (const auto& part : pkg->parts) {
            for (const auto& v : part.mesh.verts) model_min = std::min(model_min, v[2]);
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            double zmin = INFINITY;
            for (const auto& v : parts[i]->mesh.verts) zmin = std::min(zmin, v[2]);
            if (pads[i].kind == PadKind::Smd) {
                EXPECT_NEAR(zmin, 0.0, 1e-12) << parts[i]->name;
            } else {
                EXPECT_LT(zmin, -3.0) << parts[i]->name;
            }
        }
        const bool tht = kind == PackageKind::To220 || kind == PackageKind::Dip;
        if (!tht) {
            EXPECT_NEAR(model_min, 0.0, 1e-12);
        }
    }
}

TEST(SynthPackage, ParametersScaleThePackage) {
    struct Case {
        PackageKind kind;
        PackageParams params;
        size_t copper_pads;
        std::string package;
    };
    const Case cases[] = {
        {PackageKind::Soic, {14, 1.27, 0, 0, 0}, 14, "SOIC-14"},
        {PackageKind::Soic, {20, 0.65, 6.5, 4.4, 1.2}, 20, "SOIC-20"},
        {PackageKind::Qfn, {32, 0.5, 0, 0, 0}, 33, "QFN-32-1EP"},
        {PackageKind::Bga, {64, 0.5, 0, 0, 0}, 64, "BGA-64"},
        {PackageKind::Chip, {0, 0, 1.6, 0.8, 0.45}, 2, "0603"},
        {PackageKind::Chip, {0, 0, 2.5, 2.0, 1.0}, 2, "Chip-2.5x2mm"},
        {PackageKind::To220, {5, 1.7, 0, 0, 0}, 6, "TO-220-5"},
        {PackageKind::Dip, {16, 0, 0, 0, 0}, 16, "DIP-16"},
        {PackageKind::Conn, {6, 1.0, 0, 0, 0}, 7, "Conn-1x06-1MP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        auto pkg = build_package(c.kind, c.params);
        ASSERT_TRUE(pkg) << pkg.error().chain[0];
        EXPECT_EQ(pkg->package, c.package);
        EXPECT_EQ(copper_pads(pkg->pads).size(), c.copper_pads);
        EXPECT_EQ(contacts(*pkg).size(), c.copper_pads);
        // Neighbouring pads of a row sit one pitch apart.
        if (c.kind != PackageKind::Chip) {
            const auto pads = copper_pads(pkg->pads);
            EXPECT_NEAR(std::hypot(pads[1].x_mm - pads[0].x_mm, pads[1].y_mm - pads[0].y_mm), pkg->params.pitch_mm,
                        1e-9);
        }
    }
}

TEST(SynthPackage, RejectsParametersThatMakeNoPackage) {
    struct Case {
        PackageKind kind;
        PackageParams params;
        std::string message_part;
    };
    const Case cases[] = {
        {PackageKind::Soic, {7}, "even pin count"},
        {PackageKind::Dip, {2}, "even pin count"},
        {PackageKind::Qfn, {18}, "divisible by 4"},
        {PackageKind::Bga, {15}, "square ball count"},
        {PackageKind::Bga, {441}, "square ball count"},  // 21 rows: more than the row letters
        {PackageKind::Chip, {3}, "exactly 2"},
        {PackageKind::Chip, {0, 1.0}, "leave the pitch out"},
        {PackageKind::To220, {10}, "2 to 9"},
        {PackageKind::To220, {3, 1.27}, "at least 1.5"},
        {PackageKind::Soic, {8, -1}, "pitch"},
        {PackageKind::Soic, {8, NAN}, "pitch"},
        {PackageKind::Soic, {8, 1.27, 3.0}, "need a body"},
        {PackageKind::Qfn, {16, 0.5, 1.5, 3}, "need a body"},
        {PackageKind::Soic, {8, 1.27, 0, -2}, "body sizes"},
        {PackageKind::Soic, {8, 1.27, 0, 0, INFINITY}, "body sizes"},
        {PackageKind::Soic, {8, 1.27, 0, 0, 0.5}, "height"},
        {PackageKind::Chip, {2, 0, 0.5}, "body length"},
        {PackageKind::Conn, {1}, "2 to 40"},
        {PackageKind::Conn, {4, 1.25, 3.0}, "need a body"},
    };
    for (const auto& c : cases) {
        auto pkg = build_package(c.kind, c.params);
        ASSERT_FALSE(pkg) << package_kind_name(c.kind) << " " << c.message_part;
        EXPECT_NE(pkg.error().chain[0].find(c.message_part), std::string::npos) << pkg.error().chain[0];
    }
}

// ---------------------------------------------------------------------------
// Chip directories: footprint, info.json and model as the linter reads them.

TEST(SynthChip, FootprintReadsBackAsWritten) {
    TempDir tmp;
    for (PackageKind kind : kAllPackageKinds) {
        SCOPED_TRACE(package_kind_name(kind));
        const SynthChip chip = make(kind);
        const fs::path dir = write(chip, tmp.path());
        auto pads = load_kicad_mod(dir / (chip.spec.mpn + ".kicad_mod"));
        ASSERT_TRUE(pads);
        const auto want = copper_pads(chip.pads);  // paste-only windows are skipped
        ASSERT_EQ(pads->size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            const FpPad& got = (*pads)[i];
            EXPECT_EQ(got.id, want[i].id);
            EXPECT_EQ(got.kind, want[i].kind);
            EXPECT_NEAR(got.x_mm, want[i].x_mm, 1e-6);
            EXPECT_NEAR(got.y_mm, want[i].y_mm, 1e-6);
            EXPECT_EQ(got.rot_deg, 0);
            EXPECT_NEAR(got.w_mm, want[i].w_mm, 1e-6);
            EXPECT_NEAR(got.h_mm, want[i].h_mm, 1e-6);
            EXPECT_EQ(got.drill_mm.has_value(), want[i].drill_mm.has_value());
        }
    }
}

TEST(SynthChip, InfoJsonDescribesThePackage) {
    TempDir tmp;
    SynthSpec spec;
    spec.kind = PackageKind::Qfn;
    spec.mpn = "QFN16_TEST";
    auto chip = make_chip(spec);
    ASSERT_TRUE(chip);
    auto info = load_info(write(*chip, tmp.path()));
    ASSERT_TRUE(info) << info.error().chain[0];
    EXPECT_EQ(info->info.mpn, "QFN16_TEST");
    EXPECT_EQ(info->info.category, "IC");
    EXPECT_EQ(info->info.structural_type, "smd_inset_pads");
    EXPECT_EQ(info->info.package, "QFN-16-1EP");
    ASSERT_TRUE(info->info.body_dims_mm);
    EXPECT_EQ(info->info.body_dims_mm->L, 3.0);
    EXPECT_EQ(info->info.body_dims_mm->H, 0.9);
    EXPECT_EQ(info->info.expected_pad_count, 17u);
    EXPECT_EQ(info->info.expected_signal_pads, 16u);
    EXPECT_EQ(info->info.has_ep, true);
    EXPECT_EQ(info->info.glb_missing, false);
}

TEST(SynthChip, OmittedModelIsFlaggedAndAbsent) {
    TempDir tmp;
    SynthSpec spec;
    spec.kind = PackageKind::Dip;
    spec.omit_glb = true;
    auto chip = make_chip(spec);
    ASSERT_TRUE(chip);
    const fs::path dir = write(*chip, tmp.path());
    const ArtifactPaths paths = artifact_paths(dir);
    EXPECT_EQ(paths.mpn, chip->spec.mpn);
    EXPECT_TRUE(fs::exists(paths.kicad_mod));
    EXPECT_FALSE(fs::exists(paths.glb));
    auto info = load_info(dir);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->info.glb_missing, true);
}

TEST(SynthChip, IdenticalSpecsGiveIdenticalFiles) {
    TempDir a, b;
    for (PackageKind kind : kAllPackageKinds) {
        for (Placement placement : {Placement::Baked, Placement::NodeMatrix}) {
            const SynthChip chip = make(kind, 13, placement);
            const fs::path da = write(make(kind, 13, placement), a.path());
            const fs::path db = write(chip, b.path());
            for (const char* ext : {".kicad_mod", ".glb"}) {
                EXPECT_EQ(read_text(da / (chip.spec.mpn + ext)), read_text(db / (chip.spec.mpn + ext))) << chip.spec.mpn;
            }
            EXPECT_EQ(read_text(da / "info.json"), read_text(db / "info.json"));
        }
    }
}

TEST(SynthChip, RejectsBadSpecs) {
    struct Case {
        SynthSpec spec;
        std::string message_part;
    };
    SynthSpec orient, mats, mpn_slash, mpn_dots, pins;
    orient.orient = 24;
    mats.materials = 65;
    mpn_slash.mpn = "a/b";
    mpn_dots.mpn = "..";
    pins.params.pins = 9;
    const Case cases[] = {
        {orient, "orientation"},
        {mats, "material count"},
        {mpn_slash, "plain file name"},
        {mpn_dots, "plain file name"},
        {pins, "building soic"},
    };
    for (const auto& c : cases) {
        auto chip = make_chip(c.spec);
        ASSERT_FALSE(chip) << c.message_part;
        EXPECT_NE(chip.error().chain[0].find(c.message_part), std::string::npos) << chip.error().chain[0];
    }
}

TEST(SynthChip, WriteFailsWhereNoDirectoryCanBeMade) {
    TempDir tmp;
    testing::write_text(tmp.path() / "file", "x");
    auto ok = write_chip(make(PackageKind::Chip), tmp.path() / "file" / "chip");
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().chain[0].rfind("creating ", 0), 0u);
}

TEST(SynthChip, MaterialCountSpreadsContacts) {
    struct Case {
        PackageKind kind;
        unsigned materials;
        size_t want_materials;
        size_t contact_materials_used;
    };
    const Case cases[] = {
        {PackageKind::Soic, 0, 3, 1},    // body, marking, contact
        {PackageKind::Chip, 0, 2, 1},    // no marking on a passive
        {PackageKind::Soic, 1, 1, 1},    // everything in one
        {PackageKind::Soic, 2, 2, 1},    // marking folds into the body
        {PackageKind::Soic, 12, 12, 8},  // 8 pins over 10 contact materials
        {PackageKind::Qfn, 12, 12, 10},  // 17 contacts over 10
        {PackageKind::Chip, 12, 12, 2},  // unused materials are still listed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << package_kind_name(c.kind) << " materials=" << c.materials);
        SynthSpec spec;
        spec.kind = c.kind;
        spec.materials = c.materials;
        auto chip = make_chip(spec);
        ASSERT_TRUE(chip);
        EXPECT_EQ(chip->model.materials.size(), c.want_materials);
        std::set<uint32_t> used;
        for (size_t i = 0; i < chip->package.parts.size(); ++i) {
            if (chip->package.parts[i].role == PartRole::Contact) used.insert(chip->part_material[i]);
            if (chip->package.parts[i].role == PartRole::Body) {
                EXPECT_EQ(chip->part_material[i], 0u);
            }
        }
        EXPECT_EQ(used.size(), c.contact_materials_used);
        if (c.materials != 1) {
            EXPECT_EQ(used.count(0), 0u) << "contacts never share the body's material";
        }
    }
}

TEST(SynthChip, BrokenFootprintSpreadsPadsAboutTheirCentroid) {
    SynthSpec spec;
    spec.kind = PackageKind::Chip;
    spec.break_footprint = true;
    auto chip = make_chip(spec);
    ASSERT_TRUE(chip);
    ASSERT_EQ(chip->pads.size(), 2u);
    EXPECT_NEAR(chip->pads[0].x_mm, -1.825, 1e-12);
    EXPECT_NEAR(chip->pads[1].x_mm, 1.825, 1e-12);
    EXPECT_NE(chip->kicad_mod.find("(at 1.825 0)"), std::string::npos);
}

TEST(SynthChip, FormatsMillimetresWithoutNoise) {
    const std::pair<double, const char*> cases[] = {
        {2.475, "2.475"}, {0.1 + 0.2, "0.3"}, {-0.0, "0"}, {-1e-9, "0"}, {3, "3"}, {-0.95, "-0.95"}, {1.27e-4, "0.000127"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(format_mm(v), want) << v;
}

// ---------------------------------------------------------------------------
// Orientation placement: the detector's orientation i turns a model placed in
// orientation i back into the natural pose, whether the rotation is baked
// into the vertices or carried by the node matrix.

TEST(SynthPlacement, OrientationUndoesPlacement) {
    TempDir tmp;
    const auto rotations = all_24();
    for (PackageKind kind : kAllPackageKinds) {
        std::vector<TriKey> natural;
        for (const auto& part : make(kind).package.parts) {
            for (const auto& t : part.mesh.tris) {
                std::array<Vec3f, 3> tri;
                for (int k = 0; k < 3; ++k) tri[k] = to_f(part.mesh.verts[t[k]]);
                natural.push_back(key(tri));
            }
        }
        std::sort(natural.begin(), natural.end());
        for (unsigned orient = 0; orient < 24; ++orient) {
            for (Placement placement : {Placement::Baked, Placement::NodeMatrix}) {
                const SynthChip chip = make(kind, orient, placement);
                SCOPED_TRACE(chip.spec.mpn);
                auto scene = load(write(chip, tmp.path()) / (chip.spec.mpn + ".glb"));
                ASSERT_TRUE(scene) << scene.error().chain[0];
                std::vector<TriKey> back;
                for (const Tri& t : scene->tris) {
                    std::array<Vec3f, 3> tri;
                    for (int k = 0; k < 3; ++k) tri[k] = vexil::apply(rotations[orient], t.verts[k]);
                    back.push_back(key(tri));
                }
                std::sort(back.begin(), back.end());
                ASSERT_EQ(back, natural);
            }
        }
    }
}

TEST(SynthPlacement, RotationIsTheExactTranspose) {
    const auto rotations = all_24();
    for (unsigned i = 0; i < 24; ++i) {
        const R3 p = placement_rotation(i);
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c) {
                const float v = p.m[3 * k + c];
                EXPECT_TRUE(v == 0 || v == 1 || v == -1) << i;
                EXPECT_FALSE(v == 0 && std::signbit(v)) << "negative zero at " << i;
                EXPECT_NEAR(v, rotations[i].m[3 * c + k], 1e-6) << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The linter on synthetic chips: every package, placed in every orientation,
// passes, and the rotation the run chooses brings the contacts back onto the
// footprint.

struct RunCase {
    PackageKind kind;
    // A two-terminal chip on its side or upside down shows the detector the
    // same two end caps on the same pads: for it any pose that keeps the caps'
    // axis horizontal is as good as upright, and the run does pick such poses.
    bool must_be_upright;
    // No turn maps the pad layout onto itself: only the natural pose can
    // pass, so the run's rotation must undo the placement exactly and every
    // contact must land on its own pad.
    bool no_symmetry;
};

const RunCase kRunCases[] = {
    {PackageKind::Soic, true, false},  {PackageKind::Qfn, true, false}, {PackageKind::Bga, true, false},
    {PackageKind::Chip, false, false}, {PackageKind::To220, true, false}, {PackageKind::Dip, true, false},
    {PackageKind::Conn, true, true},
};

struct Linted {
    RunOutput out;
    std::vector<FpPad> pads;
};

Linted lint(const SynthChip& chip, const fs::path& cases, Rules rules = Rules::Spec) {
    const fs::path dir = write(chip, cases);
    const ArtifactPaths paths = artifact_paths(dir);
    auto pads = load_kicad_mod(paths.kicad_mod);
    auto scene = load(paths.glb);
    EXPECT_TRUE(pads && scene);
    if (!pads || !scene) return {};
    const LintInput in = lint_input(*pads, rules);
    return {run_chip(*scene, in.pads, in.params, AssignWeights{}, VerdictTolerances{}, rules).value(), in.pads};
}

// Where the chosen rotation puts each natural contact, in the frame the run
// compares with the footprint: the written model's placement, then the run's
// rotation, then the run's centroid offset. That is the model's frame, where
// a footprint pad at KiCad (x, y) lies at (x, -y).
std::vector<std::array<double, 2>> contact_feet(const SynthChip& chip, const RunOutput& out) {
    std::vector<std::array<double, 2>> feet;
    for (const SynthPart* part : contacts(chip.package)) {
        std::vector<Vec3f> verts;
        for (const auto& v : part->mesh.verts) verts.push_back(vexil::apply(out.rotation, vexil::apply(chip.placement, to_f(v))));
        auto f = foot_centre(verts);
        feet.push_back({f[0] + out.centroid_offset_mm[0], f[1] + out.centroid_offset_mm[1]});
    }
    return feet;
}

bool inside_model_frame_pad(const std::array<double, 2>& p, const SynthPad& pad) {
    const auto [x, y] = to_model_frame(pad.x_mm, pad.y_mm);
    return std::abs(p[0] - x) <= pad.w_mm / 2 && std::abs(p[1] - y) <= pad.h_mm / 2;
}

TEST(SynthRun, EveryPackagePassesInEveryOrientation) {
    TempDir tmp;
    for (Rules rules : {Rules::Spec, Rules::Product})
    for (const RunCase& rc : kRunCases) {
        for (unsigned orient = 0; orient < 24; ++orient) {
            for (Placement placement : {Placement::Baked, Placement::NodeMatrix}) {
                const SynthChip chip = make(rc.kind, orient, placement);
                SCOPED_TRACE(chip.spec.mpn + " " + rules_name(rules));
                const Linted r = lint(chip, tmp.path(), rules);
                ASSERT_EQ(r.out.attempt.verdict, Verdict::Pass) << "chosen orientation " << r.out.attempt.orientation_idx;
                EXPECT_EQ(r.out.attempt.inside_pass_count, r.pads.size());

                // Natural up must point up again, unless the package may lie on its side.
                const Vec3f up = vexil::apply(r.out.rotation, vexil::apply(chip.placement, Vec3f{0, 0, 1}));
                if (rc.must_be_upright) {
                    EXPECT_NEAR(up[2], 1.0f, 1e-5f) << "orientation " << r.out.attempt.orientation_idx;
                }

                // Up to the package's own symmetry: every contact lands in
                // one pad and every pad gets one contact.
                const auto feet = contact_feet(chip, r.out);
                const auto pads = copper_pads(chip.pads);
                std::vector<int> hits(pads.size(), 0);
                for (const auto& f : feet) {
                    int in = 0;
                    for (size_t j = 0; j < pads.size(); ++j) {
                        if (inside_model_frame_pad(f, pads[j])) {
                            ++hits[j];
                            ++in;
                        }
                    }
                    EXPECT_EQ(in, 1) << "contact foot at " << f[0] << ", " << f[1];
                }
                for (size_t j = 0; j < pads.size(); ++j) EXPECT_EQ(hits[j], 1) << "pad " << pads[j].id;

                if (rc.no_symmetry) {
                    // Back in the natural pose exactly, each contact on its own pad.
                    for (int k = 0; k < 3; ++k) {
                        Vec3f axis{0, 0, 0};
                        axis[k] = 1;
                        const Vec3f back = vexil::apply(r.out.rotation, vexil::apply(chip.placement, axis));
                        for (int c = 0; c < 3; ++c)
                            EXPECT_NEAR(back[c], axis[c], 1e-5f) << "orientation " << r.out.attempt.orientation_idx;
                    }
                    for (size_t j = 0; j < feet.size() && j < pads.size(); ++j)
                        EXPECT_TRUE(inside_model_frame_pad(feet[j], pads[j])) << "contact of pad " << pads[j].id;
                }
            }
        }
    }
}

TEST(SynthRun, OtherSizesPassToo) {
    // The packages stay lintable away from their defaults: finer pitches,
    // more pins, other bodies, in a few orientations of each kind of turn.
    struct Case {
        PackageKind kind;
        PackageParams params;
    };
    const Case cases[] = {
        {PackageKind::Soic, {20, 0.65, 6.5, 4.4, 1.2}}, {PackageKind::Soic, {16, 1.27, 0, 0, 0}},
        {PackageKind::Qfn, {32, 0.5, 0, 0, 0}},         {PackageKind::Qfn, {24, 0.4, 4.0, 3.0, 0.55}},
        {PackageKind::Bga, {64, 0.5, 0, 0, 0}},         {PackageKind::Bga, {9, 1.0, 0, 0, 1.8}},
        {PackageKind::Chip, {0, 0, 1.6, 0.8, 0.45}},    {PackageKind::Chip, {0, 0, 3.2, 1.6, 1.2}},
        {PackageKind::To220, {5, 1.7, 0, 0, 0}},        {PackageKind::To220, {2, 5.08, 0, 0, 0}},
        {PackageKind::Dip, {16, 0, 0, 0, 0}},           {PackageKind::Dip, {24, 2.54, 0, 13.97, 4.5}},
        {PackageKind::Conn, {8, 2.0, 0, 0, 0}},         {PackageKind::Conn, {2, 1.25, 0, 4.0, 1.2}},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        for (unsigned orient : {0u, 5u, 13u, 22u}) {
            SynthSpec spec;
            spec.kind = c.kind;
            spec.params = c.params;
            spec.orient = orient;
            auto chip = make_chip(spec);
            ASSERT_TRUE(chip) << chip.error().chain.back();
            const Linted r = lint(*chip, tmp.path());
            EXPECT_EQ(r.out.attempt.verdict, Verdict::Pass) << chip->spec.mpn << " " << chip->package.package;
        }
    }
}

TEST(SynthRun, IdentityPlacementPassesAtOnce) {
    // Footprint and model compared in one frame: every package in its natural
    // pose passes in the identity, also those whose pad layout is not
    // mirror-symmetric (the TO-220's tab on one side of its pins, the
    // connector's single mounting pad).
    TempDir tmp;
    for (PackageKind kind : kAllPackageKinds) {
        const Linted r = lint(make(kind), tmp.path());
        EXPECT_EQ(r.out.attempt.verdict, Verdict::Pass) << package_kind_name(kind);
        EXPECT_EQ(r.out.attempt.orientation_idx, 0u) << package_kind_name(kind);
        EXPECT_EQ(r.out.all_attempts.size(), 1u) << package_kind_name(kind);
    }
}

TEST(SynthRun, ThroughHolePartsShowTwoBands) {
    // The TO-220's pin tips and its tab, and the DIP's pin tips and shoulders,
    // are detected in a lower and an upper band.
    TempDir tmp;
    for (PackageKind kind : {PackageKind::To220, PackageKind::Dip}) {
        const Linted r = lint(make(kind), tmp.path());
        std::map<BandSource, size_t> per_band;
        for (const auto& b : r.out.detected) ++per_band[b.band];
        const size_t pins = make(kind).package.params.pins;
        EXPECT_EQ(per_band[BandSource::Lower], pins) << package_kind_name(kind);
        EXPECT_EQ(per_band[BandSource::Upper], kind == PackageKind::To220 ? 1 : pins) << package_kind_name(kind);
    }
}

TEST(SynthRun, ContactsSpreadOverManyMaterialsStillPass) {
    // Twelve materials make the detector try 79 material exclusions per
    // orientation. The DIP is left out: its tips and shoulders make 16 boxes
    // for 8 pads, and leaving out two pins' materials (12 boxes) scores better
    // than keeping them all, so with one material per pin it cannot pass.
    TempDir tmp;
    for (PackageKind kind : {PackageKind::Soic, PackageKind::Qfn, PackageKind::Bga, PackageKind::Chip,
                             PackageKind::To220}) {
        SynthSpec spec;
        spec.kind = kind;
        spec.orient = 7;
        spec.materials = 12;
        auto chip = make_chip(spec);
        ASSERT_TRUE(chip);
        EXPECT_EQ(lint(*chip, tmp.path()).out.attempt.verdict, Verdict::Pass) << package_kind_name(kind);
    }
}

TEST(SynthRun, BrokenFootprintNeverPasses) {
    // The benchmark's worst case: a footprint that cannot match makes the run
    // try all 24 orientations, each with every material exclusion.
    TempDir tmp;
    for (PackageKind kind : kAllPackageKinds) {
        SynthSpec spec;
        spec.kind = kind;
        spec.materials = 12;
        spec.break_footprint = true;
        auto chip = make_chip(spec);
        ASSERT_TRUE(chip);
        const Linted r = lint(*chip, tmp.path());
        EXPECT_NE(r.out.attempt.verdict, Verdict::Pass) << package_kind_name(kind);
        EXPECT_EQ(r.out.all_attempts.size(), 24u) << package_kind_name(kind);
    }
}

// ---------------------------------------------------------------------------
// The command-line tool.

TEST(SynthTool, WritesAChipDirectoryAndRejectsNonsense) {
    const fs::path tool = testing::vexil_binary().parent_path() / "vexil-synth";
    if (!fs::exists(tool)) GTEST_SKIP() << "vexil-synth not built";
    TempDir tmp;
    const std::string out = tmp.path().string();
    auto ran = testing::run_command("'" + tool.string() + "' --kind soic --pins 8 --orient 5 --mpn SOIC8_TEST '" + out + "'");
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, out + "/SOIC8_TEST\n");
    for (const char* f : {"SOIC8_TEST.kicad_mod", "SOIC8_TEST.glb", "info.json"}) {
        EXPECT_TRUE(fs::exists(tmp.path() / "SOIC8_TEST" / f)) << f;
    }

    ran = testing::run_command("'" + tool.string() + "' --kind soic --pins 7 '" + out + "'");
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("even pin count"), std::string::npos) << ran.err;
    for (const char* bad : {"--orient 24", "--kind sot23", "--pins x", ""}) {
        ran = testing::run_command("'" + tool.string() + "' " + bad + (*bad ? " '" + out + "'" : std::string()));
        EXPECT_EQ(ran.status, 2) << bad;
    }
}

}  // namespace
}  // namespace vexil
