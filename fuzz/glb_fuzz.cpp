// Feeds arbitrary bytes to the scene loader. Any input may fail to load, but
// none may crash, hang, read out of bounds or come back inconsistent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "glb/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Text that starts like JSON goes down the .gltf path, the rest as GLB.
    const char* name = !bytes.empty() && bytes[0] == '{' ? "fuzz.gltf" : "fuzz.glb";
    vexil::Result<vexil::GlbScene> scene = vexil::load_glb_bytes(bytes, name);
    if (!scene) {
        if (scene.error().chain.size() < 2) __builtin_trap();
        return 0;
    }
    if (scene->materials.empty()) __builtin_trap();
    for (const vexil::Tri& t : scene->tris)
        if (t.material >= scene->materials.size()) __builtin_trap();
    return 0;
}
