#include "diagnose/diagnose.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assign/assign.h"
#include "detect/detect.h"
#include "kicad_lib/kicad_lib.h"
#include "load/model_frame.h"
#include "run/run.h"
#include "testkit/synth.h"
#include "testkit/helpers.h"

namespace vexil {
namespace {

// A generated package as the run sees it: one material per role (a dark
// body, light contacts, a marking), turned by `placement`, and its footprint.
struct Part {
    GlbScene scene;
    std::vector<FpPad> pads;  // KiCad frame
};

Part part_of(const SynthPackage& pkg, const R3& placement = R3{}) {
    Part p;
    p.scene.materials = {{"body", {0.1f, 0.1f, 0.1f, 1}}, {"contact", {0.8f, 0.8f, 0.8f, 1}},
                         {"marking", {0.9f, 0.9f, 0.9f, 1}}};
    for (const SynthPart& part : pkg.parts) {
        const uint32_t mat = part.role == PartRole::Body ? 0 : part.role == PartRole::Contact ? 1 : 2;
        for (const auto& t : part.mesh.tris) {
            Tri tri;
            tri.material = mat;
            for (int k = 0; k < 3; ++k) {
                const Vec3d& v = part.mesh.verts[t[size_t(k)]];
                tri.verts[size_t(k)] = apply(placement, {float(v[0]), float(v[1]), float(v[2])});
            }
            p.scene.tris.push_back(tri);
        }
    }
    for (const SynthPad& s : pkg.pads) {
        if (std::find(s.layers.begin(), s.layers.end(), "F.Cu") == s.layers.end() &&
            std::find(s.layers.begin(), s.layers.end(), "*.Cu") == s.layers.end())
            continue;
        p.pads.push_back(FpPad{s.id, s.kind, s.x_mm, s.y_mm, 0, s.w_mm, s.h_mm, s.drill_mm});
    }
    return p;
}

SynthPackage package(PackageKind kind, PackageParams params = {}) {
    auto pkg = build_package(kind, params);
    EXPECT_TRUE(pkg) << top_message(pkg.error());
    return *pkg;
}

void drop_parts(SynthPackage& pkg, const std::vector<std::string>& names) {
    std::erase_if(pkg.parts, [&](const SynthPart& p) {
        return std::find(names.begin(), names.end(), p.name) != names.end();
    });
}

Diagnosis diagnose_run(const Part& p, const RunOutput& run) {
    return diagnose("T", gather_evidence(p.scene, p.pads, run, detection_params_for(p.pads)), std::nullopt);
}

Diagnosis run_and_diagnose(const Part& p) {
    const Result<RunOutput> run =
        run_chip(p.scene, p.pads, detection_params_for(p.pads), AssignWeights{}, VerdictTolerances{});
    EXPECT_TRUE(run);
    return diagnose_run(p, *run);
}

const Finding* find(const Diagnosis& d, FindingKind kind) {
    for (const Finding& f : d.findings)
        if (f.kind == kind) return &f;
    return nullptr;
}

std::vector<FindingKind> kinds(const Diagnosis& d) {
    std::vector<FindingKind> out;
    for (const Finding& f : d.findings) out.push_back(f.kind);
    return out;
}

// A 6x6 ball grid whose inner 4x4 balls are gone: the body's underside lies
// over those pads, above the balls' plane.
TEST(Diagnose, BallGridWithoutInnerBallsHasNoContactUnderThem) {
    SynthPackage pkg = package(PackageKind::Bga, {.pins = 36, .pitch_mm = 0.8});
    std::vector<std::string> inner;
    for (char row : std::string("BCDE"))
        for (int col = 2; col <= 5; ++col) inner.push_back(std::string(1, row) + std::to_string(col));
    std::vector<std::string> balls;
    for (const std::string& id : inner) balls.push_back("ball_" + id);
    drop_parts(pkg, balls);

    const Diagnosis d = run_and_diagnose(part_of(pkg));
    EXPECT_EQ(d.verdict, Verdict::Refuse);
    EXPECT_EQ(d.orientation_idx, 0u);
    ASSERT_EQ(kinds(d), std::vector<FindingKind>{FindingKind::ContactMissing});
    EXPECT_EQ(d.findings[0].pads, inner);
    for (const FindingItem& it : d.findings[0].items) {
        EXPECT_GT(it.numbers[0].value, 0.1) << it.id;  // the lowest hit is the body, above the balls
        EXPECT_EQ(it.texts[0].value, "body") << it.id;
    }
    EXPECT_EQ(explain_lines(d), "    model has no contact under 16 of 36 pads: B2–B5, C2–C5, D2–D5, E2–E5\n");
    EXPECT_NE(d.findings[0].detail.find("the pads' vertical rays meet the model only above"), std::string::npos)
        << d.findings[0].detail;
}

// Terminals drawn as thin upright plates: their feet are narrower than the
// raster cell, so no box is found, yet the pads' rays stand on metal.
TEST(Diagnose, TerminalsThinnerThanTheCellAreUnseen) {
    SynthPackage pkg = package(PackageKind::Chip);
    std::vector<std::string> contacts;
    for (const SynthPart& p : pkg.parts)
        if (p.role == PartRole::Contact) contacts.push_back(p.name);
    drop_parts(pkg, contacts);
    for (SynthPart& body : pkg.parts)
        if (body.role == PartRole::Body)
            for (Vec3d& v : body.mesh.verts) v[2] = std::max(v[2], 0.2);  // lift the body off the plane
    for (const SynthPad& pad : pkg.pads) {
        SynthPart plate{"plate_" + pad.id, PartRole::Contact, {}};
        add_box(plate.mesh, {pad.x_mm - 0.02, -pad.y_mm - 0.4, 0.0}, {pad.x_mm + 0.02, -pad.y_mm + 0.4, 0.6});
        pkg.parts.push_back(std::move(plate));
    }
    const Part p = part_of(pkg);
    const DetectionParams params = detection_params_for(p.pads);
    ASSERT_LT(0.04, 0.5 * std::max(params.pad_pitch_mm * 0.125, params.raster_step));

    // The identity attempt as the run makes it, boxes or not.
    const OrientedScene s = rotate_scene(p.scene.tris, p.scene.materials, R3{});
    const std::vector<DetectedBbox> boxes = detect_pads_iterative(s, params, p.pads.size());
    RunOutput run;
    for (size_t i = 0; i < p.pads.size(); ++i) {
        run.attempt.pad_results.push_back({std::nullopt, std::nullopt, p.pads[i].id, i, false, p.pads[i].kind});
        run.attempt.unmatched_fp.push_back(i);
    }
    run.detected = boxes;
    for (size_t b = 0; b < boxes.size(); ++b) run.attempt.unmatched_detected.push_back(b);

    const Diagnosis d = diagnose_run(p, run);
    const Finding* f = find(d, FindingKind::ContactUnseen);
    ASSERT_NE(f, nullptr) << explain_lines(d);
    EXPECT_EQ(f->pads, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(find(d, FindingKind::ContactMissing), nullptr);
    EXPECT_EQ(f->items[0].texts[0].value, "contact");
}

// The footprint has a mounting pad the model leaves out, far to one side:
// lining up the centres drags every contact off its pad.
TEST(Diagnose, ModelOffsetFromItsFootprint) {
    const SynthPackage pkg = package(PackageKind::Soic);
    Part p = part_of(pkg);
    p.pads.push_back(FpPad{"MP", PadKind::Smd, 9.0, 0.0, 0, 1.5, 1.5, std::nullopt});

    const Diagnosis d = run_and_diagnose(p);
    EXPECT_NE(d.verdict, Verdict::Pass);
    const Finding* below = find(d, FindingKind::NothingBelow);
    ASSERT_NE(below, nullptr) << explain_lines(d);
    EXPECT_EQ(below->pads, std::vector<std::string>{"MP"});
    const Finding* off = find(d, FindingKind::Misplaced);
    ASSERT_NE(off, nullptr) << diagnosis_json(d);
    // The centroids differ by the mounting pad's share, 9 mm / 9 pads: the
    // row on the mounting pad's side lands a millimetre short of its pads
    // (the far row's grown pads still hold their contacts).
    EXPECT_EQ(off->pads, (std::vector<std::string>{"5", "6", "7", "8"}));
    for (const FindingItem& it : off->items) {
        EXPECT_EQ(it.numbers[0].key, "residual_mm");
        EXPECT_GE(it.numbers[0].value, 0.95) << it.id;
        EXPECT_LE(it.numbers[0].value, 1.3) << it.id;
    }
}

// A metal standoff reaches the contact slab where no pad is.
TEST(Diagnose, StandoffInTheContactSlabIsAnExtraContact) {
    SynthPackage pkg = package(PackageKind::Soic);
    SynthPart post{"standoff", PartRole::Contact, {}};
    add_box(post.mesh, {0.8, 0.6, 0.0}, {1.2, 1.0, 0.5});  // model frame: KiCad (1.0, -0.8)
    pkg.parts.push_back(std::move(post));

    const Diagnosis d = run_and_diagnose(part_of(pkg));
    EXPECT_EQ(d.verdict, Verdict::Pass);
    ASSERT_EQ(kinds(d), std::vector<FindingKind>{FindingKind::ExtraContact});
    const Finding& f = d.findings[0];
    EXPECT_TRUE(f.pads.empty());
    ASSERT_EQ(f.items.size(), 1u);
    // Its place in the footprint's frame, shifted by the run's alignment
    // (a ninth of its own offset).
    EXPECT_NEAR(f.items[0].numbers[0].value, 1.0 * 8 / 9, 0.15);
    EXPECT_NEAR(f.items[0].numbers[1].value, -0.8 * 8 / 9, 0.15);
    EXPECT_EQ(f.items[0].texts[1].value, "contact");
}

// A model drawn turned: the finding names the turn, and the KiCad rotate it
// proposes, applied as KiCad applies it, brings the model back to a pose
// that passes unturned.
TEST(Diagnose, TurnedModelNamesTheTurnAndTheFootprintFix) {
    for (unsigned orient : {1u, 6u, 13u, 18u}) {
        const SynthPackage pkg = package(PackageKind::Conn, {.pins = 3});
        const Part p = part_of(pkg, placement_rotation(orient));
        const Diagnosis d = run_and_diagnose(p);
        ASSERT_EQ(d.verdict, Verdict::Pass) << orient;
        ASSERT_NE(d.orientation_idx, 0u) << orient;
        const Finding* f = find(d, FindingKind::Turned);
        ASSERT_NE(f, nullptr) << orient;
        EXPECT_TRUE(f->pads.empty());
        ASSERT_TRUE(f->matrix);
        EXPECT_EQ(f->matrix->m, all_24()[d.orientation_idx].m);
        const auto fix = std::find_if(f->texts.begin(), f->texts.end(),
                                      [](const FindingText& t) { return t.key == "kicad_rotate"; });
        ASSERT_NE(fix, f->texts.end()) << orient;

        const std::optional<std::array<double, 3>> angles = kicad_rotate_for(*f->matrix);
        ASSERT_TRUE(angles);
        ModelClause clause;
        clause.rotate_deg = *angles;
        const Affine a = model_placement(clause);
        Part fixed = p;
        for (Tri& t : fixed.scene.tris)
            for (Vec3f& v : t.verts) {
                const Vec3f o = v;
                for (int r = 0; r < 3; ++r)
                    v[size_t(r)] = float(a[size_t(r * 4)] * o[0] + a[size_t(r * 4 + 1)] * o[1] + a[size_t(r * 4 + 2)] * o[2]);
            }
        const Diagnosis again = run_and_diagnose(fixed);
        EXPECT_EQ(again.verdict, Verdict::Pass) << orient;
        EXPECT_EQ(again.orientation_idx, 0u) << orient << " " << fix->value;
        EXPECT_TRUE(again.findings.empty()) << explain_lines(again);
    }
}

// A failing turned fit that holds no pad is no evidence of a turn: the pads
// are judged in the model's own pose, where this unturned SOIC's leads stand
// under every pad (no box was matched, so each is unseen, not missing).
TEST(Diagnose, UnsettledTurnIsJudgedInTheModelsOwnPose) {
    const Part p = part_of(package(PackageKind::Soic));
    RunOutput run;
    run.attempt.orientation_idx = 5;
    run.rotation = all_24()[5];
    run.attempt.verdict = Verdict::Refuse;
    run.centroid_offset_mm = {3.0, -2.0};
    for (size_t i = 0; i < p.pads.size(); ++i) {
        run.attempt.pad_results.push_back({std::nullopt, std::nullopt, p.pads[i].id, i, false, p.pads[i].kind});
        run.attempt.unmatched_fp.push_back(i);
    }
    const Diagnosis d = diagnose_run(p, run);
    ASSERT_EQ(kinds(d), (std::vector<FindingKind>{FindingKind::ContactUnseen, FindingKind::Turned}))
        << diagnosis_json(d);
    EXPECT_EQ(d.findings[0].pads.size(), 8u);
    EXPECT_EQ(d.findings[0].texts.back().key, "judged_in");
    EXPECT_NE(d.findings[1].headline.find("too few pads"), std::string::npos) << d.findings[1].headline;
    EXPECT_EQ(d.orientation_idx, 5u);
}

Diagnosis run_and_diagnose_product(const Part& p) {
    const LintInput in = lint_input(p.pads, Rules::Product);
    const Result<RunOutput> run =
        run_chip(p.scene, in.pads, in.params, AssignWeights{}, VerdictTolerances{}, Rules::Product);
    EXPECT_TRUE(run);
    return diagnose("T", gather_evidence(p.scene, in.pads, *run, pose_params(in.params, run->rotation, Rules::Product)),
                    std::nullopt);
}

void shift_model(Part& p, float dx, float dy) {
    for (Tri& t : p.scene.tris)
        for (Vec3f& v : t.verts) v = {v[0] + dx, v[1] + dy, v[2]};
}

// The product rules on generated defects: each is flagged where KiCad puts
// the model, with the finding a librarian acts on.
TEST(Diagnose, ProductRulesFlagGeneratedDefects) {
    std::vector<std::string> inner_balls, inner_pads;
    for (char row : std::string("BCDE"))
        for (int col = 2; col <= 5; ++col) {
            inner_pads.push_back(std::string(1, row) + std::to_string(col));
            inner_balls.push_back("ball_" + inner_pads.back());
        }
    SynthPackage bga = package(PackageKind::Bga, {.pins = 36, .pitch_mm = 0.8});
    drop_parts(bga, inner_balls);

    SynthPackage qfn = package(PackageKind::Qfn);
    ASSERT_TRUE(qfn.has_ep);
    drop_parts(qfn, {"ep"});
    const std::string ep_id = std::to_string(qfn.signal_pads + 1);

    // A ball grid without balls: every pad lies under the bare substrate.
    SynthPackage bare = package(PackageKind::Bga, {.pins = 9, .pitch_mm = 0.8});
    std::erase_if(bare.parts, [](const SynthPart& part) { return part.role == PartRole::Contact; });

    Part offset = part_of(package(PackageKind::Soic));
    shift_model(offset, 0.8f, 0.8f);

    struct Case {
        const char* name;
        Part part;
        std::vector<FindingKind> must_have;
        std::vector<std::string> missing;  // pads of the contact_missing finding, when one is asked for
    };
    const Case cases[] = {
        {"missing balls", part_of(bga), {FindingKind::ContactMissing}, inner_pads},
        {"missing exposed pad", part_of(qfn), {FindingKind::ContactMissing}, {ep_id}},
        {"no terminals", part_of(bare), {FindingKind::ContactMissing}, {"A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2", "C3"}},
        {"offset model", offset, {FindingKind::Misplaced}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Diagnosis d = run_and_diagnose_product(c.part);
        EXPECT_NE(d.verdict, Verdict::Pass);
        EXPECT_EQ(d.orientation_idx, 0u) << "a defect is judged where KiCad puts the model";
        for (FindingKind k : c.must_have) EXPECT_NE(find(d, k), nullptr) << finding_kind_name(k) << "\n" << explain_lines(d);
        if (!c.missing.empty()) {
            const Finding* f = find(d, FindingKind::ContactMissing);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->pads, c.missing);
        }
    }

    // A turned model passes turned, and the finding says so.
    for (unsigned orient : {1u, 6u, 13u}) {
        const Diagnosis d = run_and_diagnose_product(part_of(package(PackageKind::Conn, {.pins = 3}), placement_rotation(orient)));
        EXPECT_EQ(d.verdict, Verdict::Pass) << orient;
        EXPECT_NE(d.orientation_idx, 0u) << orient;
        EXPECT_NE(find(d, FindingKind::Turned), nullptr) << orient;
    }
}

// Where the reference rules slide the boxes' mean centre onto the pads',
// one missing contact drags the other off its pad; the product rules leave
// the model where KiCad puts it, so only the missing one is flagged.
TEST(Diagnose, ProductRulesKeepOneMissingContactFromDraggingTheRest) {
    SynthPackage chip = package(PackageKind::Chip);
    std::vector<std::string> contacts;
    for (const SynthPart& part : chip.parts)
        if (part.role == PartRole::Contact) contacts.push_back(part.name);
    ASSERT_EQ(contacts.size(), 2u);
    drop_parts(chip, {contacts[1]});
    const Part p = part_of(chip);

    const Diagnosis reference = run_and_diagnose(p);
    const Diagnosis product = run_and_diagnose_product(p);
    // The reference rules slide the lone terminal between the pads, where
    // it fits neither, and go looking for a turn.
    EXPECT_NE(reference.verdict, Verdict::Pass);
    EXPECT_NE(reference.findings.size(), 1u);
    EXPECT_EQ(product.verdict, Verdict::Warn);
    EXPECT_EQ(product.orientation_idx, 0u);
    // Pad 2 reaches past the bare body's end: the model does not cover it.
    ASSERT_EQ(kinds(product), std::vector<FindingKind>{FindingKind::NothingBelow}) << diagnosis_json(product);
    EXPECT_EQ(product.findings[0].pads, std::vector<std::string>{"2"});
}

// The sign of KiCad's turn: its rotate (z 90) turns the model clockwise seen
// from above, the way orientation 3 (+X to -Y) does.
TEST(Diagnose, KicadRotateForQuarterTurns) {
    EXPECT_EQ(kicad_rotate_for(all_24()[0]), (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(kicad_rotate_for(all_24()[3]), (std::array<double, 3>{0, 0, 90}));
    EXPECT_EQ(kicad_rotate_for(all_24()[1]), (std::array<double, 3>{0, 0, -90}));
    EXPECT_EQ(kicad_rotate_for(all_24()[2]), (std::array<double, 3>{0, 0, 180}));
    for (size_t i = 0; i < 24; ++i) EXPECT_TRUE(kicad_rotate_for(all_24()[i])) << i;
    R3 skew;
    skew.m = {0.6f, 0.8f, 0, -0.8f, 0.6f, 0, 0, 0, 1};
    EXPECT_FALSE(kicad_rotate_for(skew));
}

TEST(Diagnose, CompactPadLists) {
    struct Case {
        std::vector<std::string> ids;
        size_t limit;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{}, 12, ""},
        {{"1", "2", "3", "4", "6"}, 12, "1–4, 6"},
        {{"1", "2", "5", "6"}, 12, "1, 2, 5, 6"},
        {{"C3", "C4", "C5", "C6", "D3", "D8"}, 12, "C3–C6, D3, D8"},
        {{"A9", "A10", "A11", "B1"}, 12, "A9–A11, B1"},
        {{"17", "17", "17"}, 12, "17"},
        {{"", "MP", "MP"}, 12, "\"\", MP"},
        {{"1", "3", "5", "7"}, 2, "1, 3, …"},
        {{"99999999999999999999", "X"}, 12, "99999999999999999999, X"},
    };
    for (const Case& c : cases) EXPECT_EQ(compact_pad_list(c.ids, c.limit), c.text);
}

TEST(Diagnose, DiagnosisFileCarriesTheFindings) {
    SynthPackage pkg = package(PackageKind::Bga, {.pins = 9, .pitch_mm = 0.5});
    drop_parts(pkg, {"ball_B2"});
    Diagnosis d = run_and_diagnose(part_of(pkg));
    d.mpn = "BGA<9>";
    testing::TempDir tmp;
    const std::filesystem::path path = tmp.path() / "vexil-diagnosis.json";
    ASSERT_TRUE(write_diagnosis_json(path, d));
    std::ifstream in(path);
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(in);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"mpn", "verdict", "orientation_idx", "summary", "findings"}));
    EXPECT_EQ(j["mpn"], "BGA<9>");
    EXPECT_EQ(j["verdict"], "warn");
    ASSERT_EQ(j["findings"].size(), 1u);
    EXPECT_EQ(j["findings"][0]["kind"], "contact_missing");
    EXPECT_EQ(j["findings"][0]["pads"], nlohmann::json::array({"B2"}));
    EXPECT_EQ(j["findings"][0]["evidence"][0]["lowest_hit_material"], "body");
    EXPECT_EQ(j["summary"], "Warn (8/9 pads inside): model has no contact under 1 of 9 pads: B2.");
}

}  // namespace
}  // namespace vexil
