// Detection parameters of one chip: the defaults, with the contact pitch
// taken from the footprint (the closest pair of distinct pad centres), since
// the raster cell is an eighth of the pitch.
#include <cmath>
#include <limits>

#include "detect/detect.h"

namespace vexil {

DetectionParams detection_params_for(const std::vector<FpPad>& pads) {
    DetectionParams params;
    if (pads.size() < 2) return params;
    // The smallest squared distance gives the smallest distance: the square
    // root is monotonic and is taken once at the end.
    double best_sq = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < pads.size(); ++i) {
        for (size_t j = i + 1; j < pads.size(); ++j) {
            const double dx = pads[i].x_mm - pads[j].x_mm;
            const double dy = pads[i].y_mm - pads[j].y_mm;
            const double sq = dx * dx + dy * dy;
            if (sq > 0 && sq < best_sq) best_sq = sq;  // NaN never wins
        }
    }
    const double pitch = std::sqrt(best_sq);
    if (std::isfinite(pitch)) params.pad_pitch_mm = pitch;
    return params;
}

}  // namespace vexil
