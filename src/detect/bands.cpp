// Z-band detection: which horizontal slab(s) of the oriented model hold the
// contacts.
//
// The lowest band is always the bottom of the model, max(2 % of the height,
// min_band_mm) thick. Above it, a histogram of the triangles' lowest Z looks
// for a second contact level: the first bin holding at least six triangles
// after a run of empty bins at least band_gap_mm tall (a connector's pins
// under a raised housing, a body standing on leads).
//
// The arithmetic is single precision as in the rest of the mesh geometry. The
// histogram is kept sparse when its extent is huge (a stray vertex far away,
// an infinite coordinate): only non-empty bins are stored and runs of empty
// bins are counted arithmetically, which gives the same scan as a dense array
// without allocating one bin per 0.1 mm of a kilometre.
#include <algorithm>
#include <cmath>

#include "detect/detect.h"
#include "detect/tri_range.h"
#include "detect/z_ranges.h"
#include "util/num.h"

namespace vexil {

namespace {

constexpr uint64_t kDenseBinLimit = uint64_t{1} << 22;
constexpr size_t kInterleavedBinLimit = size_t{1} << 16;

struct Bin {
    uint64_t index;
    uint64_t count;
};

// Non-empty bins in ascending order.
std::vector<Bin> histogram(const std::vector<float>& z_lo, float z0, float c, uint64_t n_bins,
                           std::vector<uint64_t>& hits) {
    hits.clear();
    hits.reserve(z_lo.size());
    uint64_t top = 0;
    for (const float zt : z_lo) {
        const int64_t b = saturate_cast<int64_t>(std::floor((zt - z0) / c));
        if (b >= 0 && static_cast<uint64_t>(b) >= n_bins) continue;
        const uint64_t bin = b < 0 ? 0 : static_cast<uint64_t>(b);
        hits.push_back(bin);
        top = std::max(top, bin);
    }
    std::vector<Bin> bins;
    if (hits.empty()) return bins;
    if (top < kDenseBinLimit) {
        // Most triangles of a part fall into a handful of bins, so one count
        // per bin would make every increment wait for the previous one to
        // the same address; four interleaved count rows keep four
        // increments in flight, and their sums are the counts. (A single
        // row when the bins are many: then they are also spread thin.)
        const size_t width = static_cast<size_t>(top) + 1;
        const size_t rows = width <= kInterleavedBinLimit ? 4 : 1;
        std::vector<uint32_t> dense(rows * width, 0);
        size_t j = 0;
        for (; j + rows <= hits.size(); j += rows)
            for (size_t r = 0; r < rows; ++r) ++dense[r * width + hits[j + r]];
        for (; j < hits.size(); ++j) ++dense[hits[j]];
        for (size_t i = 0; i < width; ++i) {
            uint64_t count = 0;
            for (size_t r = 0; r < rows; ++r) count += dense[r * width + i];
            if (count != 0) bins.push_back({i, count});
        }
    } else {
        std::sort(hits.begin(), hits.end());
        for (uint64_t b : hits) {
            if (!bins.empty() && bins.back().index == b)
                ++bins.back().count;
            else
                bins.push_back({b, 1});
        }
    }
    return bins;
}

// The bands of a model standing on the board at z = 0 (or floating above it:
// then its lowest point stands in for the board). SMD contacts are the faces
// at the board plane, within kBoardSlackMm below it; a slab there as thick as
// the Lowest rule's. Pins through the board only count when the footprint has
// holes for them and they reach clearly below the plane: a shell lip or peg
// under an SMD part is no contact. Then the pins form the Lower band, and for
// a part that also has SMD pads the plane forms the Upper one (the run
// matches the Lower band to the holes and the Upper one to the SMD pads).
std::vector<Band> board_bands(const OrientedScene& scene, const DetectionParams& params) {
    const float z0 = scene.aabb_min[2];
    const float zb = z0 > 0.0f ? z0 : 0.0f;
    const float slack = static_cast<float>(kBoardSlackMm);
    const float h = std::fmax(scene.aabb_max[2] - zb, 1e-6f);
    const float t = static_cast<float>(std::fmax(static_cast<double>(h) * 0.02, params.min_band_mm));
    const Band plane{zb - slack, zb + t, BandSource::Single};
    const bool pins_below = z0 < zb - slack - t;
    if (!params.hole_pads || !pins_below) return {plane};
    // A through-hole part (no SMD pads): everything wholly below the board,
    // the tips of pins of every length (a connector's board locks reach
    // further down than its signal pins), while a pin's walls reach up into
    // the part and stay out. Its plane holds no contact, only the housing's
    // underside: a horizontal header's row of spacers, one per pin, fits the
    // hole count as well as the pins do and would be taken for them when it
    // happens to raster more evenly. An SMD part's holes take its shell's
    // legs, the lowest slab as in the Lowest rule: locating pegs of other
    // lengths, for holes without copper, stay out.
    if (!params.smd_pads) return {{z0, plane.z_lo, BandSource::Lower}};
    const float whole = std::fmax(scene.aabb_max[2] - z0, 1e-6f);
    const float tp = static_cast<float>(std::fmax(static_cast<double>(whole) * 0.02, params.min_band_mm));
    return {{z0, std::fmin(z0 + tp, plane.z_lo), BandSource::Lower}, {plane.z_lo, plane.z_hi, BandSource::Upper}};
}

}  // namespace

const char* band_source_name(BandSource source) {
    switch (source) {
        case BandSource::Single: return "Single";
        case BandSource::Lower: return "Lower";
        case BandSource::Upper: return "Upper";
    }
    return "Single";
}

void tri_z_ranges(const TriList& tris, std::vector<float>& lo, std::vector<float>& hi) {
    lo.resize(tris.size());
    hi.resize(tris.size());
    for (size_t i = 0; i < tris.size(); ++i) {
        lo[i] = tri_min(tris[i], 2);
        hi[i] = tri_max(tris[i], 2);
    }
}

std::vector<Band> detect_bands(const OrientedScene& scene, const DetectionParams& params) {
    std::vector<float> lo, hi;
    std::vector<uint64_t> hits;
    tri_z_ranges(scene.tris, lo, hi);
    return detect_bands_from(scene, lo, params, hits);
}

std::vector<Band> detect_bands_from(const OrientedScene& scene, const std::vector<float>& z_lo,
                                    const DetectionParams& params, std::vector<uint64_t>& hits) {
    // A model that does not reach above the board plane hangs under it
    // (flipped about it, or sunk): its z = 0 is no board it stands on.
    if (params.plane == ContactPlane::Board && scene.aabb_max[2] > static_cast<float>(kBoardSlackMm))
        return board_bands(scene, params);
    const float z0 = scene.aabb_min[2];
    const float h = std::fmax(scene.aabb_max[2] - z0, 1e-6f);
    const float c = std::fmax(std::fmin(h / 30.0f, 0.1f), 0.01f);
    const uint64_t n = saturate_cast<uint64_t>(std::ceil(h / c));
    const uint64_t n_bins = std::max<uint64_t>(n, 1);

    const float t = static_cast<float>(std::fmax(static_cast<double>(h) * 0.02, params.min_band_mm));
    const Band lower{z0, z0 + t, BandSource::Single};

    const uint64_t g = saturate_cast<uint64_t>(std::ceil(static_cast<float>(params.band_gap_mm) / c));
    const uint64_t s = std::min(saturate_cast<uint64_t>(std::floor(((z0 + t) - z0) / c)), n_bins - 1) + 1;

    // Scan bins s .. n-1: an upper band starts at the first bin with six or
    // more triangles once g consecutive empty bins have been seen. A sparse
    // bin list stands for the dense scan: the empty bins between two stored
    // ones extend the current run of empties.
    uint64_t empty_run = 0;
    bool gap = false;
    uint64_t next = s;  // first bin index not yet scanned
    for (const Bin& bin : histogram(z_lo, z0, c, n_bins, hits)) {
        if (bin.index < s) continue;
        if (bin.index >= n) break;
        const uint64_t empties = bin.index - next;
        if (empties > 0) {
            empty_run = empties > UINT64_MAX - empty_run ? UINT64_MAX : empty_run + empties;
            if (empty_run >= g) gap = true;
        }
        if (bin.count >= 6 && gap) {
            const float z_up = z0 + static_cast<float>(bin.index) * c;
            const float thick = std::fmax(3.0f * c, t);
            return {{z0, z0 + t, BandSource::Lower}, {z_up, z_up + thick, BandSource::Upper}};
        }
        empty_run = 0;
        next = bin.index + 1;
    }
    return {lower};
}

}  // namespace vexil
