// Feeds arbitrary bytes to the VRML reader. It may not crash, hang or read
// out of bounds; every model it returns must index only its own vertices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wrl/wrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vexil::Result<vexil::MeshModel> model = vexil::parse_wrl(text);
    if (!model) return 0;
    for (const vexil::ColouredMesh& m : model->meshes) {
        if (m.positions.size() % 3 != 0 || m.indices.size() % 3 != 0) std::abort();
        for (uint32_t i : m.indices) {
            if (i >= m.positions.size() / 3) std::abort();
        }
    }
    return 0;
}
