// `run --verbose`: what the detector saw, printed around the summary line.
// The header looks at the model in its own frame (orientation 0) and is
// computed independently of the run; the tail reports the chosen fit.
#pragma once

#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "detect/contact_types.h"
#include "glb/scene.h"
#include "load/chip_dir.h"
#include "load/kicad_mod.h"
#include "report/chip_report.h"

namespace vexil {

// Model, materials, pads, bands and detected boxes; each line ends in '\n'.
// `params` as the run uses them in the model's own pose; `site_count` the
// number of contacts the detection is asked for.
std::string verbose_header(const GlbScene& scene, const std::vector<FpPad>& pads, const DetectionParams& params,
                           size_t site_count);

// structural_type (when info.json was loaded) and one line per pad result.
std::string verbose_tail(const std::optional<InfoJson>& info, const ChipReport& report);

// Per material: how many triangles lie wholly inside a band (lowest corner Z
// at or above its bottom, highest at or below its top) and the X/Y extent of
// their corners. A triangle straddling a band edge belongs to no band.
struct BandMaterial {
    size_t count = 0;
    double x_min = std::numeric_limits<double>::infinity();
    double x_max = -std::numeric_limits<double>::infinity();
    double y_min = std::numeric_limits<double>::infinity();
    double y_max = -std::numeric_limits<double>::infinity();
};
std::map<uint32_t, BandMaterial> materials_in_band(const OrientedScene& scene, const Band& band);

// "[-1.25, -0.8, 0.0]": shortest round-trip floats with at least one decimal.
std::string float_list(std::span<const float> values);

// A double as a debug printout shows it: shortest round-trip digits with at
// least one decimal, switching to exponent form below 1e-4 and from 1e16
// ("0.0125", "1.0", "1e-7", "1.5e16"); "NaN", "inf", "-inf".
std::string debug_double(double v);

}  // namespace vexil
