#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "detect/detect.h"
#include "detect/detect_scratch.h"
#include "detect/pad_search.h"
#include "testkit/fixtures.h"
#include "util/num.h"

namespace vexil {
namespace {

using testing::add_rect;
using testing::oriented;
using testing::tri;

// ---------------------------------------------------------------------------
// A deliberately plain reading of pad detection: full grids, a row-major scan,
// a label per cell, every candidate detected from scratch. The optimised
// implementation must return exactly what this returns.

bool ignored(const std::vector<uint32_t>& excluded, uint32_t m) {
    return !excluded.empty() && std::find(excluded.begin(), excluded.end(), m) != excluded.end();
}

// Smallest / largest of three values, skipping NaN; NaN when all are NaN.
template <class T>
T lowest(T a, T b, T c) {
    T r = NAN;
    for (T v : {a, b, c})
        if (!std::isnan(v) && (std::isnan(r) || v < r)) r = v;
    return r;
}
template <class T>
T highest(T a, T b, T c) {
    return -lowest(-a, -b, -c);
}

std::vector<DetectedBbox> reference_detect_pads(const OrientedScene& scene, const DetectionParams& params,
                                                const std::vector<uint32_t>& excluded) {
    double s = params.pad_pitch_mm * 0.125;
    s = std::isnan(s) ? params.raster_step : std::max(s, params.raster_step);
    const double h = 0.5 * s;
    std::vector<DetectedBbox> out;
    for (const Band& band : detect_bands(scene, params)) {
        TriList bt;
        for (const Tri& t : scene.tris) {
            if (ignored(excluded, t.material)) continue;
            const float lo = lowest(t.verts[0][2], t.verts[1][2], t.verts[2][2]);
            const float hi = highest(t.verts[0][2], t.verts[1][2], t.verts[2][2]);
            if (lo >= band.z_lo && hi <= band.z_hi) bt.push_back(t);
        }
        if (bt.empty()) continue;
        double xmin = INFINITY, ymin = INFINITY, xmax = -INFINITY, ymax = -INFINITY;
        for (const Tri& t : bt) {
            for (const Vec3f& v : t.verts) {
                if (v[0] < xmin) xmin = v[0];
                if (v[1] < ymin) ymin = v[1];
                if (v[0] > xmax) xmax = v[0];
                if (v[1] > ymax) ymax = v[1];
            }
        }
        const double x0 = xmin - s, y0 = ymin - s;
        const uint64_t nx = std::max<uint64_t>(saturate_cast<uint64_t>(std::ceil((xmax + s - x0) / s)), 1);
        const uint64_t ny = std::max<uint64_t>(saturate_cast<uint64_t>(std::ceil((ymax + s - y0) / s)), 1);
        if (static_cast<unsigned __int128>(nx) * ny > 50'000'000) continue;
        std::vector<uint8_t> grid(nx * ny, 0);
        for (const Tri& t : bt) {
            const double ax = t.verts[0][0], ay = t.verts[0][1], bx = t.verts[1][0], by = t.verts[1][1];
            const double cx = t.verts[2][0], cy = t.verts[2][1];
            const double mnx = lowest(ax, bx, cx), mxx = highest(ax, bx, cx);
            const double mny = lowest(ay, by, cy), mxy = highest(ay, by, cy);
            const uint64_t i0 = saturate_cast<uint64_t>(std::floor((mnx - x0) / s));
            const uint64_t i1 = std::min(saturate_cast<uint64_t>(std::ceil((mxx - x0) / s)), nx);
            const uint64_t j0 = saturate_cast<uint64_t>(std::floor((mny - y0) / s));
            const uint64_t j1 = std::min(saturate_cast<uint64_t>(std::ceil((mxy - y0) / s)), ny);
            const double d = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
            for (uint64_t j = j0; j < j1; ++j) {
                for (uint64_t i = i0; i < i1; ++i) {
                    bool in = std::fabs(d) < 1e-12;
                    if (!in) {
                        const double px = (i + 0.5) * s + x0, py = (j + 0.5) * s + y0;
                        const double lb = ((px - ax) * (cy - ay) - (cx - ax) * (py - ay)) / d;
                        const double lc = ((bx - ax) * (py - ay) - (px - ax) * (by - ay)) / d;
                        in = lb >= -1e-9 && lc >= -1e-9 && 1 - lb - lc >= -1e-9;
                    }
                    if (in) grid[j * nx + i] = 1;
                }
            }
        }
        std::vector<uint32_t> label(nx * ny, 0);
        std::vector<DetectedBbox> boxes;
        for (uint64_t j = 0; j < ny; ++j) {
            for (uint64_t i = 0; i < nx; ++i) {
                if (!grid[j * nx + i] || label[j * nx + i]) continue;
                const uint32_t id = static_cast<uint32_t>(boxes.size() + 1);
                DetectedBbox b;
                b.bbox_min = {INFINITY, INFINITY};
                b.bbox_max = {-INFINITY, -INFINITY};
                std::vector<std::pair<uint64_t, uint64_t>> stack{{i, j}};
                label[j * nx + i] = id;
                while (!stack.empty()) {
                    auto [ci, cj] = stack.back();
                    stack.pop_back();
                    const double cx = (ci + 0.5) * s + x0, cy = (cj + 0.5) * s + y0;
                    b.bbox_min = {std::min(b.bbox_min[0], cx - h), std::min(b.bbox_min[1], cy - h)};
                    b.bbox_max = {std::max(b.bbox_max[0], cx + h), std::max(b.bbox_max[1], cy + h)};
                    const std::pair<int64_t, int64_t> nbs[4] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
                    for (auto [di, dj] : nbs) {
                        const int64_t ni = int64_t(ci) + di, nj = int64_t(cj) + dj;
                        if (ni < 0 || nj < 0 || ni >= int64_t(nx) || nj >= int64_t(ny)) continue;
                        const uint64_t k = uint64_t(nj) * nx + uint64_t(ni);
                        if (grid[k] && !label[k]) {
                            label[k] = id;
                            stack.push_back({uint64_t(ni), uint64_t(nj)});
                        }
                    }
                }
                b.centroid = {(b.bbox_min[0] + b.bbox_max[0]) / 2, (b.bbox_min[1] + b.bbox_max[1]) / 2};
                b.area_mm2 = (b.bbox_max[0] - b.bbox_min[0]) * (b.bbox_max[1] - b.bbox_min[1]);
                b.band = band.source;
                boxes.push_back(b);
            }
        }
        out.insert(out.end(), boxes.begin(), boxes.end());
    }
    return out;
}

std::vector<DetectedBbox> reference_iterative(const OrientedScene& scene, const DetectionParams& params, size_t p) {
    const size_t n = scene.materials.size();
    std::vector<std::vector<uint32_t>> cands{{}};
    for (uint32_t m = 0; m < n; ++m) cands.push_back({m});
    if (n > 2)
        for (uint32_t a = 0; a < n; ++a)
            for (uint32_t b = a + 1; b < n; ++b) cands.push_back({a, b});
    std::vector<DetectedBbox> best;
    std::pair<int64_t, int64_t> best_score{INT64_MAX, INT64_MAX};
    bool have = false;
    for (const auto& ex : cands) {
        auto boxes = reference_detect_pads(scene, params, ex);
        const int64_t k = int64_t(boxes.size()), pp = int64_t(p);
        const int64_t e = k == pp ? 0 : k < pp ? (pp - k) * 100 : (k - pp) * 10;
        int64_t r = 0;
        if (k > 0) {
            std::vector<double> areas;
            for (const auto& b : boxes) areas.push_back(b.area_mm2);
            std::sort(areas.begin(), areas.end());
            const double m = areas[k / 2];
            if (m > 1e-9) r = saturate_cast<int64_t>(areas.back() / m * 1000);
        }
        if (!have || std::make_pair(e, r) < best_score) {
            best = boxes;
            best_score = {e, r};
            have = true;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------

bool same_boxes(const std::vector<DetectedBbox>& a, const std::vector<DetectedBbox>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].bbox_min != b[i].bbox_min || a[i].bbox_max != b[i].bbox_max || a[i].centroid != b[i].centroid ||
            a[i].area_mm2 != b[i].area_mm2 || a[i].band != b[i].band)
            return false;
    }
    return true;
}

TEST(DetectPadsIterative, ExcludingTheBodyRevealsTheContacts) {
    // Two materials, and a thousand of which only two reach the band (the
    // others must not cost half a million pair candidates).
    for (uint32_t n_materials : {2u, 1000u}) {
        SCOPED_TRACE(n_materials);
        const uint32_t body = n_materials == 2 ? 1 : 700;
        TriList tris;
        add_rect(tris, -1, -1, 5, 5, 0, body);  // body underside resting on the board
        for (float x : {0.0f, 3.0f})
            for (float y : {0.0f, 3.0f}) add_rect(tris, x, y, x + 1, y + 1, 0, 0);
        add_rect(tris, -1, -1, 5, 5, 1.5f, body);  // top face
        const OrientedScene scene = oriented(tris, n_materials);
        EXPECT_EQ(detect_pads(scene, {}, {}).size(), 1u);
        const auto got = detect_pads_iterative(scene, {}, 4);
        EXPECT_EQ(got.size(), 4u);
        EXPECT_TRUE(same_boxes(got, detect_pads(scene, {}, {body})));
    }
}

// Each case: pads per material (x positions of 1 mm squares, or sized
// squares), the footprint's pad count, and the boxes expected back.
TEST(DetectPadsIterative, CandidateScoring) {
    struct Pad {
        float x, y, size;
        uint32_t mat;
    };
    struct Case {
        const char* what;
        size_t n_materials;
        std::vector<Pad> pads;
        size_t pad_count;
        std::vector<float> want_x;  // bbox_min.x of the chosen boxes
    };
    std::vector<Pad> nine_and_three;
    for (int i = 0; i < 9; ++i) nine_and_three.push_back({2.0f * i, 0, 1, 0});
    for (int i = 0; i < 3; ++i) nine_and_three.push_back({2.0f * i + 40, 0, 1, 1});
    const Case cases[] = {
        // 12 boxes (e = 20) beat 9 (e = 100) and 3 (e = 700).
        {"p = 10: extra boxes cost less than missing ones", 2, nine_and_three, 10,
         {0, 2, 4, 6, 8, 10, 12, 14, 16, 40, 42, 44}},
        // {0} leaves C, D with areas [1, 9]: the upper median is 9, r = 1000,
        // equal to {1}'s A, B; the earlier candidate wins. (A lower median
        // would give r = 9000 and pick A, B.)
        {"upper median and earliest on ties", 2, {{0, 0, 1, 0}, {2, 0, 1, 0}, {4, 0, 1, 1}, {6, 0, 3, 1}}, 2, {4, 6}},
        // Both two-material exclusions leave three boxes; the one whose largest
        // box is closest to the median wins although it comes later.
        {"area spread decides among equal counts", 3,
         {{10, 0, 1, 0}, {12, 0, 1, 0}, {14, 0, 1, 0}, {0, 0, 1, 1}, {2, 0, 1, 1}, {4, 0, 2, 1}, {20, 0, 1, 2}},
         3,
         {10, 12, 14}},
        // A marking on top of a pad changes nothing in the count or spread:
        // the unfiltered candidate is kept.
        {"ties keep the unfiltered candidate", 2, {{0, 0, 1, 0}, {0.25f, 0.25f, 0.5f, 1}}, 1, {0}},
        {"no materials left: empty", 1, {}, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriList tris;
        for (const Pad& p : c.pads) add_rect(tris, p.x, p.y, p.x + p.size, p.y + p.size, 0, p.mat);
        const OrientedScene scene = oriented(tris, c.n_materials);
        const auto got = detect_pads_iterative(scene, {}, c.pad_count);
        std::vector<float> xs;
        for (const auto& b : got) xs.push_back(static_cast<float>(b.bbox_min[0]));
        EXPECT_EQ(xs, c.want_x);
        EXPECT_TRUE(same_boxes(got, reference_iterative(scene, {}, c.pad_count)));
    }
}

// Past kMaxSearchMaterials band materials the exclusions are drawn from the
// widest of them; at the bound every band material is tried, as in the plain
// reading. Pads are 0.5 mm squares on a 1 mm grid, each its own material; a
// body underside (in one or two materials, after the pads) joins them all,
// and a thin link of the last material joins the first two.
TEST(DetectPadsIterative, ManyMaterialsSearchTheWidestOnly) {
    struct Case {
        const char* what;
        uint32_t pads;
        uint32_t body_pieces;  // 0, 1 or 2
        bool link;
        size_t want_boxes;
    };
    static_assert(kMaxSearchMaterials == 16, "the first two cases sit at and just past the bound");
    const Case cases[] = {
        {"at the bound the narrow link is found, as the plain reading finds it", 15, 0, true, 15},
        {"one past the bound the narrow link is not among the widest", 16, 0, true, 15},
        {"a body among 300 contact materials", 300, 1, false, 300},
        {"a body in two pieces among 1,000 contact materials", 1000, 2, false, 1000},
        {"a body and a link among 1,000: the link stays", 1000, 1, true, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TriList tris;
        const uint32_t cols = 40;
        for (uint32_t k = 0; k < c.pads; ++k) {
            const float x = float(k % cols), y = float(k / cols);
            add_rect(tris, x, y, x + 0.5f, y + 0.5f, 0, k);
        }
        const float w = float(std::min(c.pads, cols)), h = float((c.pads + cols - 1) / cols);
        std::vector<uint32_t> body;
        for (uint32_t b = 0; b < c.body_pieces; ++b) {
            body.push_back(c.pads + b);
            const float piece = (w + 0.5f) / float(c.body_pieces);
            add_rect(tris, -0.5f + piece * float(b), -0.5f, -0.5f + piece * float(b + 1), h, 0, c.pads + b);
        }
        const uint32_t n_materials = c.pads + c.body_pieces + (c.link ? 1 : 0);
        if (c.link) add_rect(tris, 0.4f, 0.125f, 1.1f, 0.375f, 0, n_materials - 1);
        add_rect(tris, -0.5f, -0.5f, w, h, 1.5f, 0);  // a lid above the band
        const OrientedScene scene = oriented(tris, n_materials);
        DetectionParams params;
        params.pad_pitch_mm = 1.0;

        const auto got = detect_pads_iterative(scene, params, c.pads);
        EXPECT_EQ(got.size(), c.want_boxes);
        if (n_materials <= kMaxSearchMaterials) {
            EXPECT_TRUE(same_boxes(got, reference_iterative(scene, params, c.pads)));
        }
        // (With the link kept, leaving out pad 0 as well keeps the count and
        // shrinks the joined box, which the spread prefers.)
        if (!body.empty() && !c.link) {
            EXPECT_TRUE(same_boxes(got, detect_pads(scene, params, body)));
        }
        // No cell cache, and one running out part-way, change nothing.
        if (c.pads <= 300) {
            for (size_t budget : {size_t{0}, size_t{5000}})
                EXPECT_TRUE(same_boxes(detect_pads_iterative_with_budget(scene, params, c.pads, budget), got))
                    << budget;
        }
    }
}

// Random scenes mixing large body faces, small pads, slivers, vertical walls,
// grid-aligned and off-grid coordinates, several materials and sometimes a
// second contact level.
OrientedScene random_scene(std::mt19937& rng) {
    std::uniform_int_distribution<int> n_mat_d(1, 6), kind_d(0, 9), count_d(3, 40);
    std::uniform_real_distribution<float> pos(-3, 3), size(0.05f, 1.5f), unit(0, 1);
    const int n_mat = n_mat_d(rng);
    std::uniform_int_distribution<uint32_t> mat_d(0, n_mat);  // n_mat: a material past the list
    auto snap = [&](float v) { return unit(rng) < 0.5f ? std::round(v * 16) / 16 : v; };
    TriList tris;
    const bool two_levels = unit(rng) < 0.3f;
    const int n = count_d(rng);
    for (int k = 0; k < n; ++k) {
        const uint32_t m = mat_d(rng);
        const float z = two_levels && unit(rng) < 0.4f ? 5.05f : (unit(rng) < 0.8f ? 0.0f : 0.02f * unit(rng));
        const float x = snap(pos(rng)), y = snap(pos(rng));
        switch (kind_d(rng)) {
            case 0: add_rect(tris, x - 2, y - 2, x + 2 * size(rng), y + 2 * size(rng), z, m); break;  // body
            case 1: tris.push_back(tri({x, y, z}, {x + size(rng), y, z}, {x, y, z + 0.01f}, m)); break;  // wall
            case 2:
                tris.push_back(tri({x, y, z}, {snap(pos(rng)), snap(pos(rng)), z}, {snap(pos(rng)), snap(pos(rng)), z},
                                   m));
                break;
            case 3: tris.push_back(tri({x, y, z}, {x + 3, y + 0.001f, z}, {x + 1.5f, y + 0.0005f, z}, m)); break;
            default: {
                const float w = snap(size(rng)), hgt = snap(size(rng));
                add_rect(tris, x, y, x + w, y + hgt, z, m);
            }
        }
    }
    if (two_levels) tris.push_back(tri({0, 0, 0}, {0, 0, 10}, {0.1f, 0, 10}, 0));
    return oriented(tris, n_mat);
}

TEST(DetectPadsIterative, EqualsThePlainReadingOnRandomScenes) {
    std::mt19937 rng(20240611);
    const double pitches[] = {0.5, 0.4, 0.8, 1.27, 0.3, 0.65};
    int two_band_scenes = 0;
    // One working memory carried through every scene, as a run carries it
    // through its orientations: what a larger or two-band scene left in it
    // must not reach the next.
    DetectScratch shared;
    for (int iter = 0; iter < 200; ++iter) {
        SCOPED_TRACE(iter);
        const OrientedScene scene = random_scene(rng);
        DetectionParams params;
        params.pad_pitch_mm = pitches[iter % 6];
        if (detect_bands(scene, params).size() == 2) ++two_band_scenes;
        const size_t p = rng() % 14;
        const auto want = reference_iterative(scene, params, p);
        ASSERT_TRUE(same_boxes(detect_pads_iterative(scene, params, p), want)) << "pad count " << p;
        ASSERT_TRUE(same_boxes(detect_pads_iterative(scene, params, p, &shared), want)) << "shared scratch";
        // A small cell cache runs out part-way; none at all rasterises afresh.
        for (size_t budget : {size_t{0}, size_t{300}}) {
            ASSERT_TRUE(same_boxes(detect_pads_iterative_with_budget(scene, params, p, budget), want)) << budget;
            ASSERT_TRUE(same_boxes(detect_pads_iterative_with_budget(scene, params, p, budget, &shared), want))
                << budget << ", shared scratch";
        }
        std::vector<uint32_t> ex;
        for (uint32_t m = 0; m <= scene.materials.size(); ++m)
            if (rng() % 3 == 0) ex.push_back(m);
        ASSERT_TRUE(same_boxes(detect_pads(scene, params, ex), reference_detect_pads(scene, params, ex)));
    }
    EXPECT_GT(two_band_scenes, 10);  // the generator does reach the upper band
}

// A run vouches for the quarter turns about Z that every turned Z is the
// same; the detection then takes the bands found at the previous one, and
// only the band triangles are turned. Each orientation in turn, as a run
// goes, must still give what a fresh detection on the whole turn gives.
// Changing the band parameters in between must not let the kept bands (or
// the half-turned scene) through.
TEST(DetectPadsIterative, KeptBandsOfTheQuarterTurnsChangeNothing) {
    std::mt19937 rng(99);
    const std::vector<R3> rotations = all_24();
    auto same_column = [](const R3& a, const R3& b) {
        return std::memcmp(&a.m[2], &b.m[2], 4) == 0 && std::memcmp(&a.m[5], &b.m[5], 4) == 0 &&
               std::memcmp(&a.m[8], &b.m[8], 4) == 0;
    };
    for (int iter = 0; iter < 30; ++iter) {
        SCOPED_TRACE(iter);
        const OrientedScene model = random_scene(rng);
        DetectionParams params;
        params.pad_pitch_mm = 0.5;
        const size_t p = rng() % 14;
        DetectScratch scratch;
        OrientedScene turned;  // turned whole, or only its band triangles
        size_t partial_turns = 0;
        for (size_t i = 0; i < rotations.size(); ++i) {
            SCOPED_TRACE(i);
            DetectionParams asked = params;
            if (i == 6) asked.min_band_mm = 6.0;  // one band over both levels: nothing kept may be taken
            const std::vector<DetectedBbox> want =
                detect_pads_iterative(rotate_scene(model.tris, model.materials, rotations[i]), asked, p);
            scratch.same_z = i > 0 && same_column(rotations[i], rotations[i - 1]);
            if (rotate_scene_for_detection(model.tris, model.materials, rotations[i], asked, scratch, turned) ==
                SceneTurn::BandsOnly)
                ++partial_turns;
            ASSERT_TRUE(same_boxes(detect_pads_iterative(turned, asked, p, &scratch), want));
        }
        // Three of each four orientations keep the bands, but for the one
        // with other parameters and the one after it.
        EXPECT_EQ(partial_turns, 16u);
    }
}

}  // namespace
}  // namespace vexil
