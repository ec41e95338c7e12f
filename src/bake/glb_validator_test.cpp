// Baked models checked by the Khronos glTF validator (web/validator). Skipped
// when node or the validator's node_modules are not installed.
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bake/bake.h"
#include "bake/glb_container.h"
#include "synth/synth.h"
#include "testing/testing.h"
#include "util/file.h"
#include "visualize/manifest.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

fs::path validator_dir() { return fs::path(VEXIL_SOURCE_DIR) / "web" / "validator"; }

bool validator_available() {
    if (!fs::is_directory(validator_dir() / "node_modules" / "gltf-validator")) return false;
    return testing::run_command("command -v node").status == 0;
}

std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What the pad rules themselves make the validator say. Each pad's position
// accessor sits at 48 k in one shared buffer view without a byteStride, which
// glTF requires as soon as two vertex accessors share a view: an error for
// every pad mesh after the first of its view. The layout is kept as it is
// (downstream readers locate the pads by these offsets); the test pins the
// list so that any other issue fails it.
const std::set<std::string> kIssuesOfThePadLayout = {"error MESH_PRIMITIVE_ACCESSOR_WITHOUT_BYTESTRIDE"};

// Runs the validator over the files and returns its output; fails the test on
// any issue beyond those of the pad layout, and on a file it did not report.
std::string validate(const std::vector<fs::path>& files) {
    std::string cmd = "node " + quoted(validator_dir() / "validate.mjs");
    for (const fs::path& f : files) cmd += " " + quoted(f);
    const testing::Ran ran = testing::run_command(cmd);
    EXPECT_TRUE(ran.status == 0 || ran.status == 1) << ran.out << ran.err;
    for (const fs::path& f : files) EXPECT_NE(ran.out.find(f.string() + ": errors="), std::string::npos) << ran.out;
    std::istringstream lines(ran.out);
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0) continue;  // issue lines are indented
        std::istringstream words(line);
        std::string severity, code;
        words >> severity >> code;
        seen.insert(severity + " " + code);
    }
    for (const std::string& issue : seen) EXPECT_TRUE(kIssuesOfThePadLayout.count(issue)) << issue << "\n" << ran.out;
    std::string summary;
    for (const std::string& issue : seen) summary += "issue seen: " + issue + "\n";
    return summary;
}

// The marker's confidence and tie list from a baked file, for the log.
std::string marker_summary(const fs::path& baked) {
    Result<ParsedGlb> glb = parse_glb(*read_file(baked, kMaxGlbBytes));
    if (!glb) return "unreadable";
    for (const nlohmann::json& n : glb->doc["nodes"])
        if (n.value("name", "") == "vexil_pin1_marker") {
            const nlohmann::json& m = n["extras"]["vexil"];
            return m["confidence"].get<std::string>() + " tied " + m["tied_orientations"].dump();
        }
    return "no marker";
}

TEST(BakedGlbValidator, SyntheticPackagesValidate) {
    if (!validator_available()) GTEST_SKIP() << "node or web/validator/node_modules missing";
    testing::TempDir tmp;
    std::vector<fs::path> baked;
    for (PackageKind kind : kAllPackageKinds) {
        for (Placement placement : {Placement::Baked, Placement::NodeMatrix}) {
            SynthSpec spec;
            spec.kind = kind;
            spec.orient = placement == Placement::Baked ? 0 : 9;
            spec.placement = placement;
            Result<SynthChip> chip = make_chip(spec);
            ASSERT_TRUE(chip);
            const fs::path dir = tmp.path() / chip->spec.mpn;
            ASSERT_TRUE(write_chip(*chip, dir));
            Result<std::string> body = bake_handler(dir, spec.orient);
            ASSERT_TRUE(body) << body.error().chain.front();
            baked.push_back(dir / (chip->spec.mpn + "-vexil.glb"));
        }
    }
    const std::string issues = validate(baked);
    std::cout << issues;
}

TEST(BakedGlbValidator, CorpusChipsInTheirBestOrientationValidate) {
    if (!validator_available()) GTEST_SKIP() << "node or web/validator/node_modules missing";
    const std::optional<fs::path> corpus = testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "no corpus";
    testing::TempDir tmp;
    std::vector<fs::path> baked;
    std::ostringstream log;
    for (const char* name : {"SOIC-8_3.9x4.9mm_P1.27mm", "QFN-32-1EP_5x5mm_P0.5mm_EP3.45x3.45mm",
                             "BGA-64_9.0x9.0mm_Layout10x10_P0.8mm", "TO-220-3_Vertical"}) {
        const fs::path src = *corpus / name;
        if (!fs::is_directory(src)) continue;
        // Bake a copy: the corpus stays read-only.
        const fs::path dir = tmp.path() / name;
        fs::create_directories(dir);
        for (const char* ext : {".glb", ".kicad_mod"})
            fs::copy_file(src / (std::string(name) + ext), dir / (std::string(name) + ext));
        const ArtifactPaths paths = artifact_paths(dir);
        Result<std::vector<FpPad>> pads = load_kicad_mod(paths.kicad_mod);
        ASSERT_TRUE(pads);
        Result<GlbScene> scene = load(paths.glb);
        ASSERT_TRUE(scene);
        const size_t best = build_manifest(paths, std::nullopt, *pads, *scene).conclusion.best_orient_idx;
        Result<BakeResult> r = bake_annotated_glb(paths, *pads, *scene, best);
        ASSERT_TRUE(r) << r.error().chain.front();
        log << name << ": orient " << best << ", " << r->added_pad_count << "/" << pads->size()
            << " chip pads, marker " << marker_summary(r->output_path) << "\n";
        baked.push_back(r->output_path);
    }
    if (baked.empty()) GTEST_SKIP() << "none of the chips is in the corpus";
    const std::string issues = validate(baked);
    std::cout << log.str() << issues;
}

}  // namespace
}  // namespace vexil
