// The part of Babylon.js the viewer and its pages use, gathered from deep
// module paths instead of the package index: the index pulls in all of
// Babylon (physics, XR, audio, node editors…) and, with code splitting, makes
// the page fetch hundreds of chunks at start-up. Shaders stay lazily loaded
// chunks, fetched when a material first needs them.
export { Engine } from "@babylonjs/core/Engines/engine.js";
export { Scene } from "@babylonjs/core/scene.js";
export { Node } from "@babylonjs/core/node.js";
export { ArcRotateCamera } from "@babylonjs/core/Cameras/arcRotateCamera.js";
export { Camera } from "@babylonjs/core/Cameras/camera.js";
export { HemisphericLight } from "@babylonjs/core/Lights/hemisphericLight.js";
export { DirectionalLight } from "@babylonjs/core/Lights/directionalLight.js";
export { PointLight } from "@babylonjs/core/Lights/pointLight.js";
export { Light } from "@babylonjs/core/Lights/light.js";
export { Vector2, Vector3, Vector4, Matrix, Quaternion } from "@babylonjs/core/Maths/math.vector.js";
export { Color3, Color4 } from "@babylonjs/core/Maths/math.color.js";
export { Axis, Space } from "@babylonjs/core/Maths/math.axis.js";
export { Epsilon } from "@babylonjs/core/Maths/math.constants.js";
export { TransformNode } from "@babylonjs/core/Meshes/transformNode.js";
export { AbstractMesh } from "@babylonjs/core/Meshes/abstractMesh.js";
export { Mesh } from "@babylonjs/core/Meshes/mesh.js";
export { LinesMesh } from "@babylonjs/core/Meshes/linesMesh.js";
export { VertexData } from "@babylonjs/core/Meshes/mesh.vertexData.js";
export { VertexBuffer } from "@babylonjs/core/Buffers/buffer.js";
export { MeshBuilder } from "@babylonjs/core/Meshes/meshBuilder.js";
export { Material } from "@babylonjs/core/Materials/material.js";
export { StandardMaterial } from "@babylonjs/core/Materials/standardMaterial.js";
export { PBRMaterial } from "@babylonjs/core/Materials/PBR/pbrMaterial.js";
export { Texture } from "@babylonjs/core/Materials/Textures/texture.js";
export { DynamicTexture } from "@babylonjs/core/Materials/Textures/dynamicTexture.js";
export { RenderTargetTexture } from "@babylonjs/core/Materials/Textures/renderTargetTexture.js";
export { Animation } from "@babylonjs/core/Animations/animation.js";
export { Observable } from "@babylonjs/core/Misc/observable.js";
export { Tools } from "@babylonjs/core/Misc/tools.js";
export {
    CreateScreenshotAsync,
    CreateScreenshotUsingRenderTarget,
    CreateScreenshotUsingRenderTargetAsync,
} from "@babylonjs/core/Misc/screenshotTools.js";
export {
    ImportMeshAsync,
    AppendSceneAsync,
    LoadAssetContainerAsync,
    SceneLoader,
} from "@babylonjs/core/Loading/sceneLoader.js";
export { BoundingInfo } from "@babylonjs/core/Culling/boundingInfo.js";
export { Ray } from "@babylonjs/core/Culling/ray.js";
