// `vexil kicad` with a conversion cache: a second run reads no model file
// and makes the same chips; a changed clause or model changes that chip
// alone; a run killed halfway leaves a cache and chip directories from
// which the next run finishes with what an uninterrupted run makes.
#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model_cache/model_cache.h"
#include "testkit/helpers.h"
#include "util/staged_dir.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;
using testing::wrl_strip;

std::string footprint(const std::string& model, const std::string& placement = "") {
    return "(footprint \"X\" (pad \"1\" smd rect (at 0 0) (size 1 1) (layers \"F.Cu\"))\n  (model \"${KICAD6_3DMODEL_DIR}/" +
           model + "\" " + placement + "))\n";
}

// Every file under `dir` by its path relative to `dir`, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = testing::read_text(e.path());
    return out;
}

struct Library {
    fs::path models, lib, cache;
};

testing::Ran kicad(const Library& l, const fs::path& out, const std::string& extra = "") {
    return testing::run_vexil(fmt::format("kicad '{}' --models '{}' --out '{}' --cache '{}' --jobs 1 {}", l.lib.string(),
                                          l.models.string(), out.string(), l.cache.string(), extra),
                              120);
}

TEST(KicadCache, ASecondRunReadsNothingAndAChangeRedoesOnlyItsChip) {
    TempDir tmp;
    const Library l{tmp.path() / "models", tmp.path() / "Lib.pretty", tmp.path() / "cache"};
    write_text(l.models / "STRIP.wrl", wrl_strip(40));
    write_text(l.models / "OTHER.wrl", wrl_strip(60));
    write_text(l.lib / "A.kicad_mod", footprint("STRIP.wrl"));
    write_text(l.lib / "B.kicad_mod", footprint("STRIP.wrl", "(offset (xyz 1 0 0))"));
    write_text(l.lib / "C.kicad_mod", footprint("OTHER.wrl"));

    // B shares A's model under another clause: one reading serves both.
    const testing::Ran first = kicad(l, tmp.path() / "out1");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(first.out.substr(0, first.out.rfind(" (")),
              "A: converted (STRIP.wrl, 40 triangles)\n"
              "B: converted (STRIP.wrl, 40 triangles, from the cache)\n"
              "C: converted (OTHER.wrl, 60 triangles)\n"
              "3 footprints: 3 converted (1 from the cache), 0 no model clause, 0 model file not found, "
              "0 conversion failed, 0 kept");

    const testing::Ran second = kicad(l, tmp.path() / "out2");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("3 footprints: 3 converted (3 from the cache)"), std::string::npos) << second.out;
    const auto made = files_under(tmp.path() / "out1");
    EXPECT_EQ(made.size(), 9u);
    EXPECT_EQ(files_under(tmp.path() / "out2"), made);

    // A clause change places the kept reading anew: B's model moves, nothing
    // else changes and no model file is read.
    write_text(l.lib / "B.kicad_mod", footprint("STRIP.wrl", "(offset (xyz 2 0 0))"));
    const testing::Ran moved = kicad(l, tmp.path() / "out3");
    EXPECT_NE(moved.out.find("3 footprints: 3 converted (3 from the cache)"), std::string::npos) << moved.out;
    auto changed = files_under(tmp.path() / "out3");
    EXPECT_NE(changed["B/B.glb"], made.at("B/B.glb"));
    EXPECT_NE(changed["B/B.kicad_mod"], made.at("B/B.kicad_mod"));
    changed["B/B.glb"] = made.at("B/B.glb");
    changed["B/B.kicad_mod"] = made.at("B/B.kicad_mod");
    EXPECT_EQ(changed, made);

    // A changed model file is read again, by the footprint that meets it first.
    write_text(l.models / "OTHER.wrl", wrl_strip(61));
    const testing::Ran edited = kicad(l, tmp.path() / "out4");
    EXPECT_NE(edited.out.find("C: converted (OTHER.wrl, 61 triangles)\n"), std::string::npos) << edited.out;
    EXPECT_NE(edited.out.find("3 footprints: 3 converted (2 from the cache)"), std::string::npos) << edited.out;

    // --no-cache reads every model and keeps nothing.
    const size_t entries_before = files_under(l.cache).size();
    write_text(l.models / "OTHER.wrl", wrl_strip(62));
    const testing::Ran bare = testing::run_vexil(fmt::format("kicad '{}' --models '{}' --out '{}' --no-cache --jobs 1",
                                                             l.lib.string(), l.models.string(),
                                                             (tmp.path() / "out5").string()),
                                                 120);
    EXPECT_NE(bare.out.find("3 footprints: 3 converted, 0 no model clause"), std::string::npos) << bare.out;
    EXPECT_EQ(files_under(l.cache).size(), entries_before);
}

// A cache folder that cannot be written costs the speed, not the chips: the
// conversions go on and one warning says why.
TEST(KicadCache, AnUnwritableCacheWarnsOnceAndConvertsAnyway) {
    TempDir tmp;
    const Library l{tmp.path() / "models", tmp.path() / "Lib.pretty", tmp.path() / "cache"};
    write_text(l.models / "STRIP.wrl", wrl_strip(40));
    write_text(l.lib / "A.kicad_mod", footprint("STRIP.wrl"));
    write_text(l.lib / "B.kicad_mod", footprint("STRIP.wrl", "(offset (xyz 1 0 0))"));
    write_text(l.cache, "a file where the folder should be");
    const testing::Ran r = kicad(l, tmp.path() / "out");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("2 footprints: 2 converted (0 from the cache)"), std::string::npos) << r.out;
    const std::string head = "warning: the conversion cache is not being written (creating " + (l.cache / "models").string();
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(": Not a directory)\n"), std::string::npos) << r.err;
}

// Killed after its first conversion, then run again: the chips match an
// uninterrupted run's byte for byte, and every entry the killed run left is
// whole (temporaries aside, which the next write of that entry clears).
TEST(KicadCache, AKilledRunThenARerunMakeWhatOneRunMakes) {
    TempDir tmp;
    const Library l{tmp.path() / "models", tmp.path() / "Lib.pretty", tmp.path() / "cache"};
    constexpr int kParts = 60;
    for (int i = 0; i < kParts; ++i) {
        write_text(l.models / fmt::format("M{:02}.wrl", i), wrl_strip(4000 + i));
        write_text(l.lib / fmt::format("P{:02}.kicad_mod", i), footprint(fmt::format("M{:02}.wrl", i)));
    }
    const fs::path killed = tmp.path() / "killed", whole = tmp.path() / "whole";
    const std::string args = fmt::format("kicad '{}' --models '{}' --out '{}' --cache '{}' --jobs 2", l.lib.string(),
                                         l.models.string(), killed.string(), l.cache.string());
    const testing::Ran stopped = testing::run_command(fmt::format(
        ": > '{2}'; '{0}' {1} > '{2}' 2>&1 & pid=$!; "
        "while kill -0 $pid 2>/dev/null && [ \"$(grep -c converted '{2}')\" -lt 1 ]; do sleep 0.002; done; "
        "kill -9 $pid; wait $pid; cat '{2}'",
        testing::vexil_binary().string(), args, (tmp.path() / "log").string()));
    ASSERT_EQ(stopped.out.find(" footprints: "), std::string::npos) << "the run ended before the kill: " << stopped.out;
    ASSERT_NE(stopped.out.find("converted"), std::string::npos) << "the kill came before any conversion: " << stopped.out;

    for (const auto& [name, bytes] : files_under(l.cache)) {
        const std::string file = fs::path(name).filename().string();
        if (file.find(".tmp-") != std::string::npos) continue;
        EXPECT_TRUE(cache_get(l.cache, file)) << name << " reads as an entry but is not whole";
    }

    const testing::Ran rerun = testing::run_vexil(args, 120);
    EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    const testing::Ran once = testing::run_vexil(fmt::format("kicad '{}' --models '{}' --out '{}' --no-cache --jobs 2",
                                                             l.lib.string(), l.models.string(), whole.string()),
                                                 120);
    ASSERT_EQ(once.status, 0) << once.err;
    EXPECT_EQ(files_under(killed), files_under(whole));
    EXPECT_EQ(files_under(killed).size(), 3u * kParts);
}

}  // namespace
}  // namespace vexil
