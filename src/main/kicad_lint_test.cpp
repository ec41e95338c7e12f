// `vexil kicad --lint`: the chip directories made and swept in one command,
// with the sweep's outputs and one summary at the end.
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "step/step_fixture.h"
#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// Builds a two-pad footprint with its pads at -pad_x and +pad_x mm; the default 1.1 keeps them on
// the part's terminals, while 4.0 moves them off, which the sweep reports as a warning.
std::string footprint(const std::string& name, const std::string& model, double pad_x = 1.1) {
    return fmt::format(
        "(footprint \"{}\" (layer \"F.Cu\") (attr smd)\n"
        "  (pad \"1\" smd rect (at {} 0) (size 0.5 1.4) (layers \"F.Cu\"))\n"
        "  (pad \"2\" smd rect (at {} 0) (size 0.5 1.4) (layers \"F.Cu\"))\n"
        "  (model \"${{KICAD6_3DMODEL_DIR}}/P.3dshapes/{}\"))\n",
        name, -pad_x, pad_x, model);
}

// Three footprints: A_FITS converts and passes, B_WIDE converts and warns, and C_MISSING names an
// absent model, so it gets no chip and the sweep sees 2 chips.
TEST(KicadLint, MakesAndSweepsTheChipsWithOneSummary) {
    TempDir tmp;
    const fs::path models = tmp.path() / "models", lib = tmp.path() / "Lib.pretty", out = tmp.path() / "cases";
    fs::create_directories(models / "P.3dshapes");
    ASSERT_TRUE(write_step_boxes(models / "P.3dshapes" / "part.step", two_terminal_part()));
    write_text(lib / "A_FITS.kicad_mod", footprint("A_FITS", "part.step"));
    write_text(lib / "B_WIDE.kicad_mod", footprint("B_WIDE", "part.step", 4.0));  // pads off the terminals: a warning
    write_text(lib / "C_MISSING.kicad_mod", footprint("C_MISSING", "absent.step"));

    const fs::path report = tmp.path() / "report.xml";
    // Every run shares one cache directory, so the rerun below can count its conversions as taken
    // from the cache.
    const auto run = [&](const std::string& extra) {
        return testing::run_vexil(fmt::format("kicad '{}' --models '{}' --out '{}' --cache '{}' --jobs 2 --lint "
                                              "--junit '{}' {}",
                                              lib.string(), models.string(), out.string(),
                                              (tmp.path() / "cache").string(), report.string(), extra),
                                  300);
    };
    const testing::Ran r = run("");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Drops the " (1.2s)" style timings before each newline so that the output can be compared
    // exactly.
    const std::string untimed = std::regex_replace(r.out, std::regex(" \\([0-9.]+s\\)\n"), "\n");
    // The conversions' lines, the sweep's lines, then the one summary.
    const std::string tail = fmt::format(
        "\n3 footprints: 2 converted (1 from the cache), 0 no model clause, 1 model file not found, 0 conversion "
        "failed, 0 kept\nPASS=1 WARN=1 REFUSE=0 UNMATCHED=0 of 2 chips\nmatrix: {0}/coverage-matrix.json | html: "
        "{0}/coverage.html\njunit: {1}\n",
        out.string(), report.string());
    // Guards the substr below, which would throw if the output were shorter than the expected
    // tail.
    ASSERT_GE(untimed.size(), tail.size());
    EXPECT_EQ(untimed.substr(untimed.size() - tail.size()), tail) << untimed;
    // rfind with position 0 is a prefix test: the conversion lines come first, before any of the
    // sweep's lines.
    EXPECT_EQ(untimed.rfind("A_FITS: converted", 0), 0u) << untimed;
    EXPECT_NE(untimed.find("[ 1/2] A_FITS "), std::string::npos) << untimed;
    EXPECT_NE(untimed.find("[ 2/2] B_WIDE "), std::string::npos) << untimed;

    const std::string xml = testing::read_text(report);
    // The testcase classname is the library folder's name without ".pretty"; a passing chip is a
    // self-closed testcase, while a warning carries a failure element.
    EXPECT_NE(xml.find("<testcase classname=\"Lib\" name=\"A_FITS\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<testcase classname=\"Lib\" name=\"B_WIDE\">\n      <failure message=\"B_WIDE WARN"),
              std::string::npos)
        << xml;

    // The sweep's level decides the exit status; a rerun converts nothing.
    const testing::Ran strict = run("--force --fail-on warn");
    // Status 3 is the fail-on exit: B_WIDE's warning reaches the --fail-on warn level even though
    // every conversion succeeded.
    EXPECT_EQ(strict.status, 3) << strict.err;
    // With --force both conversions run again, but both now come from the cache instead of one.
    EXPECT_NE(strict.out.find("3 footprints: 2 converted (2 from the cache)"), std::string::npos) << strict.out;
}

TEST(KicadLint, SweepOptionsWithoutLintAreRefused) {
    TempDir tmp;
    // Each option belongs to the sweep alone; the directories need not hold anything, because the
    // refusal depends only on --lint being absent.
    for (const char* extra : {"--junit r.xml", "--fail-on warn", "--explain", "--rules spec"}) {
        const testing::Ran r = testing::run_vexil(
            fmt::format("kicad '{0}' --models '{0}' --out '{0}/o' {1}", tmp.path().string(), extra), 60);
        EXPECT_EQ(r.status, 2) << extra;
        EXPECT_NE(r.err.find("apply to the sweep: add --lint"), std::string::npos) << extra << ": " << r.err;
    }
}

}  // namespace
}  // namespace vexil
