// `vexil install` as a user runs it: the built program copied into a scratch
// directory (so the page and the viewer check happen there, not in the build
// tree), with HOME and PATH chosen per test and fake companions on PATH.
#include "main/install_cmd.h"

#include <gtest/gtest.h>

#include "main/assets.h"
#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A scratch installation: exe/vexil (a copy of the built program), home/,
// bin/ (the only directory on PATH).
struct Sandbox {
    // Declared before the three paths, so it is constructed first and their initialisers can build
    // on its path.
    TempDir dir;
    fs::path exe_dir = dir.path() / "exe";
    fs::path home = dir.path() / "home";
    fs::path bin = dir.path() / "bin";

    // Copying the built program into exe/ makes the page and the viewer check land beside the
    // copy, since the install writes next to the executable that runs, not in the build tree.
    Sandbox() {
        fs::create_directories(exe_dir);
        fs::create_directories(home);
        fs::create_directories(bin);
        fs::copy_file(testing::vexil_binary(), exe_dir / "vexil");
    }
    // Writes a shell script with a shebang and gives the owner full permissions so it can be
    // executed; it is found only because bin/ is the sole PATH entry.
    void companion(const std::string& name, const std::string& script) {
        write_text(bin / name, "#!/bin/sh\n" + script);
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    // `env -i` empties the environment, so only PATH, HOME and the assignments in `env` reach the
    // program; `env` comes after HOME, so a test can add variables or override HOME.
    Ran install(const std::string& env = "") const {
        return testing::run_command("env -i PATH='" + bin.string() + "' HOME='" + home.string() + "' " + env + " '" +
                                    (exe_dir / "vexil").string() + "' install");
    }
    // The path the install is expected to deploy the skill document to under HOME.
    fs::path skill() const { return home / ".claude/skills/norbel-vexil/SKILL.md"; }
    fs::path page() const { return exe_dir / "web/inspector.html"; }
};

// claude prints one line; cadport prints a CRLF line and then a second line, so only "cadport
// 0.9.1" may appear; norbel-wiki exits 3 and is reported as not found. The viewer directory is
// created, so the viewer check reports OK.
TEST(Install, TwiceGivesTheSameFilesAndMessages) {
    Sandbox box;
    box.companion("claude", "echo '2.1.0 (Claude Code)'\n");
    box.companion("cadport", "printf 'cadport 0.9.1\\r\\nbuilt with OCCT 7.8\\n'\n");
    box.companion("norbel-wiki", "exit 3\n");
    fs::create_directories(box.exe_dir / "vendor/3d-viewer");
    const std::string exe = box.exe_dir.string();
    const std::string expected_out =
        "OK: skill deployed to " + box.skill().string() + "\n" +
        "OK: inspector.html → " + exe + "/web/inspector.html\n" +
        "OK: vendored 3d-viewer assets present at " + exe + "/vendor/3d-viewer\n" +
        "OK: companion `claude` available (2.1.0 (Claude Code))\n"
        "OK: companion `cadport` available (cadport 0.9.1)\n"
        "WARN: companion `norbel-wiki` not found on PATH (some features will be unavailable)\n"
        "OK: norbel-vexil installed. Try `vexil --help`.\n";
    // Two rounds against one expectation: the second run must print the same messages and restore
    // both files, which were overwritten with "stale" at the end of the first round.
    for (int round = 0; round < 2; ++round) {
        Ran r = box.install();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected_out) << "round " << round;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_text(box.skill()), skill_md());
        EXPECT_EQ(read_text(box.page()), inspector_html());
        write_text(box.skill(), "stale");  // the second run must rewrite both files
        write_text(box.page(), "stale");
    }
}

// Builds the command itself because box.install() always sets HOME. Exit 1, nothing on stdout, no
// web/ and an empty home show that HOME is checked before any file is written.
TEST(Install, WithoutHomeFailsAndWritesNothing) {
    Sandbox box;
    Ran r = testing::run_command("env -i PATH='" + box.bin.string() + "' '" + (box.exe_dir / "vexil").string() +
                                 "' install");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: HOME env var not set\n\nCaused by:\n    environment variable not found\n");
    EXPECT_FALSE(fs::exists(box.exe_dir / "web"));
    EXPECT_TRUE(fs::is_empty(box.home));
}

// No companions on PATH and no vendor/3d-viewer: both only warn, so the exit status stays 0. The
// viewer warning goes to stderr as four lines, and the companion warnings go to stdout.
TEST(Install, MissingCompanionsAndViewerAreWarningsOnly) {
    Sandbox box;
    Ran r = box.install();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string viewer = (box.exe_dir / "vendor/3d-viewer").string();
    EXPECT_EQ(r.err, "WARN: vendored 3d-viewer assets not found at " + viewer + "\n" +
                         "      `vexil inspect` will work but the webview will be blank.\n"
                         "      To fix: install norbel-3d-viewer-babylon9 from the wiki, then\n"
                         "      symlink its dist into " + viewer + ".\n");
    for (const char* name : {"claude", "cadport", "norbel-wiki"}) {
        EXPECT_NE(r.out.find(std::string("WARN: companion `") + name +
                             "` not found on PATH (some features will be unavailable)\n"),
                  std::string::npos)
            << name;
    }
    EXPECT_TRUE(r.out.ends_with("OK: norbel-vexil installed. Try `vexil --help`.\n"));
}

// With stderr merged into stdout, the viewer warning must sit between the page line and the
// companion lines. That holds only if each message reaches the file in step order, so buffered
// stdout must not fall behind stderr.
TEST(Install, BothStreamsInOneFileKeepTheOrderOfTheSteps) {
    Sandbox box;
    box.companion("claude", "echo 2.1.0\n");
    const std::string exe = box.exe_dir.string();
    Ran r = testing::run_command("env -i PATH='" + box.bin.string() + "' HOME='" + box.home.string() + "' '" + exe +
                                 "/vexil' install 2>&1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "OK: skill deployed to " + box.skill().string() + "\n" +
                         "OK: inspector.html → " + exe + "/web/inspector.html\n" +
                         "WARN: vendored 3d-viewer assets not found at " + exe + "/vendor/3d-viewer\n" +
                         "      `vexil inspect` will work but the webview will be blank.\n"
                         "      To fix: install norbel-3d-viewer-babylon9 from the wiki, then\n"
                         "      symlink its dist into " + exe + "/vendor/3d-viewer.\n"
                         "OK: companion `claude` available (2.1.0)\n"
                         "WARN: companion `cadport` not found on PATH (some features will be unavailable)\n"
                         "WARN: companion `norbel-wiki` not found on PATH (some features will be unavailable)\n"
                         "OK: norbel-vexil installed. Try `vexil --help`.\n");
}

// A regular file named web makes creating the page directory fail with ENOTDIR (os error 20). That
// costs only the page: a warning on stderr, no inspector OK line, the skill still deployed and
// exit 0.
TEST(Install, PageDirectoryProblemsDoNotStopTheSkill) {
    Sandbox box;
    write_text(box.exe_dir / "web", "a file where the page directory should be");
    Ran r = box.install();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_text(box.skill()), skill_md());
    EXPECT_TRUE(r.err.starts_with("WARN: could not create " + (box.exe_dir / "web").string() +
                                  ": Not a directory (os error 20)\n"))
        << r.err;
    EXPECT_EQ(r.out.find("OK: inspector.html"), std::string::npos);
}

// A regular file at .claude stops creation of the skill directory, which is fatal. The absence of
// web/ afterwards shows the skill step runs before the page step.
TEST(Install, SkillDirectoryThatCannotBeCreatedIsFatal) {
    Sandbox box;
    write_text(box.home / ".claude", "not a directory");
    Ran r = box.install();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: creating " + (box.home / ".claude/skills/norbel-vexil").string() +
                         "\n\nCaused by:\n    Not a directory (os error 20)\n");
    EXPECT_FALSE(fs::exists(box.exe_dir / "web"));
}

// Cases: empty stays empty; CRLF stops at the LF and drops the CR; text without a newline is kept
// whole; a leading LF gives an empty line; the invalid byte 0xFF becomes U+FFFD, encoded as EF BF
// BD.
TEST(Install, FirstOutputLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"v1\n", "v1"},
        {"v1\r\nv2\n", "v1"},
        {"no newline", "no newline"},
        {"\nsecond", ""},
        {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(first_output_line(in), want) << in;
}

}  // namespace
}  // namespace vexil
