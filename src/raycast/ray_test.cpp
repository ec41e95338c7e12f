#include "raycast/raycast.h"

#include <bit>
#include <random>

#include <gtest/gtest.h>

#include "detect/detect.h"
#include "orient/orient.h"
#include "raycast/ray_reference.h"

namespace vexil {
namespace {

Tri tri(Vec3f a, Vec3f b, Vec3f c) { return Tri{{a, b, c}, 0}; }

// An axis-aligned closed box as twelve triangles.
TriList box(float x0, float y0, float z0, float x1, float y1, float z1) {
    const Vec3f p[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                        {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    TriList out;
    for (auto& t : f) out.push_back(tri(p[t[0]], p[t[1]], p[t[2]]));
    return out;
}

TEST(RayAgainstMesh, SharedEdgeClosedBoxAndMiss) {
    // Two coplanar triangles sharing the diagonal: a ray on the diagonal hits both.
    TriList quad = {tri({0, 0, 1}, {1, 0, 1}, {1, 1, 1}), tri({0, 0, 1}, {1, 1, 1}, {0, 1, 1})};
    auto hits = ray_against_mesh(quad, 0.5, 0.5);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].tri, 0u);
    EXPECT_EQ(hits[1].tri, 1u);
    EXPECT_FLOAT_EQ(hits[0].z, hits[1].z);

    auto closed = box(-1, -1, 0, 1, 1, 2);
    auto proj = project_pads(closed, {FpPad{"1", PadKind::Smd, 0.3, 0.2}}, 0, 0);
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
    TriList tris = box(-3, 0, 0, 3, 6, 1);
    const TriList south = box(-3, -6, 0, 3, 0, 2);
    tris.insert(tris.end(), south.begin(), south.end());
    const std::vector<FpPad> pads = {FpPad{"N", PadKind::Smd, 0.5, -1.5}, FpPad{"S", PadKind::Smd, 0.5, 1.5}};
    struct Case {
        double ox, oy;
        float top_n, top_s;
    };
    // An offset of +2.5 in Y moves both rays south by 2.5 mm.
    for (const Case& c : {Case{0, 0, 1, 2}, Case{0, 2.5, 2, 2}, Case{0, -2.5, 1, 1}}) {
        SCOPED_TRACE(c.oy);
        const std::vector<PadProjection> proj = project_pads(tris, pads, c.ox, c.oy);
        ASSERT_EQ(proj.size(), 2u);
        ASSERT_TRUE(proj[0].top_hit && proj[1].top_hit);
        EXPECT_FLOAT_EQ(proj[0].top_hit->z, c.top_n);
        EXPECT_FLOAT_EQ(proj[1].top_hit->z, c.top_s);
        // The record keeps the footprint's own centre.
        EXPECT_EQ(proj[0].y_mm, -1.5);
        EXPECT_EQ(proj[1].y_mm, 1.5);
    }
}

// Every ray of a batch must get exactly the hits of the plain scan, in the
// same order.
void expect_batch_matches_plain_scan(const TriList& tris, const std::vector<std::array<double, 2>>& rays) {
    const std::vector<std::vector<Hit>> got = cast_rays(tris, rays);
    ASSERT_EQ(got.size(), rays.size());
    for (size_t r = 0; r < rays.size(); ++r) {
        const std::vector<Hit> want = ray_against_mesh(tris, rays[r][0], rays[r][1]);
        ASSERT_EQ(got[r].size(), want.size()) << "ray " << rays[r][0] << "," << rays[r][1];
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[r][i].tri, want[i].tri);
            EXPECT_EQ(std::bit_cast<uint32_t>(got[r][i].z), std::bit_cast<uint32_t>(want[i].z));
        }
    }
}

// Large triangles, slivers, edge-sharing fans, lattice triangles with
// coinciding vertices, stacked copies (ties in z) and degenerate ones.
TriList random_ray_scene(std::mt19937& rng) {
    std::uniform_real_distribution<float> coord(-10, 10), small(-0.3f, 0.3f), unit(0, 1);
    TriList tris;
    for (int k = 0; k < 400; ++k) {
        const int kind = k % 7;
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
        } else if (kind == 3 && !tris.empty()) {  // the previous one again, same or other height
            Tri copy = tris.back();
            if (unit(rng) < 0.5f)
                for (Vec3f& v : copy.verts) v[2] += 1;
            tris.push_back(copy);
            continue;
        } else if (kind == 4) {  // degenerate: a point, or three points on a line
            b = unit(rng) < 0.5f ? a : Vec3f{a[0] + 1, a[1] + 1, a[2]};
            c = unit(rng) < 0.5f ? a : Vec3f{a[0] + 2, a[1] + 2, a[2]};
        } else {  // small triangles on a coarse lattice, so vertices coincide
            a = {std::round(a[0]), std::round(a[1]), a[2]};
            b = {a[0] + 0.5f, a[1], a[2]};
            c = {a[0], a[1] + 0.5f, a[2]};
        }
        tris.push_back(tri(a, b, c));
    }
    return tris;
}

// Rays at random, through every vertex and edge midpoint, and on a lattice.
std::vector<std::array<double, 2>> random_rays(std::mt19937& rng, const TriList& tris) {
    std::uniform_real_distribution<float> coord(-10, 10);
    std::vector<std::array<double, 2>> rays;
    for (int r = 0; r < 300; ++r) rays.push_back({coord(rng), coord(rng)});
    for (const Tri& t : tris) {  // through vertices and edge midpoints
        rays.push_back({t.verts[0][0], t.verts[0][1]});
        rays.push_back({(t.verts[0][0] + t.verts[1][0]) / 2.0, (t.verts[0][1] + t.verts[1][1]) / 2.0});
        rays.push_back({(t.verts[1][0] + t.verts[2][0]) / 2.0, (t.verts[1][1] + t.verts[2][1]) / 2.0});
    }
    for (int i = -10; i <= 10; ++i)
        for (int j = -10; j <= 10; j += 5) rays.push_back({i * 0.5, j * 0.5});
    return rays;
}

// Random scenes, rays at random, through every vertex and edge midpoint, and
// on the lattice.
TEST(CastRays, EquivalentToPlainScanOnRandomScenes) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        const TriList tris = random_ray_scene(rng);
        const std::vector<std::array<double, 2>> rays = random_rays(rng, tris);
        SCOPED_TRACE(round);
        expect_batch_matches_plain_scan(tris, rays);
        // Few rays and many rays bin differently; each subset must agree too.
        expect_batch_matches_plain_scan(tris, {rays.begin(), rays.begin() + 3});
        expect_batch_matches_plain_scan(tris, {rays.end() - 21, rays.end()});
    }
}

// Batches whose bins degenerate: one ray, all rays on a line or on one
// point, rays far apart; non-finite corners and points; nothing at all.
TEST(CastRays, DegenerateBatchesAndNonFiniteInputs) {
    TriList tris = box(-1, -1, 0, 1, 1, 2);
    tris.push_back(tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    tris.push_back(tri({NAN, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    tris.push_back(tri({INFINITY, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    tris.push_back(tri({-1e30f, -1e30f, 0}, {1e30f, -1e30f, 0}, {0, 1e30f, 0}));
    const std::vector<std::vector<std::array<double, 2>>> batches = {
        {{0.2, 0.2}},
        {{-1, 0}, {-0.5, 0}, {0, 0}, {0.5, 0}, {1, 0}, {1.5, 0}},
        {{0, -1}, {0, 0}, {0, 1}},
        {{0.3, 0.3}, {0.3, 0.3}, {0.3, 0.3}},
        {{-1e6, 0}, {1e6, 0}, {0.1, 0.1}, {1e30, 1e30}},
        {{NAN, 0.0}, {INFINITY, 1.0}, {0.2, 0.2}, {0.0, -INFINITY}},
        {{NAN, NAN}},
        {},
    };
    for (size_t i = 0; i < batches.size(); ++i) {
        SCOPED_TRACE(i);
        expect_batch_matches_plain_scan(tris, batches[i]);
    }
    const std::vector<std::vector<Hit>> none = cast_rays({}, {{0, 0}, {1, 1}});
    ASSERT_EQ(none.size(), 2u);
    EXPECT_TRUE(none[0].empty() && none[1].empty());
}

// A scene seen from every side: the random scene, standing walls (edge-on
// seen down one axis, slanted seen down the others) and small triangles far
// from the origin, where rounding of the turned corners is largest next to
// the triangle.
TriList turned_scene(std::mt19937& rng) {
    TriList tris = random_ray_scene(rng);
    std::uniform_real_distribution<float> coord(-10, 10), unit(0, 1);
    for (int k = 0; k < 60; ++k) {
        const float x = coord(rng), y = coord(rng), z = coord(rng), w = 0.5f + unit(rng);
        if (k % 3 == 0) tris.push_back(tri({x, y, z}, {x + w, y, z}, {x, y, z + w}));
        if (k % 3 == 1) tris.push_back(tri({x, y, z}, {x, y + w, z}, {x, y, z + w}));
        if (k % 3 == 2) {
            const float f = 3000.0f + 100 * x, s = 1e-3f * w;
            tris.push_back(tri({f, f, f}, {f + s, f, f}, {f, f + s, f + s}));
        }
    }
    return tris;
}

// Rays in the turned frame: through the turned corners and edge midpoints,
// at random, and one at a non-finite point.
std::vector<std::array<double, 2>> turned_rays(std::mt19937& rng, const TriList& turned) {
    std::vector<std::array<double, 2>> rays = random_rays(rng, turned);
    rays.push_back({NAN, 1.0});
    return rays;
}

// The rays of many orientations cast together on the model give exactly the
// hits of cast_rays on each turned copy: the 24 orientations grouped by
// vertical axis, and a turn far from a quarter turn among them.
TEST(CastTurned, EachTurnGetsTheHitsOfItsTurnedCopy) {
    std::mt19937 rng(2024);
    const std::vector<R3> orientations = all_24();
    R3 slanted;  // 30 degrees about Z
    slanted.m = {0.8660254f, 0.5f, 0, -0.5f, 0.8660254f, 0, 0, 0, 1};
    for (int round = 0; round < 4; ++round) {
        const TriList model = turned_scene(rng);
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<TurnRays> turns;
            std::vector<TriList> copies;
            for (const R3& r : orientations) {
                if (vertical_axis(r) != axis) continue;
                copies.push_back(rotate_scene(model, {Material{}}, r).tris);
                turns.push_back({r, turned_rays(rng, copies.back())});
            }
            ASSERT_EQ(turns.size(), 8u);
            if (axis == 2) {
                copies.push_back(rotate_scene(model, {Material{}}, slanted).tris);
                turns.push_back({slanted, turned_rays(rng, copies.back())});
            }
            const std::vector<std::vector<std::vector<Hit>>> got = cast_turned(model, axis, turns);
            ASSERT_EQ(got.size(), turns.size());
            for (size_t t = 0; t < turns.size(); ++t) {
                SCOPED_TRACE(::testing::Message() << "round " << round << ", axis " << axis << ", turn " << t);
                const std::vector<std::vector<Hit>> want = cast_rays(copies[t], turns[t].points);
                ASSERT_EQ(got[t].size(), want.size());
                for (size_t r = 0; r < want.size(); ++r) {
                    ASSERT_EQ(got[t][r].size(), want[r].size()) << "ray " << r;
                    for (size_t i = 0; i < want[r].size(); ++i) {
                        EXPECT_EQ(got[t][r][i].tri, want[r][i].tri);
                        EXPECT_EQ(std::bit_cast<uint32_t>(got[t][r][i].z), std::bit_cast<uint32_t>(want[r][i].z));
                    }
                }
            }
        }
    }
    EXPECT_EQ(vertical_axis(slanted), std::nullopt);
}

// The offsets of every orientation without the turned copies, bit for bit,
// including a scene whose slab holds no whole triangle (the bounds' centre).
TEST(TurnedRayOffsets, EveryOrientationGivesTheTurnedCopysOffsetBitForBit) {
    std::mt19937 rng(77);
    const std::vector<R3> orientations = all_24();
    std::vector<TriList> scenes = {turned_scene(rng), box(9, 4, 0, 11, 6, 1)};
    scenes.push_back({tri({0, 0, 0}, {1, 0, 5}, {0, 1, 9})});
    for (size_t i = 0; i < scenes.size(); ++i) {
        const std::vector<TurnedBounds> bounds = turned_bounds_all(scenes[i], orientations);
        const std::vector<std::array<double, 2>> got =
            turned_ray_offsets_mm(scenes[i], orientations, bounds, {1.25, -0.5});
        ASSERT_EQ(got.size(), orientations.size());
        for (size_t o = 0; o < orientations.size(); ++o) {
            SCOPED_TRACE(::testing::Message() << "scene " << i << ", orientation " << o);
            const std::array<double, 2> want =
                ray_offset_mm(rotate_scene(scenes[i], {Material{}}, orientations[o]), {1.25, -0.5});
            EXPECT_EQ(std::bit_cast<uint64_t>(got[o][0]), std::bit_cast<uint64_t>(want[0]));
            EXPECT_EQ(std::bit_cast<uint64_t>(got[o][1]), std::bit_cast<uint64_t>(want[1]));
        }
    }
}

}  // namespace
}  // namespace vexil
