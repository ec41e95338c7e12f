/*
 * Checks how contact_sites groups pads into sites and connections, what contact_pads keeps, how
 * parse_kicad_mod_pads measures a custom pad and its layers, and that a million pads stay a sweep.
 */
#include "load/contact_sites.h"

#include <gtest/gtest.h>

#include "testkit/fixtures.h"

namespace vexil {
namespace {

using testing::hole_pad;
using testing::smd_pad;

FpPad turned(FpPad p, double deg) {
    p.rot_deg = deg;
    return p;
}

FpPad np_hole(std::string id, double x, double y, double d) {
    FpPad p = hole_pad(std::move(id), x, y, d, d);
    p.kind = PadKind::NpThruHole;
    return p;
}

FpPad back_only(FpPad p) {
    p.front_copper = false;
    return p;
}

// The expected site as centre and size, the figures an FpPad carries.
struct Rect {
    double x, y, w, h;
};

TEST(ContactSites, GroupsPadsThatAreOneContact) {
    struct Case {
        const char* name;
        std::vector<FpPad> pads;
        std::vector<size_t> site_of_pad;
        std::vector<Rect> sites;
        std::vector<size_t> connection_of_site;
        // Only site 0's kind is checked; just the hole case expects ThruHole.
        PadKind first_kind = PadKind::Smd;
    };
    // Worked figures: pieces 1 wide centred at -0.5 and 0.5 meet at x 0, and the via (drill 0.3,
    // size 0.5) lies inside, so the site spans -1..1 both ways, giving centre 0,0 and size 2 by 2.
    // Pads of 1 at 0 and 1 touch at 0.5 yet stay apart through their different numbers. The holes
    // of size 1.6 at 0 and 0.5 span -0.8..1.3, so width 2.1 and centre 0.25.
    const Case cases[] = {
        {"lone pads keep their figures",
         {smd_pad("1", -1, 0, 0.5, 0.8), smd_pad("2", 1, 0, 0.5, 0.8)},
         {0, 1},
         {{-1, 0, 0.5, 0.8}, {1, 0, 0.5, 0.8}},
         {0, 1}},
        {"an exposed pad in two touching pieces with a via inside is one site",
         {smd_pad("1", -2, 0), smd_pad("9", -0.5, 0, 1, 2), smd_pad("9", 0.5, 0, 1, 2), hole_pad("9", 0.5, 0.5, 0.3, 0.5)},
         {0, 1, 1, 1},
         {{-2, 0, 1, 1}, {0, 0, 2, 2}},
         {0, 1}},
        {"stacked pads of other numbers are one site",
         {smd_pad("A1", 0, 0, 0.3, 1), smd_pad("B12", 0, 0, 0.3, 1), smd_pad("A4", 1, 0, 0.3, 1)},
         {0, 0, 1},
         {{0, 0, 0.3, 1}, {1, 0, 0.3, 1}},
         {0, 1}},
        {"same number apart: two sites, one connection",
         {smd_pad("6", -3, 0), smd_pad("1", 0, 0), smd_pad("6", 3, 0)},
         {0, 1, 2},
         {{-3, 0, 1, 1}, {0, 0, 1, 1}, {3, 0, 1, 1}},
         {0, 1, 0}},
        {"touching pads of other numbers stay apart",
         {smd_pad("1", 0, 0), smd_pad("2", 1, 0)},
         {0, 1},
         {{0, 0, 1, 1}, {1, 0, 1, 1}},
         {0, 1}},
        {"a quarter-turned pad lies across",
         {turned(smd_pad("1", 0, 0, 2, 0.5), 90)},
         {0},
         {{0, 0, 0.5, 2}},
         {0}},
        {"holes of one number with their drills: the smaller counts",
         {hole_pad("1", 0, 0, 1.0, 1.6), hole_pad("1", 0.5, 0, 0.8, 1.6)},
         {0, 0},
         {{0.25, 0, 2.1, 1.6}},
         {0},
         PadKind::ThruHole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ContactSites s = contact_sites(c.pads);
        EXPECT_EQ(s.site_of_pad, c.site_of_pad);
        ASSERT_EQ(s.sites.size(), c.sites.size());
        for (size_t i = 0; i < c.sites.size(); ++i) {
            EXPECT_NEAR(s.sites[i].x_mm, c.sites[i].x, 1e-9) << i;
            EXPECT_NEAR(s.sites[i].y_mm, c.sites[i].y, 1e-9) << i;
            EXPECT_NEAR(s.sites[i].w_mm, c.sites[i].w, 1e-9) << i;
            EXPECT_NEAR(s.sites[i].h_mm, c.sites[i].h, 1e-9) << i;
            EXPECT_EQ(s.sites[i].rot_deg, 0) << i;
        }
        EXPECT_EQ(s.connection_of_site, c.connection_of_site);
        // The hole case stays a hole because every member is one; any SMD member would make the
        // site SMD.
        EXPECT_EQ(s.sites[0].kind, c.first_kind);
    }
    const ContactSites holes = contact_sites({hole_pad("1", 0, 0, 1.0, 1.6), hole_pad("1", 0.5, 0, 0.8, 1.6)});
    // Of the drills 1.0 and 0.8 the site keeps the smaller.
    EXPECT_EQ(holes.sites[0].drill_mm, 0.8);
}

TEST(ContactSites, ContactPadsLeaveOutHolesAndBackCopper) {
    // An SMD pad, a bare hole, a back-only pad and a plated hole: only the first and last are
    // contact pads.
    const std::vector<FpPad> pads = {smd_pad("1", 0, 0), np_hole("", 2, 0, 1), back_only(smd_pad("2", 4, 0)),
                                     hole_pad("3", 6, 0, 1, 1.6)};
    const std::vector<FpPad> kept = contact_pads(pads);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].id, "1");
    EXPECT_EQ(kept[1].id, "3");
    // A footprint of bare holes alone is still judged on all of them.
    EXPECT_EQ(contact_pads({np_hole("", 0, 0, 1), np_hole("", 2, 0, 1)}).size(), 2u);
}

TEST(ContactSites, CustomPadCoversItsPrimitivesAndLayersAreRead) {
    // A SOT-89-like tab: the anchor is small, the drawn polygon is the tab.
    const std::vector<FpPad> pads = parse_kicad_mod_pads(R"((footprint "T"
  (pad "2" smd custom (at -1.5 0) (size 1 0.9) (layers "F.Cu" "F.Paste" "F.Mask")
    (options (clearance outline) (anchor rect))
    (primitives
      (gr_poly (pts (xy 0.5 -0.8) (xy 3.5 -0.8) (xy 3.5 0.8) (xy 0.5 0.8)) (width 0.2) (fill yes))
      (gr_circle (center -0.5 0) (end -0.5 0.3) (width 0))))
  (pad "3" smd rect (at 2 0 90) (size 0.6 1.2) (layers "B.Cu" "B.Paste"))
  (pad "4" thru_hole circle (at 4 0) (size 1.6 1.6) (drill 1) (layers *.Cu *.Mask))
  (pad "5" smd rect (at 6 0) (size 1 1) (layers F&B.Cu)))
)");
    ASSERT_EQ(pads.size(), 4u);
    ASSERT_TRUE(pads[0].shape_extent);
    // The circle of centre -0.5 reaching 0.3 out spans -0.8; the polygon's corners at 3.5 and ±0.8
    // grow by half their 0.2 line to 3.6 and ±0.9.
    EXPECT_DOUBLE_EQ((*pads[0].shape_extent)[0], -0.8);  // the circle's left edge
    EXPECT_DOUBLE_EQ((*pads[0].shape_extent)[1], -0.9);  // the polygon's edge grown by half its line
    EXPECT_DOUBLE_EQ((*pads[0].shape_extent)[2], 3.6);
    EXPECT_DOUBLE_EQ((*pads[0].shape_extent)[3], 0.9);
    EXPECT_FALSE(pads[1].shape_extent);
    // B.Cu alone is back copper; "*.Cu" and "F&B.Cu" both count as front.
    EXPECT_EQ(std::vector<bool>({pads[0].front_copper, pads[1].front_copper, pads[2].front_copper,
                                 pads[3].front_copper}),
              std::vector<bool>({true, false, true, true}));

    // contact_pads drops the back-only pad, leaving three sites.
    const ContactSites s = contact_sites(contact_pads(pads));
    ASSERT_EQ(s.sites.size(), 3u);
    // A custom pad takes its rectangle's centre: -1.5 plus the midpoint of -0.8..3.6, that is
    // -0.1, with width 4.4 and height 1.8.
    EXPECT_NEAR(s.sites[0].x_mm, -1.5 + (-0.8 + 3.6) / 2, 1e-9);
    EXPECT_NEAR(s.sites[0].w_mm, 4.4, 1e-9);
    EXPECT_NEAR(s.sites[0].h_mm, 1.8, 1e-9);
}

TEST(ContactSites, ManyPadsStayCheap) {
    // A million pads in a row, each touching its neighbour but with its own
    // number: a sweep, not all pairs.
    std::vector<FpPad> pads;
    // Pads 1 wide at 1 mm steps touch their neighbours, but each number holds one pad, so the
    // touch pass stops at its first comparison, and centres 1 mm apart fall in cells that are not
    // neighbours.
    for (int i = 0; i < 1'000'000; ++i) pads.push_back(smd_pad(std::to_string(i), i * 1.0, 0));
    const ContactSites s = contact_sites(pads);
    EXPECT_EQ(s.sites.size(), pads.size());
    // No two pads share a number, so every site is its own connection.
    EXPECT_EQ(s.connections, pads.size());
}

}  // namespace
}  // namespace vexil
