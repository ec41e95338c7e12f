// Names of the meshes the viewer adds for itself. Pages skip them by prefix
// when they look for the model (so the prefixes are part of the contract):
// "axisHelper" (world axes), "__root__-axis" (axes of the model root),
// "ground" (optional ground plane).
export const WORLD_AXIS_PREFIX = "axisHelper";
export const MESH_AXIS_PREFIX = "__root__-axis";
export const GROUND_NAME = "ground";
const HELPER_PREFIXES = [WORLD_AXIS_PREFIX, MESH_AXIS_PREFIX, GROUND_NAME, "__viewcube", "shadowGround", "originSphere"];

export function isHelper(node) {
    const name = node.name || "";
    return HELPER_PREFIXES.some((p) => name.startsWith(p));
}

// The model root: the glTF loader's "__root__", else the page's own
// "__vexil_glb_root__", else nothing.
export function findModelRoot(scene) {
    return (
        scene.getMeshByName("__root__") ||
        scene.getTransformNodeByName("__root__") ||
        scene.getTransformNodeByName("__vexil_glb_root__") ||
        null
    );
}
