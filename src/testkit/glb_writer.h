// Writes small glTF models as GLB bytes: the test fixtures and the synthetic
// package generator build their models through this, never through tinygltf
// directly.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace vexil {

struct WritePrimitive {
    std::vector<std::array<float, 3>> positions;  // metres
    std::vector<uint32_t> indices;                // empty: non-indexed
    std::optional<int> material;
    int mode = 4;                       // glTF primitive mode (4 = triangles)
    int index_component_type = 5125;    // 5121 u8, 5123 u16, 5125 u32
};

struct WriteMesh {
    std::vector<WritePrimitive> primitives;
};

struct WriteNode {
    std::string name;
    std::optional<int> mesh;
    std::vector<int> children;
    std::optional<std::array<double, 16>> matrix;  // column-major
    std::optional<std::array<double, 3>> translation;
    std::optional<std::array<double, 4>> rotation;  // x, y, z, w
    std::optional<std::array<double, 3>> scale;
};

struct WriteMaterial {
    std::string name;
    std::optional<std::array<double, 4>> base_color;  // absent: glTF default
    double metallic = 0.0;
    double roughness = 0.5;
};

struct WriteModel {
    std::vector<WriteMaterial> materials;
    std::vector<WriteMesh> meshes;
    std::vector<WriteNode> nodes;
    std::vector<std::vector<int>> scenes;  // root node indices per scene
};

// Encodes the model as a GLB file image.
std::string encode_glb_model(const WriteModel& model);

Status write_glb_model(const std::filesystem::path& path, const WriteModel& model);

}  // namespace vexil
