// The STEP module's single entry point: reads with the kernel and hands the
// result over as plain data. Nothing thrown may cross back into the program.
#include "step/step_module.h"

#include "step/step_occt.h"

extern "C" __attribute__((visibility("default"))) int vexil_step_read_v2(const char* path, double linear_mm,
                                                                          double angular_deg, uint64_t max_triangles,
                                                                          const VexilStepSink* sink) {
    try {
        vexil::Result<vexil::MeshModel> model =
            vexil::occt_read_step_model(path, vexil::Tessellation{linear_mm, angular_deg, max_triangles});
        if (!model) {
            for (const std::string& message : model.error().chain) sink->error(sink->context, message.c_str());
            return 1;
        }
        for (const vexil::ColouredMesh& m : model->meshes)
            sink->mesh(sink->context, m.material.name.c_str(), m.material.rgba.data(), m.positions.data(),
                       m.positions.size(), m.indices.data(), m.indices.size());
        return 0;
    } catch (...) {
        sink->error(sink->context, (std::string("reading STEP ") + path).c_str());
        sink->error(sink->context, "the STEP module failed unexpectedly");
        return 1;
    }
}
