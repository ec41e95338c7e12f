/*
 * Checks the inspector manifest from end to end: the orientation labels, the conclusion rules of
 * conclude and conclude_on_run, the provenance wording, the size budget, build_manifest on a
 * hand-made box and on synthesized chips, and the JSON text. The helpers attempt and with build a
 * full set of 24 attempts in which only the orientations named score anything. The build tests
 * write a synthetic chip directory and load its footprint and model back through the ordinary
 * loaders. They then compare the manifest, often as JSON text, against values worked out
 * separately.
 */
#include "inspector/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "detect/detect.h"
#include "testkit/helpers.h"
#include "testkit/synth.h"
#include "util/json_text.h"

namespace vexil {
namespace {

// An attempt carries only an index, a coverage and a spread; its label, matrix, bounds and pad
// results stay default.
OrientationAttempt attempt(size_t idx, double coverage, std::optional<float> sigma) {
    OrientationAttempt a;
    a.orient_idx = idx;
    a.score.coverage_ratio = coverage;
    a.score.bottom_z_stddev = sigma;
    return a;
}

// Starts from 24 attempts with coverage 0 and no spread, then places each given attempt at its own
// orient_idx, so every index given must be below 24; a later duplicate index replaces an earlier
// one.
std::vector<OrientationAttempt> with(std::vector<OrientationAttempt> some) {
    std::vector<OrientationAttempt> all;
    for (size_t i = 0; i < 24; ++i) all.push_back(attempt(i, 0, std::nullopt));
    for (auto& a : some) all[a.orient_idx] = a;
    return all;
}

TEST(OrientationLabel, Table) {
    // Indices 0 to 3 are the turns about Z, 4 to 7 are the same turns with Z flipped, and 8 to 23
    // carry only a numbered alt label.
    const std::pair<size_t, const char*> cases[] = {
        {0, "identity (Z-up natural)"}, {1, "rotate 90° about Z"},      {3, "rotate 270° about Z"},
        {4, "Z-flipped, rot 0° about Z"}, {7, "Z-flipped, rot 270° about Z"}, {8, "alt down-axis #8"},
        {23, "alt down-axis #23"},
    };
    for (auto [i, want] : cases) EXPECT_EQ(orientation_label(i), want);
}

TEST(Conclude, RulesAndTies) {
    // Nothing hits: every s is -99, orientation 0 wins, uncertain at 0 %.
    Conclusion none = conclude(with({}));
    // Every score ties at 100*0 - 99 = -99, with an absent sigma counted as 99, so the tie goes to
    // the lowest index.
    EXPECT_EQ(none.best_orient_idx, 0u);
    EXPECT_EQ(none.verdict, "ORIENT_UNCERTAIN");
    EXPECT_EQ(none.explanation,
              "Best orientation #0 only achieves 0% coverage. The chip mesh may not have a clean bottom face, or "
              "the FP coordinate frame is misaligned with the GLB coordinate frame.");

    // Full coverage, flat: found; a flatter later one does not beat an equal s.
    Conclusion found = conclude(with({attempt(3, 1.0, 0.2f), attempt(5, 1.0, 0.0f), attempt(9, 1.0, 0.0f)}));
    // The scores are 100*1.0 - 0.2 = 99.8 for #3 and 100 for both #5 and #9; the tie between #5
    // and #9 goes to the lower index, 5.
    EXPECT_EQ(found.best_orient_idx, 5u);
    EXPECT_EQ(found.verdict, "ORIENT_FOUND");
    EXPECT_EQ(found.explanation,
              "Orientation #5 produces 100% coverage at consistent Z (σ=0.000mm). All FP pads hit the chip mesh at "
              "the same plane — this is the bottom face. We've identified the chip's bottom orientation.");

    // sigma must be below 0.5 for "found".
    Conclusion likely = conclude(with({attempt(2, 1.0, 0.5f)}));
    // #2 scores 100 - 0.5 = 99.5 and beats the other 23 at -99, but a spread of exactly 0.5 is not
    // below 0.5, so the verdict drops to likely.
    EXPECT_EQ(likely.verdict, "ORIENT_LIKELY");
    EXPECT_EQ(likely.explanation,
              "Orientation #2 hits 100% of pads but Z spread is 0.500mm — possibly the chip has irregular bottom "
              "geometry, or 1-2 pads are missing the mesh surface.");

    // NaN coverage never wins and fails both thresholds.
    Conclusion nan = conclude(with({attempt(0, std::nan(""), 0.0f), attempt(1, 0.5, 0.1f)}));
    // #1 scores 100*0.5 - 0.1 = 49.9 and wins, since a NaN score never compares above it; half the
    // pads hit is too few for found or likely.
    EXPECT_EQ(nan.best_orient_idx, 1u);
    EXPECT_EQ(nan.verdict, "ORIENT_UNCERTAIN");
}

TEST(Conclude, OnTheRunsOrientation) {
    // The run's pose is the conclusion, told by its own rays; a note names
    // the pose the rays favour only when that one scores better.
    const std::vector<OrientationAttempt> rays = with({attempt(2, 1.0, 0.0f), attempt(6, 0.9, 0.1f)});
    // On #6 the verdict comes from #6's own numbers (90 %, sigma 0.1), which make it likely; #2
    // scores 100 against #6's 89.9, so the rays favour #2 and a note is written.
    Conclusion other = conclude_on_run(rays, 6);
    EXPECT_EQ(other.best_orient_idx, 6u);
    EXPECT_EQ(other.verdict, "ORIENT_LIKELY");
    EXPECT_EQ(other.ray_best_orient_idx, 2u);
    EXPECT_EQ(other.note, "The rays alone favour orientation #2 (100% of pads hit the model), but the run matched "
                          "the detected contacts to the pads in orientation #6; the page opens on the run's "
                          "orientation.");

    // When the run's pose is also the ray favourite, the verdict is told from #2's full, flat
    // coverage and no note is added.
    Conclusion same = conclude_on_run(rays, 2);
    EXPECT_EQ(same.best_orient_idx, 2u);
    EXPECT_EQ(same.verdict, "ORIENT_FOUND");
    EXPECT_EQ(same.ray_best_orient_idx, 2u);
    EXPECT_EQ(same.note, std::nullopt);
    // As good as the first best (a symmetric twin): nothing to tell.
    EXPECT_EQ(conclude_on_run(with({attempt(1, 1.0, 0.0f), attempt(3, 1.0, 0.0f)}), 3).note, std::nullopt);
}

TEST(Provenance, Rules) {
    // The artifact names come from the directory's last component, ABC, as the .kicad_mod and .pdf
    // names checked below show.
    ArtifactPaths paths = artifact_paths("chips/ABC");
    // Builds a Provenance from a package note and a datasheet URL, either of which may be absent.
    auto prov = [](std::optional<std::string> pkg, std::optional<std::string> url) {
        return std::optional<Provenance>(Provenance{pkg, url});
    };
    EXPECT_EQ(fp_provenance(paths, std::nullopt).source, "KiCad standard library");
    EXPECT_FALSE(fp_provenance(paths, std::nullopt).detail);
    // The uppercase RECREATED still selects the hand-recreated wording, while a note that names a
    // KiCad footprint file and only says "recreate" keeps the standard-library source with its
    // install path.
    EXPECT_EQ(fp_provenance(paths, prov("Hand-RECREATED from the drawing", {})).source,
              "Hand-recreated from datasheet (no KiCad standard variant)");
    EXPECT_EQ(fp_provenance(paths, prov("KiCad footprint filename SOIC-8.kicad_mod (recreate)", {})).source,
              "KiCad standard library at /usr/share/kicad/footprints/");
    EXPECT_EQ(fp_provenance(paths, prov("x", {})).name, "ABC.kicad_mod");

    // The source is chosen by the URL's host or by a name in its path. A distributor URL whose
    // path holds a manufacturer's domain is still credited to the distributor mirror, and an
    // unknown host with no known name falls back to the generic manufacturer wording.
    const std::pair<const char*, const char*> urls[] = {
        {"https://www.digikey.com/x/ti.com/y.pdf", "DigiKey mirror via norbel-parts-search"},
        {"https://www.ti.com/lit/ds/lm358.pdf", "TI canonical datasheet"},
        {"https://wmsc.lcsc.com/LCSC/x.pdf", "LCSC mirror via norbel-parts-search"},
        {"https://www.waldom.com/f.pdf", "FCI/Amphenol via waldom.com"},
        {"https://www.st.com/resource/x.pdf", "ST canonical datasheet"},
        {"https://example.org/jst-ph.pdf", "JST canonical datasheet"},
        {"https://example.org/part.pdf", "Manufacturer canonical datasheet"},
    };
    for (auto [url, want] : urls) EXPECT_EQ(datasheet_provenance(paths, prov({}, url)).source, want) << url;
    // With no provenance at all, the source is plain "Manufacturer".
    EXPECT_EQ(datasheet_provenance(paths, std::nullopt).source, "Manufacturer");
    EXPECT_EQ(datasheet_provenance(paths, std::nullopt).name, "ABC.pdf");

    EXPECT_EQ(glb_provenance(paths).detail, "GLB from local cache (STEP not present)");
}

// A 4 x 2 x 1 mm box resting on z = 0 under two pads: orientation 0 sees both
// pads on a flat bottom.
GlbScene box_scene() {
    GlbScene s;
    // The box spans 4 mm in x, 2 mm in y and 1 mm in z, so a downward ray under a pad at x = ±1.5
    // meets the bottom at 0 and the top at 1.
    const float x0 = -2, y0 = -1, z0 = 0, x1 = 2, y1 = 1, z1 = 1;
    const Vec3f p[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                        {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    // Each face is two triangles; the bottom pair (0,2,1) and (0,3,2) winds to a normal of -z,
    // pointing out of the box.
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    // Every triangle uses material 0, the single body material pushed below.
    for (auto& t : f) s.tris.push_back(Tri{{p[t[0]], p[t[1]], p[t[2]]}, 0});
    s.materials.push_back(Material{"body", {0.1f, 0.1f, 0.1f, 1}});
    // The bounds are set by hand to the corners, since this scene is built directly rather than
    // loaded.
    s.aabb_min = {x0, y0, z0};
    s.aabb_max = {x1, y1, z1};
    return s;
}

// The budget's floor never passes what a manifest really takes, even with
// the shortest values a pad can have (an empty id, zeros, rays that miss).
TEST(ManifestBudget, FloorIsBelowTheRealSize) {
    testing::TempDir dir;
    const auto chip = dir.path() / "BOX1";
    std::filesystem::create_directories(chip);
    const ArtifactPaths paths = artifact_paths(chip);
    // x = 0 gives the shortest coordinate text and x = 1e6 a longer one; the floor must hold for
    // both.
    for (double x : {0.0, 1e6}) {
        // An empty id and zero sizes give the fewest characters a pad record can take.
        const std::vector<FpPad> pads(40, FpPad{"", PadKind::Smd, x, 0, 0, 0, 0});
        const size_t none = manifest_json(build_manifest(paths, std::nullopt, {}, box_scene())).size();
        const size_t some = manifest_json(build_manifest(paths, std::nullopt, pads, box_scene())).size();
        // The growth from no pads to 40 pads must reach the floor of 40 * (130 + 24*190) = 187,600
        // bytes.
        EXPECT_GE(some - none, manifest_bytes_floor(pads.size())) << x;
    }
}

TEST(ManifestBudget, Table) {
    const struct {
        size_t pads;
        bool fits;
    } cases[] = {{0, true}, {1, true}, {2000, true}, {57000, true}, {58000, false}, {1000000, false},
                 {SIZE_MAX, false}};
    for (const auto& c : cases) EXPECT_EQ(bool(check_manifest_budget(c.pads)), c.fits) << c.pads;
    const Status big = check_manifest_budget(1000000);
    ASSERT_FALSE(big);
    // 1,000,000 pads * 4690 = 4,690,000,000 bytes, the figure the error names.
    EXPECT_EQ(big.error().chain,
              std::vector<std::string>{"1000000 footprint pads would make an inspector manifest of at least "
                                       "4690000000 bytes, more than the 268435456 allowed"});
    // For SIZE_MAX pads the product overflows, so the floor saturates at UINT64_MAX instead of
    // wrapping to a small value.
    EXPECT_EQ(manifest_bytes_floor(SIZE_MAX), UINT64_MAX);
}

TEST(BuildManifest, FlatBoxFoundAtIdentity) {
    testing::TempDir dir;
    const auto chip = dir.path() / "BOX1";
    std::filesystem::create_directories(chip);
    const std::vector<FpPad> pads = {FpPad{"1", PadKind::Smd, -1.5, 0, 0, 0.6, 0.8},
                                     FpPad{"2", PadKind::Smd, 1.5, 0, 0, 0.6, 0.8}};
    // Both pads, at x = ±1.5, lie inside the box's 4 mm width, so in orientation 0 each ray hits
    // the bottom at 0 and the top at 1.
    InspectorManifest m = build_manifest(artifact_paths(chip), std::nullopt, pads, box_scene());
    ASSERT_EQ(m.orientations.size(), 24u);
    EXPECT_EQ(m.conclusion.best_orient_idx, 0u);
    EXPECT_EQ(m.conclusion.verdict, "ORIENT_FOUND");
    EXPECT_EQ(m.orientations[0].score.n_pads_with_hit, 2u);
    EXPECT_EQ(*m.orientations[0].pad_results[0].bottom_hit_z, 0.0f);
    EXPECT_EQ(*m.orientations[0].pad_results[0].top_hit_z, 1.0f);
    EXPECT_FALSE(m.datasheet_pdf_url);

    const std::string text = manifest_json(m);
    EXPECT_NE(text.back(), '\n');
    auto doc = nlohmann::ordered_json::parse(text);
    // The text is written as it goes; it is the text of its own document.
    EXPECT_EQ(json_text(doc, 2), text);
    std::vector<std::string> keys;
    for (auto& [k, v] : doc.items()) keys.push_back(k);
    // No run was given, so the top-level key list has no run between orientations and conclusion.
    EXPECT_EQ(keys, (std::vector<std::string>{"mpn", "glb_url", "kicad_mod_url", "datasheet_pdf_url",
                                              "datasheet_meta_url", "info", "fp_pads", "fp_centroid_mm",
                                              "orientations", "conclusion", "fp_provenance", "glb_provenance",
                                              "datasheet_provenance"}));
    EXPECT_TRUE(doc["info"].is_null());
    // The model's URL is the bare file name, BOX1.glb, with no directory part.
    EXPECT_EQ(doc["glb_url"], "BOX1.glb");
    // Single-precision residuals of orientation 1 are written in their shortest form.
    EXPECT_NE(text.find("-4.371139e-08"), std::string::npos);
}

TEST(BuildManifest, FootprintMeetsTheModelInTheModelsFrame) {
    // A connector with one mounting pad in its natural pose (a pad at KiCad
    // (x, y) lies under model (x, -y)): the unturned model takes every ray on
    // the contacts' undersides, while the manifest's footprint records keep
    // KiCad's values.
    testing::TempDir dir;
    SynthSpec spec;
    spec.kind = PackageKind::Conn;
    spec.mpn = "CONN";
    Result<SynthChip> chip = make_chip(spec);
    ASSERT_TRUE(chip);
    ASSERT_TRUE(write_chip(*chip, dir.path() / "CONN"));
    const ArtifactPaths paths = artifact_paths(dir.path() / "CONN");
    Result<std::vector<FpPad>> pads = load_kicad_mod(paths.kicad_mod);
    Result<GlbScene> scene = load(paths.glb);
    ASSERT_TRUE(pads && scene);
    const InspectorManifest m = build_manifest(paths, std::nullopt, *pads, *scene);
    EXPECT_EQ(m.conclusion.best_orient_idx, 0u);
    EXPECT_EQ(m.conclusion.verdict, "ORIENT_FOUND");
    const OrientationAttempt& o = m.orientations[0];
    EXPECT_EQ(o.score.n_pads_with_hit, pads->size());
    double sx = 0, sy = 0;
    // The pad results keep the footprint's own x and y, not the model-frame (x, -y) the ray was
    // cast at, and each bottom hit lies at z = 0.
    for (size_t k = 0; k < pads->size(); ++k) {
        EXPECT_EQ(o.pad_results[k].x_mm, (*pads)[k].x_mm);
        EXPECT_EQ(o.pad_results[k].y_mm, (*pads)[k].y_mm);
        ASSERT_TRUE(o.pad_results[k].bottom_hit_z);
        EXPECT_EQ(*o.pad_results[k].bottom_hit_z, 0.0f);
        sx += (*pads)[k].x_mm, sy += (*pads)[k].y_mm;
    }
    // The centroid is the plain mean of the KiCad-frame pad centres.
    EXPECT_DOUBLE_EQ(m.fp_centroid_mm[0], sx / pads->size());
    EXPECT_DOUBLE_EQ(m.fp_centroid_mm[1], sy / pads->size());
}

TEST(BuildManifest, SameWhateverTheNumberOfWorkers) {
    // A placed BGA, so the orientations differ in hits and the best one is
    // not the first; the workers fill the orientations out of order.
    testing::TempDir dir;
    SynthSpec spec;
    spec.kind = PackageKind::Bga;
    spec.params.pins = 16;
    // Placing the model in pose 13 makes the best orientation something other than 0, which the
    // check below relies on.
    spec.orient = 13;
    spec.mpn = "BGA16";
    Result<SynthChip> chip = make_chip(spec);
    ASSERT_TRUE(chip);
    ASSERT_TRUE(write_chip(*chip, dir.path() / "BGA16"));
    const ArtifactPaths paths = artifact_paths(dir.path() / "BGA16");
    Result<std::vector<FpPad>> pads = load_kicad_mod(paths.kicad_mod);
    Result<GlbScene> scene = load(paths.glb);
    ASSERT_TRUE(pads && scene);
    // Workers start only on a large model: the part's triangles, repeated.
    const TriList part = scene->tris;
    while (scene->tris.size() < kSpreadTriangles) scene->tris.insert(scene->tris.end(), part.begin(), part.end());
    const std::string one = manifest_json(build_manifest(paths, std::nullopt, *pads, *scene, 1));
    EXPECT_NE(nlohmann::json::parse(one)["conclusion"]["best_orient_idx"], 0);
    // The job counts include 24 and 64, as many workers as orientations and more, and the JSON
    // must match the one-worker text byte for byte.
    for (unsigned jobs : {2u, 5u, 24u, 64u})
        EXPECT_EQ(manifest_json(build_manifest(paths, std::nullopt, *pads, *scene, jobs)), one) << jobs;
}

// The manifest places and casts every orientation without turning the
// model; it must write what the definition gives: each orientation turned
// whole, its bottom slab's offset, each pad's ray on the turned copy.
TEST(BuildManifest, EveryOrientationAsOnTheTurnedCopy) {
    testing::TempDir dir;
    const std::pair<PackageKind, int> packages[] = {
        {PackageKind::Bga, 13}, {PackageKind::Qfn, 5}, {PackageKind::Conn, 0}, {PackageKind::Soic, 22}};
    for (const auto& [kind, orient] : packages) {
        SynthSpec spec;
        spec.kind = kind;
        spec.orient = orient;
        spec.mpn = "CHIP" + std::to_string(orient);
        Result<SynthChip> chip = make_chip(spec);
        ASSERT_TRUE(chip);
        ASSERT_TRUE(write_chip(*chip, dir.path() / spec.mpn));
        const ArtifactPaths paths = artifact_paths(dir.path() / spec.mpn);
        Result<std::vector<FpPad>> pads = load_kicad_mod(paths.kicad_mod);
        Result<GlbScene> scene = load(paths.glb);
        ASSERT_TRUE(pads && scene);
        const InspectorManifest got = build_manifest(paths, std::nullopt, *pads, *scene, 2);

        // Starting from a copy of the result leaves the labels, matrices, pads and provenance
        // equal, so only the ray-dependent fields are recomputed below.
        InspectorManifest want = got;
        const std::vector<R3> rotations = all_24();
        for (size_t i = 0; i < rotations.size(); ++i) {
            // Here the model really is turned by each of the 24 rotations, and its bounds, ray
            // offset, projection and score are taken from the turned copy.
            const OrientedScene turned = rotate_scene(scene->tris, scene->materials, rotations[i]);
            OrientationAttempt& a = want.orientations[i];
            a.aabb_min = turned.aabb_min;
            a.aabb_max = turned.aabb_max;
            a.ray_offset_mm = ray_offset_mm(turned, got.fp_centroid_mm);
            const std::vector<PadProjection> proj =
                project_pads(turned.tris, *pads, a.ray_offset_mm[0], a.ray_offset_mm[1]);
            a.score = score_projection(proj);
            // Only the hit counts and the top and bottom z are reset; x_mm, y_mm and the pad ids
            // stay as copied.
            for (size_t k = 0; k < proj.size(); ++k) {
                PadProjectionJson& j = a.pad_results[k];
                j.n_hits = proj[k].hits.size();
                j.top_hit_z = proj[k].top_hit ? std::optional<float>(proj[k].top_hit->z) : std::nullopt;
                j.bottom_hit_z = proj[k].bottom_hit ? std::optional<float>(proj[k].bottom_hit->z) : std::nullopt;
            }
        }
        // The conclusion is recomputed from the rebuilt attempts, so a differing score would show
        // there too.
        want.conclusion = conclude(want.orientations);
        // Comparing the JSON texts catches any difference down to the last printed float digit.
        EXPECT_EQ(manifest_json(got), manifest_json(want)) << spec.mpn;
    }
}

TEST(ManifestJson, SinglesShortestAndInfoSorted) {
    InspectorManifest m;
    OrientationAttempt a;
    a.score.bottom_z_stddev = 0.87f;
    a.score.bottom_z_median = -0.31999996f;  // nlohmann alone: -0.31999996000000003
    // -0.0f and 1e-7f go through the same shortest-float path; only 0.1 is checked, printed as
    // 0.1.
    a.aabb_min = {0.1f, -0.0f, 1e-7f};
    m.orientations.push_back(a);
    InfoJson info;
    info.mpn = "X";
    info.category = "ic";
    info.body_dims_mm = BodyDims{1, 2, 3};
    m.info = info;
    const std::string text = manifest_json(m);
    // bottom_z_stddev is the last member of the score object, so its line ends without a comma.
    EXPECT_NE(text.find("\"bottom_z_stddev\": 0.87\n"), std::string::npos);
    EXPECT_NE(text.find("\"bottom_z_median\": -0.31999996,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("0.1,"), std::string::npos);
    auto doc = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    // Only three fields are set, yet the info object holds all eleven keys, in alphabetical order.
    for (auto& [k, v] : doc["info"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"body_dims_mm", "category", "expected_mechanical_thru_holes",
                                              "expected_pad_count", "expected_signal_pads", "glb_missing",
                                              "has_ep", "mpn", "package", "step_missing", "structural_type"}));
    // Body dims 1, 2, 3 come out as L, W, H under sorted uppercase keys, and whole numbers keep a
    // trailing .0.
    EXPECT_EQ(doc["info"]["body_dims_mm"].dump(), "{\"H\":3.0,\"L\":1.0,\"W\":2.0}");
}

}  // namespace
}  // namespace vexil
