// Test helper: writes small STEP files with OpenCASCADE so the reader's tests
// make their inputs themselves. Built into the test program only.
#pragma once

#include <array>
#include <filesystem>
#include <vector>

#include "util/error.h"

namespace vexil {

struct FixtureBox {
    std::array<double, 3> min_mm{};
    std::array<double, 3> max_mm{};
    std::array<double, 3> rgb{0.8, 0.8, 0.8};  // linear colour of its faces
};

// A two-terminal component, 2.4 mm long from end to end: a dark body on two
// light terminals at x = +-1.1 mm, 1.2 mm wide, standing on z = 0 (a
// footprint with pads there fits it).
const std::vector<FixtureBox>& two_terminal_part();

// Where an assembly component sits: turned about Z by `rot_z_deg`, then moved
// by `offset_mm`.
struct FixturePlacement {
    double rot_z_deg = 0;
    std::array<double, 3> offset_mm{};
};

// An assembly of coloured boxes, each a component placed by `placement`
// (the same placement for all, so the whole part moves as one).
Status write_step_boxes(const std::filesystem::path& path, const std::vector<FixtureBox>& boxes,
                        const FixturePlacement& placement = {});

// A STEP file of one sphere about the origin, or one upright cylinder
// standing on it: a few kilobytes whatever their size.
Status write_step_sphere(const std::filesystem::path& path, double radius_mm);
Status write_step_cylinder(const std::filesystem::path& path, double radius_mm, double height_mm);

// A STEP file whose only shape is a vertex: readable, but with no solid.
Status write_step_without_solids(const std::filesystem::path& path);

}  // namespace vexil
