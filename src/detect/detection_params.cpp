// Detection parameters of one chip: the defaults, with the contact pitch
// taken from the footprint (the closest pair of distinct pad centres), since
// the raster cell is an eighth of the pitch.
//
// The closest pair is found with a sweep over the centres sorted by x, in
// O(n log n), so that a footprint of a million pads costs a second rather
// than half an hour. It gives exactly the value the all-pairs loop would:
// every pair it looks at is measured with the same arithmetic (dx*dx + dy*dy
// in double, then one square root of the minimum), and a pair is skipped only
// when its rounded dx*dx or dy*dy alone already exceeds the best so far (the
// rounded sum can never be smaller than either rounded square), or is
// infinite (such a pair never counts). Pads at the same spot, or with a
// coordinate that is not finite, never form a counted pair and are dropped
// first; dropping duplicates also keeps the sweep's window small.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "detect/detect.h"

namespace vexil {

namespace {

struct Centre {
    double x, y;
};

double squared_distance(const Centre& a, const Centre& b) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Distinct finite centres, sorted by x, then y.
std::vector<Centre> distinct_centres(const std::vector<FpPad>& pads) {
    std::vector<Centre> c;
    c.reserve(pads.size());
    for (const FpPad& p : pads)
        if (std::isfinite(p.x_mm) && std::isfinite(p.y_mm)) c.push_back({p.x_mm, p.y_mm});
    std::sort(c.begin(), c.end(), [](const Centre& a, const Centre& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    c.erase(std::unique(c.begin(), c.end(), [](const Centre& a, const Centre& b) { return a.x == b.x && a.y == b.y; }),
            c.end());
    return c;
}

}  // namespace

double smallest_positive_squared_distance(const std::vector<FpPad>& pads) {
    const std::vector<Centre> c = distinct_centres(pads);
    double best = std::numeric_limits<double>::infinity();
    // A pair whose one-axis difference is `d` cannot beat `best`.
    auto too_far = [&best](double d) {
        const double sq = d * d;
        return sq > best || std::isinf(sq);
    };
    auto consider = [&best](double sq) {
        if (sq > 0 && sq < best) best = sq;
    };

    // The window holds the earlier centres still near enough in x, keyed by
    // (y, index); it only ever loses centres from its left end, since x grows
    // and `best` shrinks.
    std::set<std::pair<double, size_t>> window;
    size_t left = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        for (; left < i && too_far(c[i].x - c[left].x); ++left) window.erase({c[left].y, left});
        const auto from = window.lower_bound({c[i].y, 0});
        for (auto up = from; up != window.end() && !too_far(up->first - c[i].y); ++up)
            consider(squared_distance(c[i], c[up->second]));
        for (auto down = from; down != window.begin();) {
            --down;
            if (too_far(c[i].y - down->first)) break;
            consider(squared_distance(c[i], c[down->second]));
        }
        window.insert({c[i].y, i});
    }
    return best;
}

DetectionParams detection_params_for(const std::vector<FpPad>& pads) {
    DetectionParams params;
    if (pads.size() < 2) return params;
    // The smallest squared distance gives the smallest distance: the square
    // root is monotonic and is taken once at the end.
    const double pitch = std::sqrt(smallest_positive_squared_distance(pads));
    if (std::isfinite(pitch)) params.pad_pitch_mm = pitch;
    return params;
}

DetectionParams product_detection_params(const std::vector<FpPad>& sites) {
    DetectionParams params = detection_params_for(sites);
    params.body_first = true;
    double side = HUGE_VAL;
    for (const FpPad& p : sites) {
        const bool hole = p.kind != PadKind::Smd;
        (hole ? params.hole_pads : params.smd_pads) = true;
        for (double v : {p.w_mm, p.h_mm, hole && p.drill_mm ? *p.drill_mm : HUGE_VAL})
            if (v > 0 && v < side) side = v;
    }
    if (std::isfinite(side)) params.pad_pitch_mm = std::fmin(params.pad_pitch_mm, side);
    return params;
}

}  // namespace vexil
