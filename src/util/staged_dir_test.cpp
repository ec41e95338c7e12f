/*
 * Tests staged directories end to end. stage_dir makes a temporary directory beside the target,
 * the test writes into it, publish_dir moves it into place or declines, and discard_dir removes
 * what is left. Further tests check which names count as staged, that remove_stale_staged_dirs
 * removes only staged directories of gone owners, and that stage_dir rejects names that cannot be
 * a directory.
 */
#include "util/staged_dir.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// What is in the target's place before the staged directory is published,
// and what must be there after, with and without `replace`.
TEST(StagedDir, PublishesWholeAndReplacesALinkNotItsTarget) {
    enum class Before { Nothing, Directory, File, LinkToDirectory, DanglingLink };
    const struct {
        const char* name;
        Before before;
        bool replace;
        bool placed;
    } cases[] = {
        {"nothing", Before::Nothing, false, true},
        {"nothing, replace", Before::Nothing, true, true},
        {"directory", Before::Directory, false, false},
        {"directory, replace", Before::Directory, true, true},
        {"file", Before::File, false, false},
        {"file, replace", Before::File, true, true},
        {"link to a directory", Before::LinkToDirectory, false, false},
        {"link to a directory, replace", Before::LinkToDirectory, true, true},
        {"dangling link", Before::DanglingLink, false, false},
        {"dangling link, replace", Before::DanglingLink, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        // elsewhere holds a file that no case may change, so a link in the target's place shows
        // whether publishing wrote through it.
        const fs::path target = tmp.path() / "out" / "CHIP", elsewhere = tmp.path() / "elsewhere";
        write_text(elsewhere / "info.json", "theirs");
        fs::create_directories(target.parent_path());
        switch (c.before) {
            case Before::Nothing: break;
            case Before::Directory: write_text(target / "info.json", "old"); break;
            case Before::File: write_text(target, "old"); break;
            case Before::LinkToDirectory: fs::create_symlink(elsewhere, target); break;
            // A dangling link still occupies the name, so without replace publish_dir returns
            // false even though nothing exists behind the link.
            case Before::DanglingLink: fs::create_symlink(tmp.path() / "nowhere", target); break;
        }
        Result<StagedDir> staged = stage_dir(target);
        ASSERT_TRUE(staged) << staged.error().chain[0];
        // The temporary directory shares the target's folder, so the final rename stays on one
        // file system and happens in a single step.
        EXPECT_EQ(staged->temp.parent_path(), target.parent_path());
        write_text(staged->temp / "info.json", "new");
        Result<bool> placed = publish_dir(*staged, c.replace);
        ASSERT_TRUE(placed) << placed.error().chain[0];
        EXPECT_EQ(*placed, c.placed);
        // After a declined publish the staged directory is still there and this removes it. After
        // a successful one it is already gone, and the call finds nothing to remove.
        discard_dir(*staged);
        if (c.placed) {
            // symlink_status does not follow links, so a link left in the target's place fails
            // this check even when it points to a directory.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(target)));
            EXPECT_EQ(read_text(target / "info.json"), "new");
            EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
        }
        EXPECT_EQ(read_text(elsewhere / "info.json"), "theirs");
        // Nothing but the target is left in its folder.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
        // Counting every entry catches a leftover staged or aside directory, including the second
        // temporary directory used by the two-rename path.
        EXPECT_EQ(entries, c.placed || c.before != Before::Nothing ? 1u : 0u);
    }
}

// Staged directories of killed writers are removed; those of a live writer,
// files of that name and whatever is not a staged name are left alone.
TEST(StagedDir, TellsStagedNamesFromChipNames) {
    struct Case {
        const char* name;
        bool staged;
    };
    const Case cases[] = {
        {".CHIP.tmp-123-AbC123", true}, {".a.b.tmp-1-xxxxxx", true}, {"CHIP.tmp-123-AbC123", false},
        {".CHIP", false},                {".tmp-123-AbC123", false},  {".CHIP.tmp-x-AbC123", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_staged_dir_name(c.name), c.staged) << c.name;
}

TEST(StagedDir, RemovesStaleStagedDirectoriesOnly) {
    TempDir tmp;
    const std::string live_pid = std::to_string(::getpid());
    const struct {
        std::string name;
        bool directory, stays;
    } cases[] = {
        {".CHIP.tmp-999999999-abcdef", true, false},
        {".OTHER.x.tmp-999999999-abcdef", true, false},
        {".CHIP.tmp-" + live_pid + "-ghijkl", true, true},
        {".CHIP.tmp-999999999-abcdef-more", true, true},
        {"CHIP.tmp-999999999-abcdef", true, true},
        {".FILE.tmp-999999999-abcdef", false, true},  // a file: write_file_atomic's to clean
        {"CHIP", true, true},
    };
    // Each directory gets a file inside, so its removal has to be recursive. .FILE is a plain file
    // and must survive, because only directories are removed.
    for (const auto& c : cases) write_text(c.directory ? tmp.path() / c.name / "CHIP.kicad_mod" : tmp.path() / c.name, "x");
    remove_stale_staged_dirs(tmp.path());
    for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp.path() / c.name), c.stays) << c.name;

    Result<StagedDir> staged = stage_dir(tmp.path() / "CHIP");
    ASSERT_TRUE(staged);
    // The temporary name is a dot, the target's name, ".tmp-" and the creating process's pid,
    // which is the form staged_owner parses back.
    EXPECT_EQ(staged->temp.filename().string().rfind(".CHIP.tmp-" + live_pid + "-", 0), 0u);
    discard_dir(*staged);
    EXPECT_FALSE(fs::exists(staged->temp));

    // tmp.path() / "" ends in a separator, so its filename is empty. All three names are refused
    // before any directory is made.
    for (const char* bad : {"", ".", ".."}) {
        Result<StagedDir> s = stage_dir(tmp.path() / bad);
        ASSERT_FALSE(s) << bad;
        EXPECT_EQ(s.error().chain[0].rfind("not a directory name: ", 0), 0u);
    }
}

}  // namespace
}  // namespace vexil
