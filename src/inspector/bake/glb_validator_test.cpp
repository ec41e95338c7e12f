// Baked models checked by the Khronos glTF validator (web/validator). Skipped
// when node or the validator's node_modules are not installed.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inspector/bake/bake.h"
#include "glb/glb_container.h"
#include "testkit/helpers.h"
#include "testkit/synth.h"
#include "util/file.h"
#include "inspector/manifest.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

fs::path validator_dir() { return fs::path(VEXIL_SOURCE_DIR) / "web" / "validator"; }

// The directory is checked first, so no shell is spawned when the validator's packages are absent;
// `command -v node` exits with 0 only when node is found on the PATH.
bool validator_available() {
    if (!fs::is_directory(validator_dir() / "node_modules" / "gltf-validator")) return false;
    return testing::run_command("command -v node").status == 0;
}

// Single-quotes a path for the shell; each embedded quote becomes '\'' (close, escaped quote,
// reopen), so a'b becomes 'a'\''b'.
std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the validator over the files and returns its output. Every file must
// be reported with no error and no warning; infos and hints are allowed
// (they are advice, such as an unused object) and end up in the log.
std::string validate(const std::vector<fs::path>& files) {
    std::string cmd = "node " + quoted(validator_dir() / "validate.mjs");
    for (const fs::path& f : files) cmd += " " + quoted(f);
    const testing::Ran ran = testing::run_command(cmd);
    // EXPECT rather than ASSERT, so each file's line is still checked and reported after a
    // non-zero exit.
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    for (const fs::path& f : files) {
        const std::string head = f.string() + ": errors=";
        const size_t at = ran.out.find(head);
        if (at == std::string::npos) {
            ADD_FAILURE() << f << " not reported\n" << ran.out;
            continue;
        }
        // When the last line has no newline, find returns npos, and substr clamps the length to
        // the rest of the output.
        const std::string line = ran.out.substr(at, ran.out.find('\n', at) - at);
        // Only the error and warning counts are checked; whatever follows the warnings count on
        // the line is not.
        EXPECT_NE(line.find(": errors=0 warnings=0 "), std::string::npos) << line << "\n" << ran.out;
    }
    return ran.out;
}

// The marker's confidence and tie list from a baked file, for the log.
std::string marker_summary(const fs::path& baked) {
    // The marker is found by its node name, and its confidence and tied_orientations are the
    // fields marker_node writes; dump() renders the tie list as JSON text, such as [0,2].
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
    BakeLocks locks;
    testing::TempDir tmp;
    std::vector<fs::path> baked;
    for (PackageKind kind : kAllPackageKinds) {
        // Each package kind is baked twice: once with placement Baked at orientation 0 and once
        // with NodeMatrix at orientation index 9, so the validator sees two files per kind in a
        // single run.
        for (Placement placement : {Placement::Baked, Placement::NodeMatrix}) {
            SynthSpec spec;
            spec.kind = kind;
            spec.orient = placement == Placement::Baked ? 0 : 9;
            spec.placement = placement;
            Result<SynthChip> chip = make_chip(spec);
            ASSERT_TRUE(chip);
            const fs::path dir = tmp.path() / chip->spec.mpn;
            ASSERT_TRUE(write_chip(*chip, dir));
            Result<std::string> body = bake_handler(dir, spec.orient, locks);
            ASSERT_TRUE(body) << body.error().chain.front();
            // The file name the test expects the bake to have written next to the chip.
            baked.push_back(dir / (chip->spec.mpn + "-vexil.glb"));
        }
    }
    std::cout << validate(baked);
}

TEST(BakedGlbValidator, EveryCorpusChipInItsBestOrientationValidates) {
    if (!validator_available()) GTEST_SKIP() << "node or web/validator/node_modules missing";
    const std::optional<fs::path> corpus = testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "no corpus";
    BakeLocks locks;
    testing::TempDir tmp;
    std::vector<fs::path> chips;
    for (const auto& e : fs::directory_iterator(*corpus))
        if (e.is_directory()) chips.push_back(e.path());
    // directory_iterator gives no fixed order; sorting keeps the bake order and the log stable.
    std::sort(chips.begin(), chips.end());
    std::vector<fs::path> baked;
    std::ostringstream log;
    for (const fs::path& src : chips) {
        const std::string name = src.filename().string();
        // Only directories holding both <name>.glb and <name>.kicad_mod are baked; any other
        // directory is skipped silently.
        if (!fs::exists(src / (name + ".glb")) || !fs::exists(src / (name + ".kicad_mod"))) continue;
        // Bake a copy: the corpus stays read-only.
        const fs::path dir = tmp.path() / name;
        fs::create_directories(dir);
        for (const char* ext : {".glb", ".kicad_mod"})
            fs::copy_file(src / (name + ext), dir / (name + ext));
        const ArtifactPaths paths = artifact_paths(dir);
        Result<std::vector<FpPad>> pads = load_kicad_mod(paths.kicad_mod);
        ASSERT_TRUE(pads) << name;
        Result<GlbScene> scene = load(paths.glb);
        ASSERT_TRUE(scene) << name;
        // The bake uses the orientation that the manifest's conclusion names as best, without any
        // prior orientation passed in.
        const size_t best = build_manifest(paths, std::nullopt, *pads, *scene).conclusion.best_orient_idx;
        Result<BakeResult> r = bake_annotated_glb(paths, *pads, *scene, best, locks);
        ASSERT_TRUE(r) << name << ": " << r.error().chain.front();
        // One line per chip, for example "name: orient 0, 14/16 chip pads, marker high tied [0]".
        log << name << ": orient " << best << ", " << r->added_pad_count << "/" << pads->size()
            << " chip pads, marker " << marker_summary(r->output_path) << "\n";
        baked.push_back(r->output_path);
    }
    // Skipping rather than passing when nothing qualifies, so an empty corpus is not reported as
    // validated.
    if (baked.empty()) GTEST_SKIP() << "the corpus holds no chip";
    const std::string report = validate(baked);
    std::cout << log.str() << report;
}

}  // namespace
}  // namespace vexil
