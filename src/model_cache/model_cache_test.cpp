#include "model_cache/model_cache.h"

#include <gtest/gtest.h>

#include "testkit/helpers.h"
#include "util/sha256.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

TEST(Sha256, MatchesTheStandardVectorsWholeAndInPieces) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 pieces;
    pieces.add("ab");
    EXPECT_EQ(pieces.hex(), sha256_hex("ab"));  // reading the digest does not end the feed
    pieces.add("c");
    EXPECT_EQ(pieces.hex(), sha256_hex("abc"));
}

TEST(ModelCache, DefaultFolderFollowsTheXdgRules) {
    const struct {
        const char* xdg;
        const char* home;
        std::optional<fs::path> want;
    } cases[] = {
        {"/x/cache", "/home/u", fs::path("/x/cache/vexil")},
        {"", "/home/u", fs::path("/home/u/.cache/vexil")},
        {nullptr, "/home/u", fs::path("/home/u/.cache/vexil")},
        {"relative/cache", "/home/u", fs::path("/home/u/.cache/vexil")},  // a relative value is ignored
        {nullptr, "relative-home", std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_cache_dir(c.xdg, c.home), c.want) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

// The key changes with the content and the reader the extension picks, and
// with nothing else: not the file's name, folder or the case of its
// extension.
TEST(ModelCache, KeyFollowsContentAndKind) {
    TempDir tmp;
    const auto key = [&](const std::string& name, const std::string& text) {
        write_text(tmp.path() / name, text);
        Result<std::string> k = model_cache_key(tmp.path() / name, 1 << 20);
        EXPECT_TRUE(k) << name;
        return k ? *k : std::string();
    };
    const std::string base = key("a.step", "ISO-10303-21; one");
    EXPECT_EQ(base.size(), 64u);
    EXPECT_EQ(key("sub/b.STEP", "ISO-10303-21; one"), base);
    EXPECT_NE(key("c.step", "ISO-10303-21; one!"), base);
    EXPECT_NE(key("d.stp", "ISO-10303-21; one"), base);
    EXPECT_NE(key("e.wrl", "ISO-10303-21; one"), base);

    write_text(tmp.path() / "big.step", std::string(2000, 'x'));
    EXPECT_FALSE(model_cache_key(tmp.path() / "big.step", 1000));
    EXPECT_FALSE(model_cache_key(tmp.path(), 1000));  // a folder is not a model file
    EXPECT_FALSE(model_cache_key(tmp.path() / "absent.step", 1000));
}

MeshModel triangle() {
    MeshModel m;
    ColouredMesh& mesh = m.meshes.emplace_back();
    mesh.material.name = "mat_0";
    mesh.material.rgba = {0.2f, 0.3f, 0.4f, 1.0f};
    mesh.positions = {0, 0, 0, 0.001f, 0, 0, 0, 0.001f, 0};
    mesh.indices = {0, 1, 2};
    return m;
}

// An entry is the model back as it went in; anything that does not decode
// (a cut-off file, a stranger's bytes, a folder in its place) is a miss, so
// the model is read again and the entry written anew.
TEST(ModelCache, KeepsReadingsAndTakesAnythingElseForAMiss) {
    TempDir tmp;
    const fs::path cache = tmp.path() / "cache";
    const std::string key(64, 'a'), other(64, 'b');
    EXPECT_FALSE(cache_get(cache, key));
    ASSERT_TRUE(cache_put(cache, key, triangle()));
    const std::optional<MeshModel> back = cache_get(cache, key);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->meshes.size(), 1u);
    EXPECT_EQ(back->meshes[0].positions, triangle().meshes[0].positions);
    EXPECT_EQ(back->meshes[0].indices, triangle().meshes[0].indices);
    EXPECT_EQ(back->meshes[0].material.rgba, triangle().meshes[0].material.rgba);
    EXPECT_EQ(cache_entry_path(cache, key), cache / "models" / "aa" / key);

    const std::string whole = testing::read_text(cache_entry_path(cache, key));
    for (size_t cut : {size_t{0}, size_t{5}, whole.size() / 2, whole.size() - 1}) {
        write_text(cache_entry_path(cache, key), whole.substr(0, cut));
        EXPECT_FALSE(cache_get(cache, key)) << "cut at " << cut;
    }
    write_text(cache_entry_path(cache, key), "not an entry at all");
    EXPECT_FALSE(cache_get(cache, key));
    fs::create_directories(cache_entry_path(cache, other));
    EXPECT_FALSE(cache_get(cache, other));

    ASSERT_TRUE(cache_put(cache, key, triangle()));  // a bad entry is replaced
    EXPECT_TRUE(cache_get(cache, key));
}

TEST(ModelCache, AnUnwritableFolderIsAnErrorNamingIt) {
    TempDir tmp;
    write_text(tmp.path() / "file", "x");
    const Status st = cache_put(tmp.path() / "file", std::string(64, 'c'), triangle());
    ASSERT_FALSE(st);
    EXPECT_EQ(top_message(st.error()), "creating " + (tmp.path() / "file" / "models" / "cc").string());
}

}  // namespace
}  // namespace vexil
