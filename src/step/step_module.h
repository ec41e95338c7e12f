// The boundary between the program and its STEP module (libvexil_step.so,
// which holds OpenCASCADE). The kernel's libraries take a noticeable share of
// start-up to relocate, so the program loads them only when a STEP file must
// be read. Only plain C data crosses this boundary: the module hands each
// coloured mesh, or each message of its error chain, to the caller's sink,
// which copies what it needs before the call returns.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct VexilStepSink {
    void* context;
    // One coloured mesh: `positions` holds position_count floats (x,y,z
    // triples in metres), `indices` index_count triangle corners.
    void (*mesh)(void* context, const char* material_name, const float rgba[4], const float* positions,
                 size_t position_count, const uint32_t* indices, size_t index_count);
    // One message of the error chain, outermost first.
    void (*error)(void* context, const char* message);
};

// Reads the STEP file at `path` (a NUL-terminated file name), failing once
// the triangles pass `max_triangles`. Returns 0 when every mesh was
// delivered, 1 when the error chain was delivered instead.
int vexil_step_read_v2(const char* path, double linear_mm, double angular_deg, uint64_t max_triangles,
                       const VexilStepSink* sink);

}  // extern "C"

// The name under which the program looks the entry point up.
inline constexpr const char* kVexilStepEntry = "vexil_step_read_v2";
using VexilStepReadFn = int (*)(const char*, double, double, uint64_t, const VexilStepSink*);
