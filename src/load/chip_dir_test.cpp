/*
 * Checks that artifact_paths names every file after the directory's last ordinary component, and
 * how unusual directory strings map to an empty name.
 */
#include "load/chip_dir.h"

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(ArtifactPaths, DerivesEveryFileFromTheDirectoryName) {
    ArtifactPaths p = artifact_paths("test-cases/ABC123");
    EXPECT_EQ(p.mpn, "ABC123");
    EXPECT_EQ(p.kicad_mod, "test-cases/ABC123/ABC123.kicad_mod");
    EXPECT_EQ(p.glb, "test-cases/ABC123/ABC123.glb");
    EXPECT_EQ(p.step, "test-cases/ABC123/ABC123.step");
    EXPECT_EQ(p.pdf, "test-cases/ABC123/ABC123.pdf");
    EXPECT_EQ(p.info_json, "test-cases/ABC123/info.json");
    EXPECT_EQ(p.datasheet_json, "test-cases/ABC123/ABC123-datasheet.json");
}

TEST(ArtifactPaths, NameIsTheLastOrdinaryComponent) {
    struct Case {
        const char* dir;
        const char* mpn;
    };
    // Trailing slashes and "." components are skipped; "..", the root, the empty string and bytes
    // that are not valid UTF-8 all give ""; a leading-dot name is kept.
    const Case cases[] = {
        {"chips/ABC123/", "ABC123"},   {"chips/ABC123/.", "ABC123"}, {"chips/ABC123//./", "ABC123"},
        {"./ABC123", "ABC123"},        {"/abs/X-1_2.5mm", "X-1_2.5mm"},
        {"ABC", "ABC"},                {".", ""},                    {"./", ""},
        {"/", ""},                     {"chips/..", ""},             {"..", ""},
        {"", ""},                      {"chips/\xff\xfe", ""},       {"chips/.hidden", ".hidden"},
    };
    for (const Case& c : cases) EXPECT_EQ(artifact_paths(c.dir).mpn, c.mpn) << "dir: " << c.dir;
}

TEST(ArtifactPaths, EmptyNameStillJoinsTheSuffixes) {
    ArtifactPaths p = artifact_paths(".");
    // An empty mpn is still joined, so the files become dot-names such as "./.kicad_mod" and
    // "./-datasheet.json".
    EXPECT_EQ(p.kicad_mod, "./.kicad_mod");
    EXPECT_EQ(p.glb, "./.glb");
    EXPECT_EQ(p.datasheet_json, "./-datasheet.json");
    EXPECT_EQ(p.info_json, "./info.json");
}

}  // namespace
}  // namespace vexil
