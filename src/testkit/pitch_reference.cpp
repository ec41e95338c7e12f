/*
 * Finds the contact pitch by brute force: every unordered pair of pad centres is compared, so the
 * work is quadratic in the pad count.
 */
#include "testkit/pitch_reference.h"

#include <limits>

namespace vexil::testing {

double all_pairs_smallest_squared_distance(const std::vector<FpPad>& pads) {
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < pads.size(); ++i)
        for (size_t j = i + 1; j < pads.size(); ++j) {
            const double dx = pads[i].x_mm - pads[j].x_mm, dy = pads[i].y_mm - pads[j].y_mm;
            const double sq = dx * dx + dy * dy;
            // Coincident centres give 0 and are skipped, and NaN fails both tests, so it never
            // becomes best.
            if (sq > 0 && sq < best) best = sq;
        }
    return best;
}

}  // namespace vexil::testing
