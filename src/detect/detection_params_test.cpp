#include <cmath>

#include <gtest/gtest.h>

#include "detect/detect.h"

namespace vexil {
namespace {

FpPad at(double x, double y) {
    FpPad p;
    p.x_mm = x;
    p.y_mm = y;
    return p;
}

TEST(DetectionParamsFor, PitchIsTheClosestDistinctPair) {
    struct Case {
        const char* what;
        std::vector<FpPad> pads;
        double pitch;
    };
    const Case cases[] = {
        {"no pads", {}, 0.5},
        {"one pad", {at(1, 1)}, 0.5},
        {"pads on one spot", {at(1, 1), at(1, 1)}, 0.5},
        {"closest pair over all pairs", {at(0, 0), at(3, 4), at(0, 1.27), at(10, 10)}, 1.27},
        {"diagonal", {at(0, 0), at(0.3, 0.4)}, 0.5},
        {"coincident pads are skipped, not zero", {at(0, 0), at(0, 0), at(0.8, 0)}, 0.8},
        {"NaN coordinates are ignored", {at(NAN, 0), at(0, 0), at(0, 2)}, 2.0},
        {"only infinite distances keep the default", {at(INFINITY, 0), at(0, 0)}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DetectionParams p = detection_params_for(c.pads);
        EXPECT_DOUBLE_EQ(p.pad_pitch_mm, c.pitch);
        EXPECT_EQ(p.raster_step, 0.025);
        EXPECT_EQ(p.min_band_mm, 0.05);
        EXPECT_EQ(p.band_gap_mm, 1.0);
    }
}

}  // namespace
}  // namespace vexil
