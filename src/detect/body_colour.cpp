// Colour-only guess at the body materials: chip bodies are moulded in dark
// plastic, so the darkest materials (luminance below 0.45 and within 0.1 of
// the darkest) are the candidates. Shown by the verbose run diagnostics.
#include <algorithm>
#include <cmath>

#include "detect/detect.h"

namespace vexil {

std::vector<uint32_t> classify_body_materials(const std::vector<Material>& materials) {
    if (materials.size() < 2) return {};
    struct Lum {
        uint32_t idx;
        float l;
    };
    std::vector<Lum> lums;
    lums.reserve(materials.size());
    for (size_t i = 0; i < materials.size(); ++i) {
        const auto& c = materials[i].base_color_factor;
        const float l = c[0] * 0.2126f + c[1] * 0.7152f + c[2] * 0.0722f;
        lums.push_back({static_cast<uint32_t>(i), l});
    }
    // NaN sorts last so the order stays a strict weak ordering; it never
    // qualifies anyway.
    std::stable_sort(lums.begin(), lums.end(), [](const Lum& a, const Lum& b) {
        if (std::isnan(a.l)) return false;
        if (std::isnan(b.l)) return true;
        return a.l < b.l;
    });
    const float l_min = lums.front().l;
    std::vector<uint32_t> out;
    for (const Lum& e : lums) {
        if (e.l < 0.45f && e.l <= l_min + 0.1f) out.push_back(e.idx);
    }
    return out;
}

}  // namespace vexil
