#include "load/model_frame.h"

namespace vexil {

std::array<double, 2> to_model_frame(double x_mm, double y_mm) {
    // 0.0 - y rather than -y: a pad on the X axis stays at +0, never -0, so
    // that no "-0" turns up where model-frame values are written.
    return {x_mm, 0.0 - y_mm};
}

FpPad to_model_frame(const FpPad& pad) {
    FpPad out = pad;
    const std::array<double, 2> c = to_model_frame(pad.x_mm, pad.y_mm);
    out.x_mm = c[0];
    out.y_mm = c[1];
    out.rot_deg = 0.0 - pad.rot_deg;
    return out;
}

std::vector<FpPad> to_model_frame(const std::vector<FpPad>& pads) {
    std::vector<FpPad> out;
    out.reserve(pads.size());
    for (const FpPad& p : pads) out.push_back(to_model_frame(p));
    return out;
}

}  // namespace vexil
