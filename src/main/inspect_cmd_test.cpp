// `inspect` shows what `run` decided: its manifest opens on the run's pose,
// with the run's verdict and the run's pairing of contacts to pads, read
// back from the two files the commands write.
#include "main/inspect_cmd.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lint/lint.h"
#include "testkit/helpers.h"
#include "testkit/synth.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::make_chip_dir;
using testing::read_text;
using testing::TempDir;

// Pad id and the index of its box (null without one), in report order.
using Pairing = std::vector<std::pair<std::string, json>>;

struct Decision {
    size_t orient = 0;
    std::string verdict;  // lower case
    Pairing pairing;
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

Decision from_report(const json& report) {
    Decision d{report["orientation_idx"].get<size_t>(), lower(report["verdict"].get<std::string>()), {}};
    for (const json& p : report["pad_results"]) d.pairing.emplace_back(p["fp_pad_id"], p["detected_idx"]);
    return d;
}

Decision from_manifest(const json& manifest) {
    const size_t orient = manifest["conclusion"]["best_orient_idx"].get<size_t>();
    Decision d{orient, lower(manifest["run"]["verdict"].get<std::string>()), {}};
    EXPECT_EQ(manifest["run"]["orient_idx"], orient);
    const json& pose = manifest["orientations"][orient]["run"];
    if (pose.is_null()) return d;
    EXPECT_EQ(lower(pose["verdict"].get<std::string>()), d.verdict);
    for (const json& p : pose["pairing"]) {
        // The manifest names the footprint pad; it must be the one reported.
        EXPECT_EQ(manifest["fp_pads"][p["fp_pad_idx"].get<size_t>()]["id"], p["fp_pad_id"]);
        d.pairing.emplace_back(p["fp_pad_id"], p["box_idx"]);
    }
    return d;
}

Status inspect_quietly(const fs::path& dir, Rules rules) {
    std::FILE* sink = std::tmpfile();
    const Status st = inspect_cmd(CmdInspect{dir, 0, true, "127.0.0.1", rules}, sink);
    std::fclose(sink);
    return st;
}

void expect_inspect_agrees_with_run(const fs::path& dir) {
    const ChipLint lint = lint_chip(dir, LintOptions{});
    ASSERT_FALSE(lint.failure) << lint.failure->error.chain.front();
    const Status st = inspect_quietly(dir, Rules::Product);
    ASSERT_TRUE(st) << st.error().chain.front();
    const Decision run = from_report(json::parse(read_text(dir / "vexil-report.json")));
    const json manifest = json::parse(read_text(dir / "vexil-inspector.json"));
    const Decision shown = from_manifest(manifest);
    EXPECT_EQ(shown.orient, run.orient);
    EXPECT_EQ(shown.verdict, run.verdict);
    // A run that found no box anywhere has no pose to show a pairing for.
    if (!manifest["orientations"][shown.orient]["run"].is_null()) EXPECT_EQ(shown.pairing, run.pairing);
    // Every orientation is placed where the run places the model.
    for (const json& o : manifest["orientations"]) EXPECT_EQ(o["ray_offset_mm"], json::array({0, 0}));
}

TEST(InspectCmd, OpensOnTheRunsPoseWithTheRunsPairing) {
    TempDir tmp;
    std::vector<SynthSpec> specs;
    // Every generated package upright and turned (the run then turns it
    // back), and one whose footprint fits no pose.
    for (PackageKind kind : kAllPackageKinds)
        for (unsigned orient : {0u, 9u}) specs.push_back(SynthSpec{.kind = kind, .orient = orient});
    specs.push_back(SynthSpec{.kind = PackageKind::Qfn, .break_footprint = true});
    for (const SynthSpec& spec : specs) {
        const fs::path dir = make_chip_dir(tmp.path(), spec);
        SCOPED_TRACE(dir.filename().string());
        expect_inspect_agrees_with_run(dir);
    }
}

TEST(InspectCmd, ReferenceRulesKeepTheRaysManifest) {
    TempDir tmp;
    const fs::path dir = make_chip_dir(tmp.path(), SynthSpec{.kind = PackageKind::Soic, .orient = 9});
    ASSERT_TRUE(inspect_quietly(dir, Rules::Spec));
    const json manifest = json::parse(read_text(dir / "vexil-inspector.json"));
    EXPECT_FALSE(manifest.contains("run"));
    EXPECT_FALSE(manifest["conclusion"].contains("note"));
    for (const json& o : manifest["orientations"]) EXPECT_FALSE(o.contains("run"));
}

TEST(InspectCmd, CorpusChipsOpenOnTheRunsPoseWithTheRunsPairing) {
    const std::optional<fs::path> corpus = testing::corpus_dir();
    if (!corpus) GTEST_SKIP() << "no corpus";
    TempDir tmp;
    size_t chips = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(*corpus)) {
        if (!entry.is_directory()) continue;
        // Both commands write into the chip's directory; the corpus stays as it is.
        const fs::path dir = tmp.path() / entry.path().filename();
        fs::copy(entry.path(), dir, fs::copy_options::recursive);
        SCOPED_TRACE(dir.filename().string());
        expect_inspect_agrees_with_run(dir);
        fs::remove_all(dir);
        ++chips;
    }
    EXPECT_GT(chips, 0u);
}

}  // namespace
}  // namespace vexil
