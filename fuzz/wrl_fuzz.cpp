// Feeds arbitrary bytes to the VRML reader. It may not crash, hang or read
// out of bounds, however its DEF/USE sharing multiplies the model (the seeds
// share nodes a dozen levels deep); every model it returns must index only
// its own vertices, have finite positions and one material per colour.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "wrl/wrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vexil::Result<vexil::MeshModel> model = vexil::parse_wrl(text);
    if (!model) return 0;
    std::set<std::array<float, 4>> colours;
    for (const vexil::ColouredMesh& m : model->meshes) {
        if (m.positions.size() % 3 != 0 || m.indices.size() % 3 != 0) std::abort();
        if (!colours.insert(m.material.rgba).second) std::abort();
        for (float p : m.positions) {
            if (!std::isfinite(p)) std::abort();
        }
        for (uint32_t i : m.indices) {
            if (i >= m.positions.size() / 3) std::abort();
        }
    }
    return 0;
}
