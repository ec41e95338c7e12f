// Pad detection: the bands' triangles rasterised into 4-connected boxes, and
// the search over material exclusions that finds the chip's body.
//
// detect_pads_iterative asks for up to 1 + m + m(m-1)/2 detections per
// orientation (m materials), each identical to a detect_pads call with its own
// excluded set. What is shared between the candidates, and why it is exact:
//
// - The bands depend only on the scene, so they are found once.
// - Each band's triangles are split once by material, with each material's
//   XY extent. A candidate's band triangles are the union of its included
//   materials' lists, and its extent the union of their extents (minimum and
//   maximum are exact and order-free), so its grid (x0, y0, nx, ny) is the
//   grid detect_pads would build.
// - A candidate's result depends only on which of a band's materials it keeps.
//   Excluding a material that has no triangles in the band changes nothing,
//   so results are cached per band by the kept set, and a candidate that
//   excludes a material absent from every band is skipped: it equals an
//   earlier candidate, and on a tie the earlier candidate wins anyway.
// - Covered cells are NOT shareable across candidates in general: the grid
//   origin is xmin - s, and when an exclusion moves xmin the new lattice is
//   offset by (xmin_c - xmin), generally not a whole number of cells, so cell
//   centres and hence the barycentric tests differ. They are shareable between
//   candidates that land on the same grid, which is the common case (the
//   excluded material rarely defines the extent). So the covered cells are
//   cached per (grid, material) as deduplicated index lists, within a memory
//   budget; a candidate then marks the union of its materials' lists. Past
//   the budget a material is rasterised directly for each candidate.
// - Each candidate touches only the cells it marks: the byte grid is reused and
//   cleared through the list of marked cells, and labelling flood-fills from
//   those cells instead of scanning the grid (see pad_raster.cpp).
//
// When more than kMaxSearchMaterials materials have band triangles, the single
// and pair candidates are drawn from the kMaxSearchMaterials of them whose
// band triangles span the largest XY boxes (see widest_materials), so that a
// model with a material per triangle costs a fixed number of detections per
// orientation instead of one per pair. At or below the bound the candidates
// are exactly those above. The per-grid cell cache holds entries only for the
// materials it has built, charged to the budget, so its memory does not grow
// with grids times materials either.
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "detect/detect.h"
#include "detect/detect_scratch.h"
#include "detect/pad_raster.h"
#include "detect/pad_search.h"
#include "detect/tri_range.h"
#include "detect/z_ranges.h"
#include "util/num.h"

namespace vexil {

namespace {

using Mask = std::vector<uint64_t>;  // one bit per band material (local index)

double cell_size(const DetectionParams& p) {
    const double from_pitch = p.pad_pitch_mm * 0.125;
    return std::isnan(from_pitch) ? p.raster_step : std::fmax(from_pitch, p.raster_step);
}

struct BandMaterial {
    uint32_t material = 0;
    std::vector<uint32_t> tris;  // indices into the scene's triangles
    Extent extent;
};

// One grid met in a band, with the covered cells of the materials built on
// it so far. Sparse: a band of thousands of materials may meet a grid per
// candidate, and most materials are never built on most of them.
struct GridCells {
    GridGeom geom;
    std::unordered_map<size_t, std::vector<uint32_t>> cells;  // by local material index
    std::unordered_set<size_t> over;                           // found past the budget
};

// What keeping one built (or refused) material costs the cache budget beyond
// its cells, in cell indices: the hash node and the list's header.
constexpr size_t kCacheEntryCost = 16;

struct BandWork {
    Band band;
    std::vector<BandMaterial> mats;  // ascending material index
    std::vector<GridCells> grids;
    std::map<Mask, std::vector<DetectedBbox>> results;
};

class Detector {
public:
    // cache_budget: how many covered-cell indices may be kept for reuse (0:
    // rasterise every candidate afresh).
    Detector(const OrientedScene& scene, const DetectionParams& params, size_t cache_budget,
             DetectScratch& scratch)
        : scene_(scene),
          s_(cell_size(params)),
          touch_(params.cover == RasterCover::Touch),
          cache_budget_(cache_budget),
          state_(scratch.cell_state),
          marked_(scratch.marked),
          stack_(scratch.stack),
          z_lo_(scratch.z_lo),
          z_hi_(scratch.z_hi) {
        if (keeps_bands(scratch, params, scene.tris.size())) {
            for (const DetectScratch::KeptBand& kb : scratch.kept) bands_.push_back(reuse_band(kb));
            return;
        }
        tri_z_ranges(scene.tris, z_lo_, z_hi_);
        for (const Band& band : detect_bands_from(scene, z_lo_, params, scratch.band_bins))
            bands_.push_back(split_band(band));
        scratch.kept.clear();
        for (const BandWork& bw : bands_) {
            DetectScratch::KeptBand kb{bw.band, {}};
            for (const BandMaterial& bm : bw.mats) kb.tris.emplace_back(bm.material, bm.tris);
            scratch.kept.push_back(std::move(kb));
        }
        scratch.kept_min_band_mm = params.min_band_mm;
        scratch.kept_band_gap_mm = params.band_gap_mm;
        scratch.kept_plane = params.plane;
        scratch.kept_hole_pads = params.hole_pads;
        scratch.kept_smd_pads = params.smd_pads;
        scratch.kept_tri_count = scene.tris.size();
        scratch.have_kept = true;
    }

    // Material indices below `limit` that have triangles in some band, ascending.
    std::vector<uint32_t> band_materials(size_t limit) const {
        std::set<uint32_t> ids;
        for (const BandWork& bw : bands_)
            for (const BandMaterial& bm : bw.mats)
                if (bm.material < limit) ids.insert(bm.material);
        return {ids.begin(), ids.end()};
    }

    // The `bound` materials of `present` (ascending, as band_materials gives
    // them) whose band triangles span the largest XY boxes, summed over the
    // bands, in ascending order again; all of `present` when it is no longer.
    // Ties go to more triangles, then to the lower index. A body face that
    // joins contacts, or a frame that links them, has to reach across them,
    // so the widest materials are those whose exclusion can change the count.
    std::vector<uint32_t> widest_materials(const std::vector<uint32_t>& present, size_t bound) const {
        if (present.size() <= bound) return present;
        struct Rank {
            uint32_t material;
            double span = 0;
            size_t tris = 0;
        };
        std::vector<Rank> ranks;
        ranks.reserve(present.size());
        for (uint32_t m : present) ranks.push_back({m});
        for (const BandWork& bw : bands_) {
            for (const BandMaterial& bm : bw.mats) {
                auto it = std::lower_bound(ranks.begin(), ranks.end(), bm.material,
                                           [](const Rank& r, uint32_t m) { return r.material < m; });
                if (it == ranks.end() || it->material != bm.material) continue;
                it->span += box_area(bm.extent);
                it->tris += bm.tris.size();
            }
        }
        auto wider = [](const Rank& a, const Rank& b) {
            if (a.span != b.span) return a.span > b.span;
            if (a.tris != b.tris) return a.tris > b.tris;
            return a.material < b.material;
        };
        std::partial_sort(ranks.begin(), ranks.begin() + static_cast<std::ptrdiff_t>(bound), ranks.end(), wider);
        std::vector<uint32_t> out;
        out.reserve(bound);
        for (size_t i = 0; i < bound; ++i) out.push_back(ranks[i].material);
        std::sort(out.begin(), out.end());
        return out;
    }

    // The kept-material mask of every band for one excluded set.
    std::vector<Mask> masks(const std::vector<uint32_t>& excluded) const {
        std::vector<Mask> out;
        out.reserve(bands_.size());
        for (const BandWork& bw : bands_) {
            Mask m((bw.mats.size() + 63) / 64, 0);
            for (size_t k = 0; k < bw.mats.size(); ++k) m[k / 64] |= uint64_t{1} << (k % 64);
            for (uint32_t e : excluded) {
                const size_t k = local_index(bw, e);
                if (k < bw.mats.size()) m[k / 64] &= ~(uint64_t{1} << (k % 64));
            }
            out.push_back(std::move(m));
        }
        return out;
    }

    const std::vector<DetectedBbox>& boxes(size_t band, const Mask& mask) {
        BandWork& bw = bands_[band];
        auto it = bw.results.find(mask);
        if (it == bw.results.end()) it = bw.results.emplace(mask, detect(bw, mask)).first;
        return it->second;
    }

private:
    // The area of an extent's box; 0 for an empty one or one whose area is
    // not a number (coordinates that are not numbers leave it empty), so that
    // the ranking's order is strict.
    static double box_area(const Extent& e) {
        if (!(e.xmax >= e.xmin && e.ymax >= e.ymin)) return 0;
        const double a = (e.xmax - e.xmin) * (e.ymax - e.ymin);
        return std::isnan(a) ? 0 : a;
    }

    static size_t local_index(const BandWork& bw, uint32_t material) {
        auto it = std::lower_bound(bw.mats.begin(), bw.mats.end(), material,
                                   [](const BandMaterial& bm, uint32_t m) { return bm.material < m; });
        return (it != bw.mats.end() && it->material == material) ? size_t(it - bw.mats.begin()) : SIZE_MAX;
    }

    BandWork split_band(const Band& band) const {
        BandWork bw;
        bw.band = band;
        std::map<uint32_t, BandMaterial> by_material;
        BandMaterial* last = nullptr;  // meshes come in runs of one material
        for (size_t i = 0; i < scene_.tris.size(); ++i) {
            // tri_within_z, from the ranges found once for every band.
            if (!(z_lo_[i] >= band.z_lo && z_hi_[i] <= band.z_hi)) continue;
            const Tri& t = scene_.tris[i];
            if (!last || last->material != t.material) {
                last = &by_material[t.material];
                last->material = t.material;
            }
            last->tris.push_back(static_cast<uint32_t>(i));
            extend(last->extent, t);
        }
        for (auto& [id, bm] : by_material) bw.mats.push_back(std::move(bm));
        return bw;
    }

    // A band found at the previous detection: the same triangles, their
    // extents taken afresh in the same order as split_band takes them.
    BandWork reuse_band(const DetectScratch::KeptBand& kb) const {
        BandWork bw;
        bw.band = kb.band;
        for (const auto& [material, tris] : kb.tris) {
            BandMaterial bm;
            bm.material = material;
            bm.tris = tris;
            for (uint32_t i : tris) extend(bm.extent, scene_.tris[i]);
            bw.mats.push_back(std::move(bm));
        }
        return bw;
    }

    template <class F>
    static void for_each_kept(const Mask& mask, F&& f) {
        for (size_t w = 0; w < mask.size(); ++w) {
            for (uint64_t bits = mask[w]; bits != 0; bits &= bits - 1) f(w * 64 + std::countr_zero(bits));
        }
    }

    std::vector<DetectedBbox> detect(BandWork& bw, const Mask& mask) {
        Extent e;
        bool any = false;
        for_each_kept(mask, [&](size_t k) {
            extend(e, bw.mats[k].extent);
            any = true;
        });
        if (!any) return {};
        const std::optional<GridGeom> geom = grid_for(e, s_);
        if (!geom) return {};

        GridCells* gc = nullptr;
        for (GridCells& g : bw.grids)
            if (g.geom == *geom) gc = &g;
        if (!gc) {
            bw.grids.push_back({*geom, {}, {}});
            gc = &bw.grids.back();
        }
        const size_t cells = geom->nx * geom->ny;
        if (state_.size() < cells) state_.resize(cells, 0);

        marked_.clear();
        for_each_kept(mask, [&](size_t k) { mark_material(bw, *gc, k); });
        return label_boxes(*geom, bw.band.source, marked_, state_, stack_);
    }

    // Marks one material's covered cells into state_/marked_ (value 1).
    void mark_material(const BandWork& bw, GridCells& gc, size_t k) {
        auto mark = [this](uint32_t c) {
            if (state_[c] == 0) {
                state_[c] = 1;
                marked_.push_back(c);
            }
        };
        auto built = gc.cells.find(k);
        if (built == gc.cells.end() && !gc.over.count(k)) built = build_cells(bw, gc, k);
        if (built != gc.cells.end()) {
            for (uint32_t c : built->second) mark(c);
            return;
        }
        for (uint32_t ti : bw.mats[k].tris) raster(scene_.tris[ti], gc.geom, mark);
    }

    // The material's covered cells, deduplicated with bit 4 of state_ (bits 0
    // and 1 may be in use by the candidate being marked), kept in gc.cells;
    // gc.cells.end() when they are not kept. A material past the budget is
    // remembered in gc.over while the budget still pays for the entry, so
    // that it is not tried again.
    std::unordered_map<size_t, std::vector<uint32_t>>::iterator build_cells(const BandWork& bw, GridCells& gc,
                                                                           size_t k) {
        const size_t left = cache_budget_ - std::min(cached_, cache_budget_);
        if (left < kCacheEntryCost) return gc.cells.end();
        const size_t room = left - kCacheEntryCost;
        std::vector<uint32_t> list;
        bool over = false;
        auto visit = [&](uint32_t c) {
            if (over || (state_[c] & 4)) return;
            if (list.size() == room) {
                over = true;
                return;
            }
            state_[c] |= 4;
            list.push_back(c);
        };
        for (uint32_t ti : bw.mats[k].tris) {
            raster(scene_.tris[ti], gc.geom, visit);
            if (over) break;
        }
        for (uint32_t c : list) state_[c] &= static_cast<uint8_t>(~4);
        cached_ += kCacheEntryCost;
        if (over) {
            gc.over.insert(k);
            return gc.cells.end();
        }
        cached_ += list.size();
        return gc.cells.emplace(k, std::move(list)).first;
    }

    template <class Visit>
    void raster(const Tri& t, const GridGeom& g, Visit&& visit) const {
        if (touch_) rasterise_touching(t, g, visit);
        else rasterise(t, g, visit);
    }

    const OrientedScene& scene_;
    double s_;
    bool touch_;
    size_t cache_budget_;
    std::vector<BandWork> bands_;
    size_t cached_ = 0;
    // Scratch reused by every candidate (and borrowed from the caller, who may
    // reuse it for the next orientation); state_ is all 0 between detections.
    std::vector<uint8_t>& state_;
    std::vector<uint32_t>& marked_;
    std::vector<uint32_t>& stack_;
    std::vector<float>& z_lo_;  // every triangle's Z range in this orientation
    std::vector<float>& z_hi_;
};

struct Score {
    int64_t e = 0;
    int64_t r = 0;
    bool operator<(const Score& o) const { return e != o.e ? e < o.e : r < o.r; }
};

int64_t scaled(uint64_t diff, int64_t weight) {
    return diff > static_cast<uint64_t>(INT64_MAX / weight) ? INT64_MAX : static_cast<int64_t>(diff) * weight;
}

// Count error first (a missing contact weighs ten extra ones), then how far
// the largest box is from the upper-median box.
Score score(std::vector<double> areas, size_t pad_count) {
    Score sc;
    const size_t k = areas.size();
    sc.e = count_error(k, pad_count);
    if (k == 0) return sc;
    std::sort(areas.begin(), areas.end());
    const double median = areas[k / 2];
    if (median > 1e-9) sc.r = saturate_cast<int64_t>(areas.back() / median * 1000.0);
    return sc;
}

}  // namespace

int64_t count_error(size_t boxes, size_t pads) {
    if (boxes < pads) return scaled(pads - boxes, 100);
    if (boxes > pads) return scaled(boxes - pads, 10);
    return 0;
}

bool keeps_bands(const DetectScratch& scratch, const DetectionParams& params, size_t tri_count) {
    // The bands depend on the triangles' Z and two of the parameters only
    // (compared bit for bit, NaN included).
    const bool same_params =
        std::bit_cast<uint64_t>(params.min_band_mm) == std::bit_cast<uint64_t>(scratch.kept_min_band_mm) &&
        std::bit_cast<uint64_t>(params.band_gap_mm) == std::bit_cast<uint64_t>(scratch.kept_band_gap_mm) &&
        params.plane == scratch.kept_plane && params.hole_pads == scratch.kept_hole_pads &&
        params.smd_pads == scratch.kept_smd_pads;
    return scratch.same_z && scratch.have_kept && same_params && scratch.kept_tri_count == tri_count;
}

std::vector<DetectedBbox> detect_pads(const OrientedScene& scene, const DetectionParams& params,
                                      const std::vector<uint32_t>& excluded) {
    DetectScratch scratch;
    Detector det(scene, params, /*cache_budget=*/0, scratch);
    const std::vector<Mask> masks = det.masks(excluded);
    std::vector<DetectedBbox> out;
    for (size_t b = 0; b < masks.size(); ++b) {
        const auto& boxes = det.boxes(b, masks[b]);
        out.insert(out.end(), boxes.begin(), boxes.end());
    }
    return out;
}

std::vector<DetectedBbox> detect_pads_iterative(const OrientedScene& scene, const DetectionParams& params,
                                                size_t fp_pad_count, DetectScratch* scratch) {
    return detect_pads_iterative_with_budget(scene, params, fp_pad_count, kCellCacheBudget, scratch);
}

std::vector<DetectedBbox> detect_pads_iterative_with_budget(const OrientedScene& scene,
                                                            const DetectionParams& params, size_t fp_pad_count,
                                                            size_t cell_cache_budget, DetectScratch* lent) {
    DetectScratch own;
    DetectScratch& scratch = lent != nullptr ? *lent : own;
    Detector det(scene, params, cell_cache_budget, scratch);
    std::vector<const std::vector<DetectedBbox>*> best;
    Score best_score;
    bool have_best = false;
    std::vector<double> areas;
    auto consider = [&](const std::vector<uint32_t>& excluded) {
        const std::vector<Mask> masks = det.masks(excluded);
        std::vector<const std::vector<DetectedBbox>*> parts;
        areas.clear();
        for (size_t b = 0; b < masks.size(); ++b) {
            parts.push_back(&det.boxes(b, masks[b]));
            for (const DetectedBbox& box : *parts.back()) areas.push_back(box.area_mm2);
        }
        const Score sc = score(areas, fp_pad_count);
        if (!have_best || sc < best_score) {
            best = std::move(parts);
            best_score = sc;
            have_best = true;
        }
    };

    // The candidates in their fixed order ({}, every {m}, every {m1, m2} when
    // there are more than two materials), except those excluding a material
    // with no band triangles: such a candidate equals the one without that
    // material, which comes earlier and wins the tie. Past
    // kMaxSearchMaterials band materials, m, m1 and m2 range over the widest
    // of them only.
    const size_t n = scene.materials.size();
    const std::vector<uint32_t> present = det.band_materials(n);
    const std::vector<uint32_t> searched = det.widest_materials(present, kMaxSearchMaterials);
    if (params.body_first) {
        std::vector<uint32_t> body;
        for (uint32_t m : classify_body_materials(scene.materials))
            if (std::binary_search(present.begin(), present.end(), m)) body.push_back(m);
        if (!body.empty() && body.size() < present.size()) consider(body);
    }
    consider({});
    for (uint32_t m : searched) consider({m});
    if (n > 2) {
        for (size_t a = 0; a < searched.size(); ++a)
            for (size_t b = a + 1; b < searched.size(); ++b) consider({searched[a], searched[b]});
    }

    std::vector<DetectedBbox> out;
    for (const auto* part : best) out.insert(out.end(), part->begin(), part->end());
    return out;
}

}  // namespace vexil
