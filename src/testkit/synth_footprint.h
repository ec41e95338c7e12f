// KiCad 6 footprint text for a synthetic package: header, reference and value
// texts, a fabrication outline, the pads, and the 3D model reference.
#pragma once

#include <string>
#include <vector>

#include "testkit/synth_package.h"

namespace vexil {

// Millimetres rounded to 1e-6 and printed without trailing zeros ("2.475",
// "-0.95", "0"), so that arithmetic noise never reaches the file.
std::string format_mm(double v);

std::string footprint_text(const std::string& name, const SynthPackage& pkg,
                           const std::vector<SynthPad>& pads);

}  // namespace vexil
