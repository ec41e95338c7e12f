// The command line as a user meets it: the built binary, run in a shell.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/testing.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using vexil::testing::Ran;
using vexil::testing::TempDir;
using vexil::testing::write_text;

Ran vexil(const std::string& args) {
    return vexil::testing::run_command("'" + vexil::testing::vexil_binary().string() + "' " + args);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Cli, RejectedCommandLinesExitTwoWithUsageOnStderr) {
    for (const char* args : {"", "bogus", "run", "run a b", "run --frobnicate a", "inspect", "inspect X --port 70000",
                             "inspect X --port -1", "inspect X --port 0x10", "inspect X --port ''",
                             "inspect X --port 1.5", "inspect X --port", "install extra", "sweep a b",
                             // A port has no sign but a plus; flags take no value.
                             "inspect X --port -0", "inspect X --port=-0", "run X --verbose=false",
                             "run X --verbose=true", "run --verbose= X", "inspect X --no-serve=false",
                             "inspect X --no-serve=true"}) {
        Ran r = vexil(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_TRUE(has(r.err, "Usage")) << args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << args;
    }
}

TEST(Cli, PortRangeEdgesAreAccepted) {
    // The parser accepts these; the command then fails on the missing chip.
    for (const char* port : {"0", "65535", "18420", "+80", "010"}) {
        Ran r = vexil(std::string("inspect /nonexistent/X --port ") + port);
        EXPECT_EQ(r.status, 1) << port << "\n" << r.err;
        EXPECT_EQ(r.err, "Error: missing footprint: /nonexistent/X/X.kicad_mod\n") << port;
    }
}

TEST(Cli, VersionPrintsAndExitsZero) {
    for (const char* args : {"--version", "-V"}) {
        Ran r = vexil(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_TRUE(has(r.out, "0.2.0")) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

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
        {"inspect --help", {"CHIP_DIR", "--port", "PORT", "18420", "--no-serve"}},
        {"help inspect", {"serve the inspector HTML", "PORT"}},
        {"install --help", {"Idempotent"}},
    };
    for (const Case& c : cases) {
        Ran r = vexil(c.args);
        EXPECT_EQ(r.status, 0) << c.args;
        for (const std::string& part : c.parts) EXPECT_TRUE(has(r.out, part)) << c.args << ": " << part;
    }
    EXPECT_EQ(vexil("help nosuchcommand").status, 2);
    // A flag is shown as a plain switch, with no value to give it.
    for (const char* args : {"inspect --help", "help inspect", "run --help"}) {
        const Ran r = vexil(args);
        EXPECT_FALSE(has(r.out, "=false") || has(r.out, "=true")) << args << "\n" << r.out;
    }
}

TEST(Cli, AWordAfterDoubleDashIsNoFlag) {
    Ran r = vexil("run -- --verbose=false");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: missing footprint: --verbose=false/--verbose=false.kicad_mod\n");
}

TEST(Cli, MissingInputsAreReportedFootprintFirst) {
    TempDir tmp;
    fs::path chip = tmp.path() / "ABC123";
    fs::create_directories(chip);
    for (const char* cmd : {"run", "inspect", "run --verbose", "inspect --no-serve"}) {
        Ran r = vexil(std::string(cmd) + " " + chip.string());
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_EQ(r.err, "Error: missing footprint: " + (chip / "ABC123.kicad_mod").string() + "\n") << cmd;
        EXPECT_EQ(r.out, "") << cmd;
    }
    write_text(chip / "ABC123.kicad_mod", "(pad 1 smd rect (at 0 0) (size 1 1) (layers F.Cu))");
    Ran r = vexil("run " + chip.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: missing GLB: " + (chip / "ABC123.glb").string() + "\n");

    // A trailing slash names the same chip.
    r = vexil("run " + chip.string() + "/");
    EXPECT_EQ(r.err, "Error: missing GLB: " + chip.string() + "/ABC123.glb\n");
}

TEST(Cli, FootprintErrorsCarryTheirCause) {
    TempDir tmp;
    fs::path chip = tmp.path() / "X1";
    // A directory where the footprint should be: exists, but cannot be read
    // (this fails even for root, unlike permission bits).
    fs::create_directories(chip / "X1.kicad_mod");
    write_text(chip / "X1.glb", "");
    Ran r = vexil("run " + chip.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: reading " + (chip / "X1.kicad_mod").string() +
                         "\n\nCaused by:\n    Is a directory (os error 21)\n");

    // A dangling symbolic link counts as missing.
    fs::remove(chip / "X1.kicad_mod");
    fs::create_symlink(tmp.path() / "nowhere", chip / "X1.kicad_mod");
    r = vexil("inspect " + chip.string());
    EXPECT_EQ(r.err, "Error: missing footprint: " + (chip / "X1.kicad_mod").string() + "\n");

    // Padless footprint: the error names the file and has no cause. A broken
    // info.json beside it changes nothing.
    fs::remove(chip / "X1.kicad_mod");
    write_text(chip / "X1.kicad_mod", "(footprint X1 (pad 1 smd rect (layers F.SilkS)))");
    for (const char* info : {"", "{not json", R"({"mpn":"X1","category":"C","glb_missing":true})"}) {
        if (*info) write_text(chip / "info.json", info);
        r = vexil("run " + chip.string());
        EXPECT_EQ(r.status, 1) << info;
        EXPECT_EQ(r.err, "Error: no pads parsed from " + (chip / "X1.kicad_mod").string() + "\n") << info;
    }
}

}  // namespace
}  // namespace vexil
