/*
 * Tests the board reader. parse_board turns .kicad_pcb text into parts, and each part carries its
 * reference, name, side, angle, pad count and own_text, which is the footprint brought back into
 * its library frame. read_board wraps parse_board for files on disk. The checks reparse own_text
 * with parse_kicad_mod_pads and compare pads by index with the library's, so they rely on both
 * parsers keeping pad order. A bad footprint fills that part's trouble and leaves its own_text
 * empty, and a file that breaks off fills the board's trouble, while parse_board itself still
 * succeeds.
 */
#include "kicad_board/board.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "load/kicad_mod.h"
#include "testkit/helpers.h"
#include "testkit/synth_board.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

// One pad reduced to the fields the comparisons need: id, position and size in millimetres,
// rotation in degrees, and whether it is on front copper.
struct PadRow {
    std::string id;
    double x, y, rot, w, h;
    bool front;
};

// Reads pads through parse_kicad_mod_pads, so the expected rows check own_text as the footprint
// parser will later read it, in file order.
std::vector<PadRow> rows_of(const std::string& own_text) {
    std::vector<PadRow> out;
    for (const FpPad& p : parse_kicad_mod_pads(own_text))
        out.push_back({p.id, p.x_mm, p.y_mm, p.rot_deg, p.w_mm, p.h_mm, p.front_copper});
    return out;
}

// A size mismatch stops before any indexing and prints the whole own_text, so a lost or extra pad
// shows at once; pads then compare field by field within 1e-9.
void expect_pads(const std::string& own_text, const std::vector<PadRow>& want, const std::string& what) {
    const std::vector<PadRow> got = rows_of(own_text);
    ASSERT_EQ(got.size(), want.size()) << what << "\n" << own_text;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(what + " pad " + want[i].id);
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_NEAR(got[i].x, want[i].x, 1e-9);
        EXPECT_NEAR(got[i].y, want[i].y, 1e-9);
        // Wraps the angle into [0, 360) before comparing, so a reading of -90 counts as 270 and
        // 360 counts as 0; expected rotations must be given in that range.
        EXPECT_NEAR(std::fmod(got[i].rot + 360.0, 360.0), want[i].rot, 1e-9);
        EXPECT_NEAR(got[i].w, want[i].w, 1e-9);
        EXPECT_NEAR(got[i].h, want[i].h, 1e-9);
        EXPECT_EQ(got[i].front, want[i].front);
    }
}

// Footprints as KiCad 6 wrote them into its own demonstration boards (pads
// trimmed to a few), beside the library footprint's pads they came from.
TEST(BoardReader, RealPlacementsComeBackToTheLibraryFootprint) {
    // Five placements of three library footprints. The SOIC sits once on each side, unturned; the
    // LQFP is on the back at -135; the 1206 is on the front at -90 and on the back at 90. Pads
    // also carry the nets, tstamps and locked flags a board adds.
    const std::string board = R"((kicad_pcb (version 20211014) (generator pcbnew)
  (footprint "Package_SO:SOIC-20W_7.5x12.8mm_P1.27mm" (layer "F.Cu")
    (at 197.739 138.811)
    (fp_text reference "U6" (at 0 -7.5) (layer "F.SilkS"))
    (pad "1" smd rect locked (at -4.7 -5.715) (size 1.95 0.6) (layers "F.Cu" "F.Paste" "F.Mask")
      (net 3 "VCC") (pintype "passive") (tstamp 71957ef1-66e2-40cf-abf4-784d22bd5d5d))
    (pad "11" smd rect locked (at 4.7 5.715) (size 1.95 0.6) (layers "F.Cu" "F.Paste" "F.Mask"))
  )
  (footprint "Package_SO:SOIC-20W_7.5x12.8mm_P1.27mm" (layer "B.Cu")
    (at 168.783 106.553)
    (fp_text reference "U7" (at 0 7.5) (layer "B.SilkS"))
    (pad "1" smd rect locked (at -4.7 5.715) (size 1.95 0.6) (layers "B.Cu" "B.Paste" "B.Mask") (net 9 "GND"))
    (pad "11" smd rect locked (at 4.7 -5.715) (size 1.95 0.6) (layers "B.Cu" "B.Paste" "B.Mask"))
  )
  (footprint "Package_QFP:LQFP-48_7x7mm_P0.5mm" (layer "B.Cu")
    (at 150.75 98.75 -135)
    (property "Reference" "U1")
    (pad "1" smd roundrect locked (at -4.1625 2.75 225) (size 1.475 0.3) (layers "B.Cu" "B.Paste" "B.Mask") (roundrect_rratio 0.25))
    (pad "13" smd roundrect locked (at -2.75 -4.1625 225) (size 0.3 1.475) (layers "B.Cu" "B.Paste" "B.Mask") (roundrect_rratio 0.25))
  )
  (footprint "Resistor_SMD:R_1206_3216Metric_Pad1.24x1.80mm_HandSolder" (layer "F.Cu")
    (at 358.14 73.787 -90)
    (fp_text reference "C3" (at 3.683 0.127) (layer "F.SilkS"))
    (pad "1" smd rect locked (at -1.5925 0 270) (size 1.245 1.8) (layers "F.Cu" "F.Paste" "F.Mask"))
  )
  (footprint "Resistor_SMD:R_1206_3216Metric_Pad1.24x1.80mm_HandSolder" (layer "B.Cu")
    (at 345.567 67.437 90)
    (fp_text reference "C4" (at 3.683 0.127) (layer "B.SilkS"))
    (pad "1" smd rect locked (at -1.5925 0 90) (size 1.245 1.8) (layers "B.Cu" "B.Paste" "B.Mask"))
  )
))";
    const Result<Board> b = parse_board(board);
    ASSERT_TRUE(b) << b.error().chain[0];
    // Parts are listed in the order their footprints appear in the file.
    ASSERT_EQ(b->parts.size(), 5u);
    EXPECT_EQ(b->parts[0].reference, "U6");
    EXPECT_EQ(b->parts[2].reference, "U1");  // KiCad 8 writes it as a property
    // The name is the footprint id after the library nickname and its colon.
    EXPECT_EQ(b->parts[2].name, "LQFP-48_7x7mm_P0.5mm");
    EXPECT_TRUE(b->parts[2].back);
    EXPECT_DOUBLE_EQ(b->parts[2].angle_deg, -135);

    // Both SOICs expect the same rows. The back one's pad 1 at (-4.7, 5.715) must come back at
    // (-4.7, -5.715), with the mirror undone and on front copper, because own_text is the
    // library's front-side frame.
    const std::vector<PadRow> soic = {{"1", -4.7, -5.715, 0, 1.95, 0.6, true}, {"11", 4.7, 5.715, 0, 1.95, 0.6, true}};
    expect_pads(b->parts[0].own_text, soic, "U6 (front)");
    expect_pads(b->parts[1].own_text, soic, "U7 (back)");
    // The same library footprint, wherever it sits, is one text: one lint.
    EXPECT_EQ(b->parts[0].own_text, b->parts[1].own_text);
    // The two SOICs sit on different nets, VCC and GND, so the equality above holds only because
    // own_text carries no net clauses.
    EXPECT_EQ(b->parts[0].own_text.find("net"), std::string::npos);
    // The back-side mirror is undone here too: pad 1 at (-4.1625, 2.75) returns as (-4.1625,
    // -2.75), and its 225 against the footprint's -135 leaves no turn of its own.
    expect_pads(b->parts[2].own_text,
                {{"1", -4.1625, -2.75, 0, 1.475, 0.3, true}, {"13", -2.75, 4.1625, 0, 0.3, 1.475, true}},
                "U1 (back, -135)");
    // C3 (front, -90) and C4 (back, 90) reduce to the same text, so checking C3's pads covers
    // both.
    EXPECT_EQ(b->parts[3].own_text, b->parts[4].own_text);
    expect_pads(b->parts[3].own_text, {{"1", -1.5925, 0, 0, 1.245, 1.8, true}}, "C3 (front, -90)");
}

// A footprint with turned, drilled, offset and custom pads, placed at
// several angles on both sides: its own frame comes back each time.
TEST(BoardReader, EveryPlacementUndoesToOneText) {
    // One footprint with a turned pad, a pad with an offset drill, a custom pad with primitives,
    // and a model clause that must come through unchanged.
    const std::string library = R"((footprint "Odd" (layer "F.Cu")
  (attr smd)
  (pad "1" smd rect (at -2 -1.5) (size 1 0.5) (layers "F.Cu" "F.Paste" "F.Mask"))
  (pad "2" smd roundrect (at 2 -1.5 30) (size 1 0.5) (layers "F.Cu" "F.Mask") (roundrect_rratio 0.25))
  (pad "3" thru_hole circle (at 0 2.5) (size 1.6 1.6) (drill 0.8 (offset 0 0.1)) (layers *.Cu *.Mask))
  (pad "4" smd custom (at 1 1 90) (size 0.5 0.5) (layers "F.Cu")
    (options (clearance outline) (anchor rect))
    (primitives (gr_poly (pts (xy 0 0) (xy 1.5 0) (xy 1.5 0.8)) (width 0.1) (fill yes))))
  (model "${KICAD6_3DMODEL_DIR}/Odd.3dshapes/Odd.wrl" (offset (xyz 0 0 0)) (scale (xyz 1 1 1)) (rotate (xyz 0 0 0)))
))";
    // Twelve placements: both sides times six angles, all at (50, 40). The angles include -90
    // beside 270 and a non-right 33.3. References run U1 to U12 because size() grows as each
    // placement is pushed.
    std::vector<BoardPlacement> placements;
    for (bool back : {false, true})
        for (double angle : {0.0, 90.0, 180.0, 270.0, -90.0, 33.3})
            placements.push_back({library, "Lib:Odd", fmt::format("U{}", placements.size() + 1), 50, 40, angle, back});
    // board_text writes the placements out as board text, and the reader must invert each one.
    const Result<Board> b = parse_board(board_text(placements));
    ASSERT_TRUE(b);
    ASSERT_EQ(b->parts.size(), placements.size());
    const std::vector<FpPad> want = parse_kicad_mod_pads(library);
    for (const BoardPart& p : b->parts) {
        SCOPED_TRACE(fmt::format("{} at {} on the {}", p.reference, p.angle_deg, p.back ? "back" : "front"));
        EXPECT_TRUE(p.trouble.empty()) << p.trouble;
        // Every placement must give byte-identical text, not merely equal pads, so one footprint's
        // lint serves all of its placements.
        EXPECT_EQ(p.own_text, b->parts[0].own_text);
        const std::vector<FpPad> got = parse_kicad_mod_pads(p.own_text);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(got[i].x_mm, want[i].x_mm, 1e-9);
            EXPECT_NEAR(got[i].y_mm, want[i].y_mm, 1e-9);
            // Rotation is compared without wrapping, so the turned pad 2 must come back at exactly
            // 30, not at 390 or -330.
            EXPECT_NEAR(got[i].rot_deg, want[i].rot_deg, 1e-9);
            EXPECT_EQ(got[i].front_copper, want[i].front_copper);
            EXPECT_EQ(got[i].shape_extent, want[i].shape_extent);
        }
    }
    // The clause is the library's, unchanged by the placement.
    EXPECT_NE(b->parts.back().own_text.find("(model \"${KICAD6_3DMODEL_DIR}/Odd.3dshapes/Odd.wrl\""),
              std::string::npos);
}

// Builds one footprint, U9, with `pads` square pads, where pad i+1 sits at x = i mm.
std::string many_pads_board(size_t pads) {
    std::string fp = "  (footprint \"Big:Big\" (layer \"F.Cu\") (at 0 0) (fp_text reference \"U9\")\n";
    for (size_t i = 0; i < pads; ++i)
        fp += fmt::format("    (pad \"{}\" smd rect (at {} 0) (size 0.5 0.5) (layers \"F.Cu\"))\n", i + 1, i);
    return fp + "  )\n";
}

// A one-pad footprint at (1, 2). For "R1" it is 124 bytes, so after the 11 bytes of "(kicad_pcb\n"
// and two spaces, the next opening parenthesis falls at byte 137 counting from 0, the offset the
// troubles below name.
std::string small_fp(const std::string& ref) {
    return "  (footprint \"R:R\" (layer \"F.Cu\") (at 1 2) (fp_text reference \"" + ref +
           "\") (pad \"1\" smd rect (at 0 0) (size 1 1) (layers \"F.Cu\")))\n";
}

// Hostile boards: each names what is wrong, and the footprints around the
// bad one are still read.
TEST(BoardReader, HostileTextCostsOnlyItsFootprint) {
    // 5000 nested parentheses inside one footprint, far past the depth of 64 named in the expected
    // trouble.
    const std::string deep = "  (footprint \"D:D\" (layer \"F.Cu\") " + std::string(5000, '(') + std::string(5000, ')') + ")\n";
    // 200000 levels outside any footprint. Both parts must still read without trouble, so depth
    // outside footprints does not count against them.
    const std::string deep_outside = "  (zone " + std::string(200000, '(') + std::string(200000, ')') + ")\n";
    struct Case {
        std::string name, text;
        std::vector<std::string> refs;      // every part read, in order
        std::vector<std::string> troubles;  // each part's trouble ("" for none)
        std::string board_trouble;
    };
    // In the first case the deep footprint is still listed, with an empty reference because its
    // text was not read.
    const std::vector<Case> cases = {
        {"nesting too deep in a footprint",
         "(kicad_pcb\n" + small_fp("R1") + deep + small_fp("R2") + ")",
         {"R1", "", "R2"},
         {"", "the footprint at byte 137 nests expressions deeper than 64", ""},
         ""},
        {"nesting deep outside the footprints", "(kicad_pcb\n" + small_fp("R1") + deep_outside + small_fp("R2") + ")",
         {"R1", "R2"}, {"", ""}, ""},
        {"a reference that is not UTF-8", "(kicad_pcb\n" + small_fp("R\xff\xfe") + ")", {"R\xff\xfe"}, {""}, ""},
        {"a position that is not a number",
         "(kicad_pcb\n  (footprint \"R:R\" (layer \"F.Cu\") (at 1 nan) (fp_text reference \"R1\"))\n" + small_fp("R2") + ")",
         {"R1", "R2"}, {"the footprint's position is not a number", ""}, ""},
        {"a pad position that is not a number",
         "(kicad_pcb\n  (footprint \"R:R\" (layer \"F.Cu\") (fp_text reference \"R1\") (pad \"7\" smd rect (at 1e999 0)))\n" +
             small_fp("R2") + ")",
         {"R1", "R2"}, {"pad 7: position (at 1e999 0) is not a number", ""}, ""},
        {"a board never closed", "(kicad_pcb\n" + small_fp("R1") + "  (footprint \"R:R\" (layer \"F.Cu\"",
         {"R1"}, {""}, "an expression opened at byte 137 is never closed (the file ends first)"},
        {"a string never closed", "(kicad_pcb\n" + small_fp("R1") + "  (gr_text \"abc", {"R1"}, {""},
         "an expression opened at byte 137 is never closed (the file ends first)"},
        {"100,000 pads", "(kicad_pcb\n" + many_pads_board(100000) + small_fp("R2") + ")", {"U9", "R2"}, {"", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const Result<Board> b = parse_board(c.text);
        // parse_board must succeed on every hostile text and report problems through the trouble
        // fields; a returned error stops this case here.
        ASSERT_TRUE(b) << b.error().chain[0];
        ASSERT_EQ(b->parts.size(), c.refs.size());
        for (size_t i = 0; i < c.refs.size(); ++i) {
            EXPECT_EQ(b->parts[i].reference, c.refs[i]);
            EXPECT_EQ(b->parts[i].trouble, c.troubles[i]);
            // A part has own_text exactly when it has no trouble.
            EXPECT_EQ(b->parts[i].own_text.empty(), !c.troubles[i].empty());
        }
        // A file that ends early keeps the parts read before the break, and the unfinished
        // footprint is not listed.
        EXPECT_EQ(b->trouble, c.board_trouble);
        (void)start;
    }
    // The 100000-pad footprint alone, to check that the pad count is right and that own_text keeps
    // every pad rather than a prefix.
    const Result<Board> big = parse_board("(kicad_pcb\n" + many_pads_board(100000) + ")");
    EXPECT_EQ(big->parts[0].pads, 100000u);
    EXPECT_EQ(parse_kicad_mod_pads(big->parts[0].own_text).size(), 100000u);
}

TEST(BoardReader, FilesThatAreNotBoards) {
    testing::TempDir tmp;
    const fs::path dir = tmp.path();
    const fs::path fifo = dir / "fifo.kicad_pcb";
    // A FIFO: opening one for reading waits until a writer appears, so the reader has to refuse it
    // by file type before reading.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = dir / "huge.kicad_pcb";
    {
        std::ofstream f(huge);
        f << "(kicad_pcb ";
    }
    // 2 << 30 is 2147483648 bytes. The case below expects it refused as too large, so the size
    // check must decide before any read of the content.
    fs::resize_file(huge, uint64_t{2} << 30);  // sparse: 2 GiB without the disk
    const fs::path schematic = dir / "sheet.kicad_sch";
    {
        std::ofstream f(schematic);
        // A schematic is well-formed S-expression text, but it must be refused for its first form.
        f << "(kicad_sch (version 20211123))";
    }
    struct Case {
        fs::path path;
        std::string cause;
    };
    // "No such file" is matched against the operating system's message for a missing path.
    for (const Case& c : {Case{fifo, "not a regular file"}, Case{huge, "too large"},
                          Case{schematic, "not a KiCad board (it does not begin with (kicad_pcb)"},
                          Case{dir / "missing.kicad_pcb", "No such file"}}) {
        SCOPED_TRACE(c.path.string());
        const Result<Board> b = read_board(c.path);
        ASSERT_FALSE(b);
        // The first link of the error chain names the path, and the last holds the cause, matched
        // as a substring.
        EXPECT_EQ(b.error().chain[0], "reading " + c.path.string());
        EXPECT_NE(b.error().chain.back().find(c.cause), std::string::npos) << b.error().chain.back();
    }
}

}  // namespace
}  // namespace vexil
