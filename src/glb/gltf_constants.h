// The numbers glTF 2.0 gives its enumerations, for the code that reads and
// writes GLB documents (accessor component types, buffer view targets,
// primitive modes).
#pragma once

namespace vexil::gltf {

// accessor.componentType
inline constexpr int kUnsignedByte = 5121;
inline constexpr int kUnsignedShort = 5123;
inline constexpr int kUnsignedInt = 5125;
inline constexpr int kFloat = 5126;

// bufferView.target
inline constexpr int kArrayBuffer = 34962;
inline constexpr int kElementArrayBuffer = 34963;

// primitive.mode
inline constexpr int kTriangles = 4;

}  // namespace vexil::gltf
