#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "detect/detect.h"
#include "testkit/fixtures.h"

namespace vexil {
namespace {

using testing::add_rect;
using testing::oriented;
using testing::tri;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Box {
    double x0, y0, x1, y1;
};

void expect_boxes(const std::vector<DetectedBbox>& got, const std::vector<Box>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].bbox_min[0], want[i].x0, 1e-9);
        EXPECT_NEAR(got[i].bbox_min[1], want[i].y0, 1e-9);
        EXPECT_NEAR(got[i].bbox_max[0], want[i].x1, 1e-9);
        EXPECT_NEAR(got[i].bbox_max[1], want[i].y1, 1e-9);
    }
}

TEST(DetectPads, OneMillimetreSquareOnCellEdges) {
    TriList tris;
    add_rect(tris, 0, 0, 1, 1, 0);
    const auto boxes = detect_pads(oriented(tris), {}, {});
    ASSERT_EQ(boxes.size(), 1u);
    const DetectedBbox& b = boxes[0];
    // The grid starts one 0.0625 mm cell left of and below the square.
    EXPECT_EQ(b.bbox_min, (std::array<double, 2>{0, 0}));
    EXPECT_EQ(b.bbox_max, (std::array<double, 2>{1, 1}));
    EXPECT_EQ(b.centroid, (std::array<double, 2>{0.5, 0.5}));
    EXPECT_EQ(b.area_mm2, 1.0);
    EXPECT_EQ(b.band, BandSource::Single);

    // A coarser pitch coarsens the cells: 1.27 mm gives 0.15875 mm cells, and
    // the box is made of the whole cells whose centres fall in the square.
    DetectionParams coarse;
    coarse.pad_pitch_mm = 1.27;
    const auto c = detect_pads(oriented(tris), coarse, {});
    ASSERT_EQ(c.size(), 1u);
    const double w = c[0].bbox_max[0] - c[0].bbox_min[0];
    EXPECT_NEAR(w, 6 * 0.15875, 1e-9);
}

TEST(DetectPads, TouchCoverFindsFacesNarrowerThanACell) {
    // A ring-like strip 0.05 mm wide between cell centres (cells of 0.125):
    // the centre test marks nothing of it, the touch test marks the cells it
    // crosses; a full square gives one box either way, grown by at most a
    // cell under Touch.
    DetectionParams centre;
    centre.pad_pitch_mm = 1.0;
    DetectionParams touch = centre;
    touch.cover = RasterCover::Touch;
    TriList strip;
    add_rect(strip, 0.0f, 0.0f, 2.0f, 0.05f, 0);
    add_rect(strip, 0.0f, 1.0f, 1.0f, 2.0f, 0);
    const auto a = detect_pads(oriented(strip), centre, {});
    const auto b = detect_pads(oriented(strip), touch, {});
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_NEAR(b[0].bbox_max[0] - b[0].bbox_min[0], 2.0, 0.125 + 1e-9);
    EXPECT_LE(b[0].bbox_max[1] - b[0].bbox_min[1], 0.25 + 1e-9);
    // Touching along a cell's edge is no overlap: the square's box does not
    // grow past the cells it covers.
    EXPECT_NEAR(b[1].bbox_max[0] - b[1].bbox_min[0], a[0].bbox_max[0] - a[0].bbox_min[0], 0.25 + 1e-9);
}

TEST(DetectPads, FourConnectivityAndLabelOrder) {
    struct Case {
        const char* what;
        std::vector<Box> pads;
        std::vector<Box> want;
    };
    const Case cases[] = {
        {"touching at a corner: two boxes", {{0, 0, 1, 1}, {1, 1, 2, 2}}, {{0, 0, 1, 1}, {1, 1, 2, 2}}},
        {"touching along an edge: one box", {{0, 0, 1, 1}, {1, 0, 2, 1}}, {{0, 0, 2, 1}}},
        // Labels follow a row-major scan from the lowest row: the pad whose
        // lowest row comes first is first, whatever the triangle order.
        {"row-major order", {{3, 2, 4, 3}, {0, 2.5, 1, 3}, {2, 0, 2.5, 4}},
         {{2, 0, 2.5, 4}, {3, 2, 4, 3}, {0, 2.5, 1, 3}}},
        {"an L shape is one box spanning both legs", {{0, 0, 3, 0.5}, {0, 0.5, 0.5, 2}}, {{0, 0, 3, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriList tris;
        for (const Box& p : c.pads) add_rect(tris, p.x0, p.y0, p.x1, p.y1, 0);
        expect_boxes(detect_pads(oriented(tris), {}, {}), c.want);
    }
}

TEST(DetectPads, VerticalWallMarksItsWholeRange) {
    TriList tris;
    add_rect(tris, 0, -3, 1, -2, 0);
    // Degenerate in XY: a wall along y = 0.03 (inside the row [0, 0.0625]).
    tris.push_back(tri({0, 0.03f, 0}, {1, 0.03f, 0}, {0.5f, 0.03f, 0.01f}));
    expect_boxes(detect_pads(oriented(tris), {}, {}), {{0, -3, 1, -2}, {0, 0, 1, 0.0625}});
}

TEST(DetectPads, OnlyTrianglesWhollyInsideABand) {
    // 10 mm model with a second contact level at 5.0: Lower [0, 0.2], Upper [5.0, 5.3].
    TriList tris;
    add_rect(tris, 0, 0, 1, 1, 0);
    tris.push_back(tri({0, 5, 0}, {0, 5, 10}, {0.01f, 5, 10}));  // sets the height
    for (int i = 0; i < 3; ++i) add_rect(tris, 2.0f * i, 2, 2.0f * i + 1, 3, 5.05f);
    // Reaching 0.001 below the upper band, and poking out of the lower band.
    tris.push_back(tri({0, 8, 4.999f}, {1, 8, 5.05f}, {0, 9, 5.05f}));
    tris.push_back(tri({3, 0, 0}, {4, 0, 0}, {3, 1, 0.25f}));
    const OrientedScene scene = oriented(tris);
    ASSERT_EQ(detect_bands(scene, {}).size(), 2u);

    const auto boxes = detect_pads(scene, {}, {});
    expect_boxes(boxes, {{0, 0, 1, 1}, {0, 2, 1, 3}, {2, 2, 3, 3}, {4, 2, 5, 3}});
    EXPECT_EQ(boxes[0].band, BandSource::Lower);
    EXPECT_EQ(boxes[3].band, BandSource::Upper);
}

TEST(DetectPads, ExcludedMaterialsAreIgnored) {
    TriList tris;
    add_rect(tris, -1, -1, 5, 5, 0, 0);  // body underside
    add_rect(tris, 0, 0, 1, 1, 0, 1);
    add_rect(tris, 3, 3, 4, 4, 0, 2);
    const OrientedScene scene = oriented(tris, 3);
    expect_boxes(detect_pads(scene, {}, {}), {{-1, -1, 5, 5}});
    expect_boxes(detect_pads(scene, {}, {0}), {{0, 0, 1, 1}, {3, 3, 4, 4}});
    expect_boxes(detect_pads(scene, {}, {2, 0}), {{0, 0, 1, 1}});
    expect_boxes(detect_pads(scene, {}, {0, 1, 2, 7}), {});
}

TEST(DetectPads, HostileGeometryDoesNotCrashOrHang) {
    struct Case {
        const char* what;
        TriList tris;
        size_t want;
    };
    TriList wide;  // a kilometre wide: the grid would exceed the cell cap
    add_rect(wide, 0, 0, 1, 1, 0);
    add_rect(wide, 1e6f, 0, 1e6f + 1, 1, 0);
    TriList long_thin;  // 100 m long, one row of cells: within the cap
    add_rect(long_thin, 0, 0, 1e5f, 0.06f, 0);
    TriList nan_corner;
    add_rect(nan_corner, 0, 0, 1, 1, 0);
    nan_corner.push_back(tri({2, 0, 0}, {kNaN, 0, 0}, {2, 1, 0}));
    nan_corner.push_back(tri({kNaN, kNaN, 0}, {kNaN, kNaN, 0}, {kNaN, kNaN, 0}));
    TriList infinite;
    add_rect(infinite, 0, 0, 1, 1, 0);
    infinite.push_back(tri({2, 0, 0}, {kInf, 0, 0}, {2, 1, 0}));
    const Case cases[] = {
        {"empty scene", {}, 0},
        {"kilometre-wide band", wide, 0},
        {"NaN corners: the triangle covers nothing", nan_corner, 1},
        {"infinite extent", infinite, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OrientedScene scene = oriented(c.tris, 2);
        EXPECT_EQ(detect_pads(scene, {}, {}).size(), c.want);
        EXPECT_EQ(detect_pads_iterative(scene, {}, 4).size(), c.want);
    }
    // A long grid with its one row of 1.6 million covered cells.
    EXPECT_EQ(detect_pads_iterative(oriented(long_thin, 3), {}, 2).size(), 1u);
}

}  // namespace
}  // namespace vexil
