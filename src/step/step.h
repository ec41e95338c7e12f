// STEP models read through OpenCASCADE and handed over as plain coloured
// triangles. This module is the only place that sees OpenCASCADE types.
#pragma once

#include <cstdint>
#include <filesystem>

#include "mesh/mesh.h"
#include "util/error.h"

namespace vexil {

// Larger STEP files are refused before reading: the kernel holds several
// times the file size in memory while translating it.
inline constexpr uint64_t kMaxStepBytes = uint64_t{128} << 20;

// Bounds on what the kernel is asked to triangulate. A part is at most some
// hundreds of millimetres across; beyond that a fine tolerance asks
// for millions of triangles per surface (a 1 km sphere ran for minutes into
// gigabytes). The triangle bound is some times KiCad's densest model.
inline constexpr double kMaxModelExtentMm = 1000.0;
inline constexpr uint64_t kMaxStepTriangles = 10'000'000;

// The tolerances decide how finely curved faces are cut, and so a part of
// each read's time and every later step's triangle count, and they bear on
// verdicts: 0.05 mm and 30 degrees read KiCad's whole library (6,358
// models) in 15% less time, but changed 5 of its verdicts (a contact's
// outline moves with its facets), so the finer cut stays.
struct Tessellation {
    double linear_mm = 0.01;    // largest distance between a surface and its triangles
    double angular_deg = 15.0;  // largest angle between neighbouring triangle normals
    uint64_t max_triangles = kMaxStepTriangles;  // the read fails once the triangles pass this
};

// Every solid of the STEP assembly placed by its location and triangulated,
// one coloured mesh per distinct surface colour (faces without one take the
// kernel's default grey), positions in metres in the STEP frame.
// Errors: "reading STEP {path}" over "not a regular file", the size limit,
// the OS message, a bound of the text check (step_scan.h), "the STEP
// translator rejected the file", "the file has no solids", "the shapes span
// {n} mm, more than the 1000 mm a part may measure", "the shapes have no
// finite bounds", "the triangles passed the bound of {max_triangles}", "the STEP
// translator ran out of memory".
Result<MeshModel> read_step_model(const std::filesystem::path& path, const Tessellation& t = {});

// True when this build can read STEP files: its STEP module loads (always
// false in builds made without OpenCASCADE, where read_step_model fails).
bool step_reader_available();

// The kernel lives in a module beside the program, loaded on the first read
// so that commands which never read STEP start without it.
inline constexpr const char* kStepModuleName = "libvexil_step.so";

// read_step_model through the module at `module`. Errors as read_step_model,
// or "reading STEP {path}" over "loading the STEP module {module}" over the
// loader's message.
Result<MeshModel> read_step_model_with(const std::filesystem::path& module, const std::filesystem::path& path,
                                       const Tessellation& t = {});

}  // namespace vexil
