// The command line as a user meets it: the built binary, run in a shell.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testkit/helpers.h"
#include "testkit/synth.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using vexil::testing::make_chip_dir;
using vexil::testing::Ran;
using vexil::testing::run_vexil;
using vexil::testing::TempDir;
using vexil::testing::write_text;

// Whether `part` appears anywhere in `text`.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each line must be rejected by the parser: status 2, usage on stderr and nothing on stdout; it
// covers missing or extra operands, ports out of range or not decimal, flags given a value, --jobs
// of 0, negative, 1025 or not a number, and --fail-on levels that are not accepted (case counts).
TEST(Cli, RejectedCommandLinesExitTwoWithUsageOnStderr) {
    for (const char* args : {"", "bogus", "run", "run a b", "run --frobnicate a", "inspect", "inspect X --port 70000",
                             "inspect X --port -1", "inspect X --port 0x10", "inspect X --port ''",
                             "inspect X --port 1.5", "inspect X --port", "install extra", "sweep a b",
                             // A port has no sign but a plus; flags take no value.
                             "inspect X --port -0", "inspect X --port=-0", "run X --verbose=false",
                             "run X --verbose=true", "run --verbose= X", "inspect X --no-serve=false",
                             "inspect X --no-serve=true",
                             "sweep --jobs 0", "sweep --jobs -1", "sweep --jobs 2x", "sweep --jobs ''",
                             "sweep --jobs 1025", "sweep --jobs 0x4", "sweep --fail-on pass",
                             "sweep --fail-on", "run X --fail-on WARN", "run X --fail-on all"}) {
        // An empty string runs the program with no words at all, which require_subcommand(1)
        // rejects.
        Ran r = run_vexil(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_TRUE(has(r.err, "Usage")) << args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << args;
    }
}

// The forms "+80" and "010" must pass the parser; status 1 with the missing-footprint error shows
// that the command itself ran.
TEST(Cli, PortRangeEdgesAreAccepted) {
    // The parser accepts these; the command then fails on the missing chip.
    for (const char* port : {"0", "65535", "18420", "+80", "010"}) {
        Ran r = run_vexil(std::string("inspect /nonexistent/X --port ") + port);
        EXPECT_EQ(r.status, 1) << port << "\n" << r.err;
        // The footprint's name is taken from the directory's last component: X gives
        // X/X.kicad_mod.
        EXPECT_EQ(r.err, "Error: missing footprint: /nonexistent/X/X.kicad_mod\n") << port;
    }
}

TEST(Cli, VersionPrintsAndExitsZero) {
    for (const char* args : {"--version", "-V"}) {
        // Version output goes to stdout alone and counts as finished, so the status is 0.
        Ran r = run_vexil(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_TRUE(has(r.out, "0.2.0")) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// Each help form must exit 0 and print every listed part on stdout; "help" alone, "-h" and
// "--help" all list the commands.
TEST(Cli, HelpTextsCarryDescriptionsAndValueNames) {
    struct Case {
        const char* args;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"--help",
         {"3D chip ↔ KiCad footprint linter (norbel-vexil)",
          "Run detection on one chip directory; emits vexil-report.json",
          "Run all chips under a test-cases directory; emits coverage matrix",
          "Generate an inspector manifest (vexil-inspector.json) and serve the inspector HTML on a local port",
          "Deploy this binary + SKILL.md to the user's PATH and Claude skills dir. Idempotent: safe to re-run "
          "after a wiki-driven upgrade",
          "help"}},
        {"-h", {"run", "sweep", "inspect", "install"}},
        {"help", {"Run detection on one chip directory"}},
        {"run --help", {"Run detection on one chip directory", "CHIP_DIR", "--verbose"}},
        {"help run", {"Run detection on one chip directory", "CHIP_DIR", "--verbose"}},
        {"sweep -h", {"CASES_DIR", "test-cases"}},
        // Every --jobs says that it is capped.
        {"sweep --help", {"--jobs", "capped at 2 per core, as more only slow it down"}},
        {"kicad --help", {"--jobs", "capped at 2 per core, as more only slow it down"}},
        {"inspect --help", {"CHIP_DIR", "--port", "PORT", "18420", "--no-serve"}},
        {"help inspect", {"serve the inspector HTML", "PORT"}},
        {"install --help", {"Idempotent"}},
    };
    for (const Case& c : cases) {
        Ran r = run_vexil(c.args);
        EXPECT_EQ(r.status, 0) << c.args;
        for (const std::string& part : c.parts) EXPECT_TRUE(has(r.out, part)) << c.args << ": " << part;
    }
    // A help topic that names no command is a usage error, 2.
    EXPECT_EQ(run_vexil("help nosuchcommand").status, 2);
    // A flag is shown as a plain switch, with no value to give it.
    for (const char* args : {"inspect --help", "help inspect", "run --help"}) {
        const Ran r = run_vexil(args);
        EXPECT_FALSE(has(r.out, "=false") || has(r.out, "=true")) << args << "\n" << r.out;
    }
}

// After "--" the word is an operand, not a flag, so it becomes the chip directory and the command
// fails with 1 instead of being rejected.
TEST(Cli, AWordAfterDoubleDashIsNoFlag) {
    Ran r = run_vexil("run -- --verbose=false");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: missing footprint: --verbose=false/--verbose=false.kicad_mod\n");
}

// run and inspect, with or without their flags, all report the missing footprint before anything
// else and write nothing to stdout; once the footprint exists, the missing GLB is reported.
TEST(Cli, MissingInputsAreReportedFootprintFirst) {
    TempDir tmp;
    fs::path chip = tmp.path() / "ABC123";
    fs::create_directories(chip);
    for (const char* cmd : {"run", "inspect", "run --verbose", "inspect --no-serve"}) {
        Ran r = run_vexil(std::string(cmd) + " " + chip.string());
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_EQ(r.err, "Error: missing footprint: " + (chip / "ABC123.kicad_mod").string() + "\n") << cmd;
        EXPECT_EQ(r.out, "") << cmd;
    }
    write_text(chip / "ABC123.kicad_mod", "(pad 1 smd rect (at 0 0) (size 1 1) (layers F.Cu))");
    Ran r = run_vexil("run " + chip.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: missing GLB: " + (chip / "ABC123.glb").string() + "\n");

    // A trailing slash names the same chip.
    r = run_vexil("run " + chip.string() + "/");
    // The chip's name still comes from "ABC123" despite the trailing slash, and the path shows a
    // single slash before the file name.
    EXPECT_EQ(r.err, "Error: missing GLB: " + chip.string() + "/ABC123.glb\n");
}

TEST(Cli, FootprintErrorsCarryTheirCause) {
    TempDir tmp;
    fs::path chip = tmp.path() / "X1";
    // A directory where the footprint should be: exists, but cannot be read
    // (this fails even for root, unlike permission bits).
    fs::create_directories(chip / "X1.kicad_mod");
    write_text(chip / "X1.glb", "");
    Ran r = run_vexil("run " + chip.string());
    EXPECT_EQ(r.status, 1);
    // The error chain prints as the top message, a blank line, "Caused by:" and each cause
    // indented.
    EXPECT_EQ(r.err, "Error: reading " + (chip / "X1.kicad_mod").string() +
                         "\n\nCaused by:\n    not a regular file (a directory)\n");

    // A dangling symbolic link counts as missing.
    fs::remove(chip / "X1.kicad_mod");
    fs::create_symlink(tmp.path() / "nowhere", chip / "X1.kicad_mod");
    // inspect gives the same missing-footprint error as run for a dangling link.
    r = run_vexil("inspect " + chip.string());
    EXPECT_EQ(r.err, "Error: missing footprint: " + (chip / "X1.kicad_mod").string() + "\n");

    // Padless footprint: the error names the file and has no cause. A broken
    // info.json beside it changes nothing.
    fs::remove(chip / "X1.kicad_mod");
    // A pad only on a silkscreen layer does not count, so the footprint has no pads.
    write_text(chip / "X1.kicad_mod", "(footprint X1 (pad 1 smd rect (layers F.SilkS)))");
    // The empty string writes no info.json; broken JSON and a valid one both leave the footprint
    // error unchanged, since a bad info.json is only absent.
    for (const char* info : {"", "{not json", R"({"mpn":"X1","category":"C","glb_missing":true})"}) {
        if (*info) write_text(chip / "info.json", info);
        r = run_vexil("run " + chip.string());
        EXPECT_EQ(r.status, 1) << info;
        EXPECT_EQ(r.err, "Error: no pads parsed from " + (chip / "X1.kicad_mod").string() + "\n") << info;
    }
}

// --fail-on changes only the exit status, after every output is written.
TEST(Cli, FailOnLevels) {
    // Three case folders: all good, one with a refused chip, and one with a chip that has no GLB.
    TempDir root;
    const fs::path clean = root.path() / "clean", refused = root.path() / "refused",
                   unmatched = root.path() / "unmatched";
    make_chip_dir(clean, "GOOD");
    make_chip_dir(refused, "GOOD");
    SynthSpec broken, no_model;
    broken.break_footprint = true;
    no_model.omit_glb = true;
    make_chip_dir(refused, "BROKEN", broken);  // Refuse
    make_chip_dir(unmatched, "GOOD");
    make_chip_dir(unmatched, "NO-MODEL", no_model);  // no verdict: Unmatched
    struct Case {
        std::string args;
        int status;
    };
    const std::string c = "'" + clean.string() + "'", r = "'" + refused.string() + "'",
                      u = "'" + unmatched.string() + "'";
    // The levels run pass, warn, refuse, unmatched: --fail-on warn fails the refused chip, while
    // --fail-on unmatched does not, since refuse is not at or worse than unmatched.
    const Case cases[] = {
        {"sweep " + c + " --fail-on warn", 0},
        {"sweep " + r, 0},
        {"sweep " + r + " --fail-on warn", 3},
        {"sweep " + r + " --fail-on refuse -j 2", 3},
        {"sweep " + r + " --fail-on unmatched", 0},
        {"sweep " + u + " --fail-on unmatched --jobs 1", 3},
        {"run " + c + "/GOOD --fail-on warn", 0},
        {"run " + r + "/BROKEN", 0},
        {"run " + r + "/BROKEN --fail-on refuse", 3},
        {"run " + r + "/BROKEN --fail-on unmatched", 0},
    };
    for (const Case& k : cases) {
        // Removes every matrix first, so the exists check proves this run wrote it.
        for (const fs::path& d : {clean, refused, unmatched}) fs::remove(d / "coverage-matrix.json");
        Ran ran = run_vexil(k.args);
        EXPECT_EQ(ran.status, k.status) << k.args << "\n" << ran.err;
        EXPECT_EQ(ran.err, "") << k.args;
        // rfind from position 0 only matches at the start, so this checks whether the command line
        // begins with "sweep".
        if (k.args.rfind("sweep", 0) == 0) {
            EXPECT_TRUE(has(ran.out, "matrix: ")) << k.args;
            const fs::path dir = k.args.find(c) != std::string::npos ? clean
                                 : k.args.find(r) != std::string::npos ? refused : unmatched;
            EXPECT_TRUE(fs::exists(dir / "coverage-matrix.json")) << k.args;
        } else {
            EXPECT_TRUE(has(ran.out, "inside-pass")) << k.args;
        }
    }
    // A run that fails outright stays a failure, whatever the level.
    EXPECT_EQ(run_vexil("run " + u + "/NO-MODEL --fail-on warn").status, 1);
}

}  // namespace
}  // namespace vexil
