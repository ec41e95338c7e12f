#include "raycast/raycast.h"

#include <random>

#include <gtest/gtest.h>

namespace vexil {
namespace {

Tri tri(Vec3f a, Vec3f b, Vec3f c) { return Tri{{a, b, c}, 0}; }

// An axis-aligned closed box as twelve triangles.
std::vector<Tri> box(float x0, float y0, float z0, float x1, float y1, float z1) {
    const Vec3f p[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                        {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::vector<Tri> out;
    for (auto& t : f) out.push_back(tri(p[t[0]], p[t[1]], p[t[2]]));
    return out;
}

TEST(RayAgainstMesh, SharedEdgeClosedBoxAndMiss) {
    // Two coplanar triangles sharing the diagonal: a ray on the diagonal hits both.
    std::vector<Tri> quad = {tri({0, 0, 1}, {1, 0, 1}, {1, 1, 1}), tri({0, 0, 1}, {1, 1, 1}, {0, 1, 1})};
    auto hits = ray_against_mesh(quad, 0.5, 0.5);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].tri, 0u);
    EXPECT_EQ(hits[1].tri, 1u);
    EXPECT_FLOAT_EQ(hits[0].z, hits[1].z);

    auto closed = box(-1, -1, 0, 1, 1, 2);
    auto proj = project_pads(closed, build_ray_grid(closed), {FpPad{"1", PadKind::Smd, 0.3, 0.2}}, 0, 0);
    ASSERT_TRUE(proj[0].top_hit && proj[0].bottom_hit);
    EXPECT_FLOAT_EQ(proj[0].top_hit->z, 2);
    EXPECT_FLOAT_EQ(proj[0].bottom_hit->z, 0);
    EXPECT_TRUE(ray_against_mesh(closed, 5, 5).empty());
}

TEST(ScoreProjection, MedianDeviationCoverage) {
    auto with_bottom = [](std::optional<float> z) {
        PadProjection p;
        if (z) p.bottom_hit = p.top_hit = Hit{0, *z};
        return p;
    };
    auto s = score_projection({with_bottom(0.0f), with_bottom(0.0f), with_bottom(0.1f), with_bottom(0.1f)});
    EXPECT_EQ(s.n_pads_with_hit, 4u);
    EXPECT_DOUBLE_EQ(s.coverage_ratio, 1.0);
    EXPECT_EQ(*s.bottom_z_median, 0.1f);  // upper median
    EXPECT_NEAR(*s.bottom_z_stddev, 0.05f, 1e-7);

    auto partial = score_projection({with_bottom(1.0f), with_bottom(std::nullopt)});
    EXPECT_DOUBLE_EQ(partial.coverage_ratio, 0.5);
    EXPECT_EQ(*partial.bottom_z_stddev, 0.0f);

    auto none = score_projection({});
    EXPECT_EQ(none.coverage_ratio, 0.0);
    EXPECT_FALSE(none.bottom_z_median || none.bottom_z_stddev);
}

TEST(RayOffset, BottomSlabCentreMinusCentroid) {
    // A 2x2 box centred at (10, 5); the footprint centroid (1, 1) in KiCad's
    // frame lies at (1, -1) in the model's.
    OrientedScene s;
    s.tris = box(9, 4, 0, 11, 6, 1);
    s.aabb_min = {9, 4, 0};
    s.aabb_max = {11, 6, 1};
    auto off = ray_offset_mm(s, {1, 1});
    EXPECT_NEAR(off[0], 9, 1e-9);
    EXPECT_NEAR(off[1], 6, 1e-9);
}

TEST(ProjectPads, RaysFallAtTheModelFrameCentreMinusTheOffset) {
    // Two steps of different heights on either side of y = 0: the model's
    // north half (y > 0) is 1 mm tall, the south half 2 mm, each 6 mm deep. A pad at KiCad
    // y = -1.5 lies north of the footprint's origin (KiCad Y points down), so
    // its ray must meet the 1 mm step; the offset then moves the ray.
    std::vector<Tri> tris = box(-3, 0, 0, 3, 6, 1);
    const std::vector<Tri> south = box(-3, -6, 0, 3, 0, 2);
    tris.insert(tris.end(), south.begin(), south.end());
    const RayGrid grid = build_ray_grid(tris);
    const std::vector<FpPad> pads = {FpPad{"N", PadKind::Smd, 0.5, -1.5}, FpPad{"S", PadKind::Smd, 0.5, 1.5}};
    struct Case {
        double ox, oy;
        float top_n, top_s;
    };
    // An offset of +2.5 in Y moves both rays south by 2.5 mm.
    for (const Case& c : {Case{0, 0, 1, 2}, Case{0, 2.5, 2, 2}, Case{0, -2.5, 1, 1}}) {
        SCOPED_TRACE(c.oy);
        const std::vector<PadProjection> proj = project_pads(tris, grid, pads, c.ox, c.oy);
        ASSERT_EQ(proj.size(), 2u);
        ASSERT_TRUE(proj[0].top_hit && proj[1].top_hit);
        EXPECT_FLOAT_EQ(proj[0].top_hit->z, c.top_n);
        EXPECT_FLOAT_EQ(proj[1].top_hit->z, c.top_s);
        // The record keeps the footprint's own centre.
        EXPECT_EQ(proj[0].y_mm, -1.5);
        EXPECT_EQ(proj[1].y_mm, 1.5);
    }
}

// The grid must return exactly the hits of the plain scan, in the same order.
TEST(RayGrid, EquivalentToPlainScan) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> coord(-10, 10), small(-0.3f, 0.3f), unit(0, 1);
    for (int round = 0; round < 20; ++round) {
        std::vector<Tri> tris;
        for (int k = 0; k < 400; ++k) {
            const int kind = k % 5;
            Vec3f a{coord(rng), coord(rng), coord(rng)};
            Vec3f b, c;
            if (kind == 0) {  // large triangles
                b = {coord(rng), coord(rng), coord(rng)};
                c = {coord(rng), coord(rng), coord(rng)};
            } else if (kind == 1) {  // slivers, from needle-thin to merely thin
                const float thin = std::pow(10.0f, -1.0f - 4.0f * unit(rng));
                b = {a[0] + 5 * unit(rng), a[1] + thin * unit(rng), a[2]};
                c = {a[0] + 10 * unit(rng), a[1] + 2 * thin * unit(rng), a[2]};
            } else if (kind == 2 && !tris.empty()) {  // shares an edge with the previous
                const Tri& p = tris.back();
                b = p.verts[1];
                a = p.verts[0];
                c = {a[0] + small(rng), a[1] + small(rng), a[2]};
            } else {  // small triangles on a coarse lattice, so vertices coincide
                a = {std::round(a[0]), std::round(a[1]), a[2]};
                b = {a[0] + 0.5f, a[1], a[2]};
                c = {a[0], a[1] + 0.5f, a[2]};
            }
            tris.push_back(tri(a, b, c));
        }
        const RayGrid grid = build_ray_grid(tris);
        std::vector<std::pair<double, double>> rays;
        for (int r = 0; r < 300; ++r) rays.push_back({coord(rng), coord(rng)});
        for (const Tri& t : tris) {  // through vertices and edge midpoints
            rays.push_back({t.verts[0][0], t.verts[0][1]});
            rays.push_back({(t.verts[0][0] + t.verts[1][0]) / 2.0, (t.verts[0][1] + t.verts[1][1]) / 2.0});
        }
        for (auto [x, y] : rays) {
            auto want = ray_against_mesh(tris, x, y);
            auto got = ray_against_grid(grid, tris, x, y);
            ASSERT_EQ(got.size(), want.size()) << "ray " << x << "," << y;
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got[i].tri, want[i].tri);
                EXPECT_EQ(got[i].z, want[i].z);
            }
        }
    }
}

TEST(RayGrid, NonFiniteAndEmptyInputs) {
    std::vector<Tri> tris = {tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), tri({NAN, 0, 0}, {1, 0, 0}, {0, 1, 0})};
    const RayGrid grid = build_ray_grid(tris);
    for (auto [x, y] : {std::pair{0.2, 0.2}, {NAN, 0.0}, {INFINITY, 1.0}, {1e30, 1e30}}) {
        auto want = ray_against_mesh(tris, x, y);
        auto got = ray_against_grid(grid, tris, x, y);
        ASSERT_EQ(got.size(), want.size());
    }
    std::vector<Tri> none;
    EXPECT_TRUE(ray_against_grid(build_ray_grid(none), none, 0, 0).empty());
}

}  // namespace
}  // namespace vexil
