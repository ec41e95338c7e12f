/*
 * Tests parse_kicad_mod_pads on tables of pad texts, each compared field by field through
 * expect_pads. The later tests cover quoted strings, custom-pad primitives, long hostile input,
 * Unicode and invalid UTF-8 bytes, saved fuzz seeds, and the error chains and a real file of
 * load_kicad_mod. Every table row parses its own text from scratch, so the cases do not depend on
 * each other.
 */
#include "load/kicad_mod.h"

#include <cmath>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "testkit/helpers.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

// What one pad should come out as; NaN in `drill` means "no drill".
struct Want {
    const char* id;
    PadKind kind;
    double x, y, rot, w, h;
    // The tables write none for a pad without a drill. The optional is compared whole, so a drill
    // of 0 and no drill are different.
    std::optional<double> drill;
};

struct PadCase {
    const char* name;
    const char* text;
    std::vector<Want> pads;
};

void expect_pads(const std::vector<FpPad>& got, const std::vector<Want>& want, const char* name) {
    // This ASSERT returns from the helper only. A count mismatch therefore never indexes past the
    // shorter vector, and the caller goes on to the next case.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << name << " pad " << i);
        const FpPad& g = got[i];
        const Want& w = want[i];
        EXPECT_EQ(g.id, w.id);
        EXPECT_EQ(g.kind, w.kind);
        // Doubles compare exactly, so each expected value must be the very double the parser
        // yields; for example, "+1e-1" must give the literal 0.1.
        EXPECT_EQ(g.x_mm, w.x);
        EXPECT_EQ(g.y_mm, w.y);
        EXPECT_EQ(g.rot_deg, w.rot);
        EXPECT_EQ(g.w_mm, w.w);
        EXPECT_EQ(g.h_mm, w.h);
        EXPECT_EQ(g.drill_mm, w.drill);
    }
}

constexpr PadKind S = PadKind::Smd, T = PadKind::ThruHole, N = PadKind::NpThruHole;
constexpr std::nullopt_t none = std::nullopt;

// Many rows trace early returns that leave fields at zero. "(at 1.0)" gives one token, fewer than
// the two read_position needs, so x, y and rotation stay 0. "1mm" fails parse_decimal, so nothing
// from that clause is kept. "(drill 0.9mm)" stores the failed parse itself, so the drill is none.
// "(drill 0.9 (offset 0.1 0))" ends its body at the offset's ")", and the first token is still
// 0.9.
TEST(KicadMod, PadTable) {
    // Skips: "(pad " needs an ASCII space, so "(pads", a tab or a newline after pad never match.
    // The kind is compared with case, so "SMD" and the glued "smd)" are skipped. Any layer
    // containing ".Cu" counts as copper. An unclosed layers clause counts as no clause, so its pad
    // passes. A bare "(pad " at the end of the text stops the scan.
    const PadCase cases[] = {
        {"kicad6 quoted smd",
         R"((pad "1" smd roundrect (at -0.95 0 90) (size 0.9 0.6) (layers "F.Cu" "F.Paste" "F.Mask") (roundrect_rratio 0.25)))",
         {{"1", S, -0.95, 0, 90, 0.9, 0.6, none}}},
        {"old style bare thru hole",
         "(pad 3 thru_hole circle (at 2.54 0) (size 1.7 1.7) (drill 1) (layers *.Cu *.Mask))",
         {{"3", T, 2.54, 0, 0, 1.7, 1.7, 1.0}}},
        {"unnamed mounting hole",
         R"((pad "" np_thru_hole circle (at 0 0) (size 3 3) (drill 3) (layers *.Cu *.Mask)))",
         {{"", N, 0, 0, 0, 3, 3, 3.0}}},
        {"oval drill keeps the smaller axis",
         "(pad 1 thru_hole oval (at 0 0) (size 2 3) (drill oval 1.2 0.8) (layers *.Cu))",
         {{"1", T, 0, 0, 0, 2, 3, 0.8}}},
        {"oval drill with one axis has no drill",
         "(pad 1 thru_hole oval (at 0 0) (size 2 3) (drill oval 1.2) (layers *.Cu))",
         {{"1", T, 0, 0, 0, 2, 3, none}}},
        {"oval drill NaN axis loses",
         "(pad 1 thru_hole oval (drill oval nan 0.7) (layers *.Cu))",
         {{"1", T, 0, 0, 0, 0, 0, 0.7}}},
        {"drill with nested offset reads the diameter",
         "(pad 1 thru_hole rect (at 1 1) (size 2 2) (drill 0.9 (offset 0.1 0)) (layers *.Cu))",
         {{"1", T, 1, 1, 0, 2, 2, 0.9}}},
        {"unparsable drill is absent",
         "(pad 1 thru_hole rect (drill 0.9mm) (layers *.Cu))",
         {{"1", T, 0, 0, 0, 0, 0, none}}},
        {"paste and mask only is skipped, no layers passes",
         "(pad 1 smd rect (at 1 0) (size 1 1) (layers F.Paste F.Mask))\n"
         "(pad 2 smd rect (at 2 0) (size 1 1))",
         {{"2", S, 2, 0, 0, 1, 1, none}}},
        {"named copper layers count",
         R"((pad A smd rect (layers "B.Cu")) (pad B smd rect (layers In1.Cu)))",
         {{"A", S, 0, 0, 0, 0, 0, none}, {"B", S, 0, 0, 0, 0, 0, none}}},
        {"unclosed layers clause passes",
         "(pad 1 smd rect (at 1 2) (layers F.Paste",
         {{"1", S, 1, 2, 0, 0, 0, none}}},
        {"connect type and glued type token are skipped",
         "(pad 1 connect rect (layers *.Cu)) (pad 2 smd) (pad 3 SMD rect (layers *.Cu))",
         {}},
        {"type token alone with no shape still parses",
         "(pad 7 smd\n)",
         {{"7", S, 0, 0, 0, 0, 0, none}}},
        {"single at number zeroes position and rotation",
         "(pad 1 smd rect (at 1.0) (size 1 2) (layers F.Cu))",
         {{"1", S, 0, 0, 0, 1, 2, none}}},
        {"at followed by a word keeps x and y",
         "(pad 1 smd rect (at 1 2 unlocked) (size 1 2) (layers F.Cu))",
         {{"1", S, 1, 2, 0, 1, 2, none}}},
        {"unit suffix zeroes the whole at clause",
         "(pad 1 smd rect (at 1mm 2) (size 1 2.0mm) (layers F.Cu))",
         {{"1", S, 0, 0, 0, 0, 0, none}}},
        {"leading plus and exponent parse",
         "(pad 1 smd rect (at +1e-1 -2E1 -45) (size .5 1.) (layers F.Cu))",
         {{"1", S, 0.1, -20, -45, 0.5, 1, none}}},
        {"first clause of each kind wins",
         "(pad 1 smd rect (at 1 1) (at 2 2) (size 3 3) (size 4 4) (layers F.Cu))",
         {{"1", S, 1, 1, 0, 3, 3, none}}},
        {"pads keep file order and duplicate ids",
         "(pad 2 smd rect (at 2 0) (layers F.Cu)) (pad 1 smd rect (at 1 0) (layers F.Cu))"
         " (pad 2 smd rect (at 3 0) (layers F.Cu))",
         {{"2", S, 2, 0, 0, 0, 0, none}, {"1", S, 1, 0, 0, 0, 0, none}, {"2", S, 3, 0, 0, 0, 0, none}}},
        {"pads word, tab and newline after pad do not match",
         "(pads (pad\t1 smd rect (layers F.Cu)) (pad\n2 smd rect (layers F.Cu)))",
         {}},
        {"parenthesis inside quotes is text",
         R"((pad "(" smd rect (layers F.Cu)) (pad 2 smd rect (layers F.Cu)))",
         {{"(", S, 0, 0, 0, 0, 0, none}, {"2", S, 0, 0, 0, 0, 0, none}}},
        {"nested pad inside a pad expression is not searched",
         "(pad 1 smd rect (layers F.Cu) (pad 2 smd rect (layers F.Cu)))",
         {{"1", S, 0, 0, 0, 0, 0, none}}},
        {"pad cut off by end of file is processed",
         "(footprint X (pad 9 thru_hole circle (at 5 6) (size 1 1) (drill 0.5",
         {{"9", T, 5, 6, 0, 1, 1, none}}},
        {"unicode white space separates tokens",
         "(pad\xC2\xA0" "1 smd rect (at\xE3\x80\x80" "3\xE2\x80\xA8" "4) (layers F.Cu))"
         "(pad \xE2\x80\x83" "2\xC2\x85smd rect (layers F.Cu))",
         {{"2", S, 0, 0, 0, 0, 0, none}}},
        {"a quote inside a bare token starts a string",
         R"((pad ""A"B"" smd rect (layers F.Cu)))",
         {}},
        {"too short to hold a pad", "(pad ", {}},
        {"empty", "", {}},
    };
    // The head of `(pad ""A"B""` splits into an empty string, the bare A and the string B. A lands
    // where the kind is read, so that pad is skipped.
    for (const PadCase& c : cases) expect_pads(parse_kicad_mod_pads(c.text), c.pads, c.name);
}

// Quoted strings are read as strings wherever they appear: what they hold is
// text, never structure, so a pad named with a space or a parenthesis is kept
// like any other and a clause name inside a string is not a clause.
TEST(KicadMod, QuotedStringTable) {
    // A backslash in a string takes the next character along, so in "a\\" the second backslash is
    // escaped and the quote after it closes the string. string_text keeps other escapes as
    // written, giving a\nb\( with both backslashes. A quoted "x)F.Cu" still contains ".Cu". In the
    // unclosed-string case, string_end runs to the end of the text, so that pad's head is a single
    // token and the pad is skipped; no "(pad " is left to find after it.
    const PadCase cases[] = {
        {"space inside the number",
         R"k((pad "9 X" smd rect (at 1 2) (size 1 1) (layers "F.Cu")))k",
         {{"9 X", S, 1, 2, 0, 1, 1, none}}},
        {"closing parenthesis inside the number does not end the pad",
         R"k((pad "9)" smd rect (at 1 2) (size 1 1) (layers "F.Cu")) (pad 10 smd rect (at 3 4) (layers F.Cu)))k",
         {{"9)", S, 1, 2, 0, 1, 1, none}, {"10", S, 3, 4, 0, 0, 0, none}}},
        {"escaped quote",
         R"k((pad "a\"b" smd rect (at 3 4) (layers F.Cu)))k",
         {{"a\"b", S, 3, 4, 0, 0, 0, none}}},
        {"escaped backslash before the closing quote",
         R"k((pad "a\\" smd rect (at 3 4) (layers F.Cu)))k",
         {{"a\\", S, 3, 4, 0, 0, 0, none}}},
        {"escaped quote then a parenthesis and a space",
         R"k((pad "\") (" thru_hole circle (at 1 1) (size 2 2) (drill 1) (layers "*.Cu")))k",
         {{"\") (", T, 1, 1, 0, 2, 2, 1.0}}},
        {"other backslashes are kept as written",
         R"k((pad "a\nb\(" smd rect (layers F.Cu)))k",
         {{"a\\nb\\(", S, 0, 0, 0, 0, 0, none}}},
        {"clause names inside strings are not clauses",
         R"k((pad "(at 5 5) (size 9 9)" smd rect (at 1 2) (size 3 4) (layers F.Cu)))k",
         {{"(at 5 5) (size 9 9)", S, 1, 2, 0, 3, 4, none}}},
        {"a pad expression inside a string is not a pad",
         R"k((footprint "X" (property "Note" "(pad 1 smd rect (layers F.Cu))") (pad 2 smd rect (layers F.Cu))))k",
         {{"2", S, 0, 0, 0, 0, 0, none}}},
        {"layer names holding a parenthesis",
         R"k((pad 1 smd rect (layers "F.Paste" "x)y" "F.Cu") (at 1 1)) (pad 2 smd rect (layers "x)F.Cu" "F.Mask")))k",
         {{"1", S, 1, 1, 0, 0, 0, none}, {"2", S, 0, 0, 0, 0, 0, none}}},
        {"layer named like copper inside quotes on paste only",
         R"k((pad 1 smd rect (layers "F.Paste" "F.Mask")) (pad 2 smd rect (layers "F.Cu")))k",
         {{"2", S, 0, 0, 0, 0, 0, none}}},
        {"quoted numbers in clauses",
         R"k((pad 1 thru_hole oval (at "1.5" "-2") (size "2" 3) (drill "oval" 1.2 "0.8") (layers F.Cu)))k",
         {{"1", T, 1.5, -2, 0, 2, 3, 0.8}}},
        {"a quote ends a bare token",
         R"k((pad 7"smd" rect (layers F.Cu)))k",
         {{"7", S, 0, 0, 0, 0, 0, none}}},
        {"unicode white space inside a string is text",
         "(pad \"A\xC2\xA0" "B\" smd rect (layers F.Cu))",
         {{"A\xC2\xA0" "B", S, 0, 0, 0, 0, 0, none}}},
        {"an unclosed string runs to the end and takes the pad with it",
         R"k((pad 1 smd rect (layers F.Cu)) (pad "9 smd rect (layers F.Cu)) (pad 3 smd rect (layers F.Cu)))k",
         {{"1", S, 0, 0, 0, 0, 0, none}}},
        {"an escaped backslash then a real closing quote",
         R"k((pad "\\" smd rect (at 2 0) (layers F.Cu)) (pad 2 smd rect (at 4 0) (layers F.Cu)))k",
         {{"\\", S, 2, 0, 0, 0, 0, none}, {"2", S, 4, 0, 0, 0, 0, none}}},
    };
    for (const PadCase& c : cases) expect_pads(parse_kicad_mod_pads(c.text), c.pads, c.name);
}

// A custom pad's primitives are read past their strings too: a point named
// inside a string neither grows the copper nor ends the primitive early.
TEST(KicadMod, CustomPadPrimitivesSkipStrings) {
    // The 1 by 1 anchor starts the extent at ±0.5. The line's start body ends at the ")" after its
    // strings, and its tokens "(xy 9 9)" and ")" are not numbers. The "(xy " inside the string is
    // never found, so only the end point 3, 4 grows the extent. The polygon's quoted "-2" still
    // parses, giving x0 = -2. With width 0, nothing grows by half a width.
    const auto pads = parse_kicad_mod_pads(
        R"k((pad 1 smd custom (at 0 0) (size 1 1) (layers F.Cu) (primitives)k"
        R"k( (gr_line (start "(xy 9 9)" ")") (end 3 4) (width 0)) (gr_poly (pts (xy "-2" 0)) (width 0)))))k");
    ASSERT_EQ(pads.size(), 1u);
    ASSERT_TRUE(pads[0].shape_extent);
    EXPECT_EQ(*pads[0].shape_extent, (std::array<double, 4>{-2, -0.5, 3, 4}));
}

// Deep nesting, long strings and unclosed quotes cost one pass: a few
// megabytes of hostile text end at once with the pads that are whole.
TEST(KicadMod, HostileStringsStayLinear) {
    // Each copy is a pad named ")" whose layers end in a string holding an escaped quote. After
    // the last pad come a megabyte of "(" and then a string of backslashes that never closes; no
    // "(pad " follows, so the search stops there.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += R"k((pad ")" smd rect (at 1 1) (layers "F.Cu" "\"")))k";
    text += std::string(1 << 20, '(') + "\"" + std::string(1 << 20, '\\');
    const std::vector<FpPad> pads = parse_kicad_mod_pads(text);
    // The count and the last id show that the quoted ")" never ended a pad and that the tail added
    // no pad.
    ASSERT_EQ(pads.size(), 20000u);
    EXPECT_EQ(pads.back().id, ")");
}

TEST(KicadMod, UnicodeWhiteSpaceInsideAtClause) {
    // U+3000 between x and y, U+2028 before the rotation: still three numbers.
    auto pads = parse_kicad_mod_pads("(pad 1 smd rect (at 3\xE3\x80\x80" "4\xE2\x80\xA8" "5) (layers F.Cu))");
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_EQ(pads[0].x_mm, 3);
    EXPECT_EQ(pads[0].y_mm, 4);
    EXPECT_EQ(pads[0].rot_deg, 5);
}

TEST(KicadMod, InvalidUtf8BytesAreTokenBytes) {
    // The scan works on raw bytes too (the fuzzer feeds it anything).
    auto pads = parse_kicad_mod_pads("(pad \xff\xC2 smd rect (layers F.Cu))");
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_EQ(pads[0].id, "\xff\xC2");
}

// The fuzzer's footprint seeds, and whatever findings are saved beside
// them, read without trouble; the seeds on strings give the pads they hold.
TEST(KicadMod, FuzzSeedsRead) {
    const fs::path dir = fs::path(VEXIL_SOURCE_DIR) / "fuzz" / "seeds" / "kicad_mod_fuzz";
    const std::map<std::string, std::vector<std::string>> want = {
        {"quoted_names.kicad_mod", {"9 X", "9)", "(at 5 5)"}},
        {"escaped_quotes.kicad_mod", {"a\"b", "\\", "\") (", "a\\nb\\(", "7"}},
        {"unclosed_string.kicad_mod", {"1", "2"}},
    };
    size_t seen = 0;
    // Every file in the directory is parsed, including those with no expected ids, so a saved
    // finding that crashes the scan shows up here. Only the three named seeds are compared.
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string text = vexil::testing::read_text(entry.path());
        const std::vector<FpPad> pads = parse_kicad_mod_pads(text);
        auto it = want.find(entry.path().filename().string());
        if (it == want.end()) continue;
        ++seen;
        std::vector<std::string> ids;
        for (const FpPad& p : pads) ids.push_back(p.id);
        EXPECT_EQ(ids, it->second) << entry.path();
    }
    // This check confirms that all three named seeds were present; a missing seed would otherwise
    // pass silently.
    EXPECT_EQ(seen, want.size());
}

TEST(KicadMod, PadKindText) {
    EXPECT_STREQ(pad_kind_text(PadKind::Smd), "smd");
    EXPECT_STREQ(pad_kind_text(PadKind::ThruHole), "thru_hole");
    EXPECT_STREQ(pad_kind_text(PadKind::NpThruHole), "np_thru_hole");
}

TEST(KicadMod, LoadErrors) {
    vexil::testing::TempDir tmp;
    fs::path missing = tmp.path() / "missing.kicad_mod";
    // A missing file gives two messages: the "reading" context, with the OS cause under it.
    auto r = load_kicad_mod(missing);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().chain.size(), 2u);
    EXPECT_EQ(r.error().chain[0], "reading " + missing.string());
    EXPECT_NE(r.error().chain[1].find("No such file or directory"), std::string::npos);

    fs::path dir = tmp.path() / "dir.kicad_mod";
    fs::create_directory(dir);
    // A directory cannot be read as a file, so the chain again holds the context and a cause.
    r = load_kicad_mod(dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain[0], "reading " + dir.string());
    EXPECT_EQ(r.error().chain.size(), 2u);

    fs::path latin1 = tmp.path() / "latin1.kicad_mod";
    // The lone 0xE9 at the end is not valid UTF-8, so the file is refused before any scan, even
    // though it holds a good pad.
    vexil::testing::write_text(latin1, "(pad 1 smd rect (layers F.Cu)) \xE9");
    r = load_kicad_mod(latin1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain[0], "reading " + latin1.string());
    EXPECT_EQ(r.error().chain.size(), 2u);

    fs::path nopads = tmp.path() / "nopads.kicad_mod";
    // The only pad is on paste alone, so the scan yields nothing. The load then fails with its own
    // single message and no cause.
    vexil::testing::write_text(nopads, "(footprint X (pad 1 smd rect (layers F.Paste)))");
    r = load_kicad_mod(nopads);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain, std::vector<std::string>{"no pads parsed from " + nopads.string()});
}

TEST(KicadMod, LoadsAFile) {
    vexil::testing::TempDir tmp;
    fs::path p = tmp.path() / "X.kicad_mod";
    // Only the two "(pad " expressions match; the footprint, fp_text and model expressions, with
    // their own at clauses, are never read as pads.
    vexil::testing::write_text(p,
                               "(footprint \"X\" (layer \"F.Cu\")\n"
                               "  (fp_text reference \"REF**\" (at 0 -1.5) (layer \"F.SilkS\"))\n"
                               "  (pad \"1\" smd rect (at -1 0) (size 1 1) (layers \"F.Cu\"))\n"
                               "  (pad \"2\" smd rect (at 1 0) (size 1 1) (layers \"F.Cu\"))\n"
                               "  (model \"${KICAD6_3DMODEL_DIR}/X.wrl\" (at (xyz 0 0 0)))\n)\n");
    auto r = load_kicad_mod(p);
    ASSERT_TRUE(r) << r.error().chain[0];
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].x_mm, -1);
    EXPECT_EQ((*r)[1].x_mm, 1);
}

// Every footprint of the real-chip corpus yields pads, with finite sizes.
TEST(KicadMod, CorpusFootprintsLoad) {
    auto corpus = vexil::testing::corpus_dir();
    // Without a corpus, the test is skipped rather than failed.
    if (!corpus) GTEST_SKIP() << "no corpus";
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(*corpus)) {
        if (!entry.is_directory()) continue;
        // Each subdirectory D should hold D/D.kicad_mod; directories without one are passed over.
        fs::path p = entry.path() / (entry.path().filename().string() + ".kicad_mod");
        if (!fs::exists(p)) continue;
        ++files;
        auto r = load_kicad_mod(p);
        ASSERT_TRUE(r) << p;
        for (const FpPad& pad : *r) {
            EXPECT_TRUE(std::isfinite(pad.w_mm) && pad.w_mm >= 0) << p << " pad " << pad.id;
            EXPECT_TRUE(std::isfinite(pad.x_mm)) << p << " pad " << pad.id;
        }
    }
    // At least one footprint must be found, so an empty or misplaced corpus cannot pass unnoticed.
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace vexil
