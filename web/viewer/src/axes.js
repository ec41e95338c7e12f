// Axis helpers: X red, Y green, Z blue lines from an origin. "world" axes sit
// at the scene origin, "mesh-local" axes hang under the model root and turn
// with it. Their length follows the framed model size.
import { Color4, MeshBuilder, Vector3 } from "./babylon.js";
import { MESH_AXIS_PREFIX, WORLD_AXIS_PREFIX } from "./helpers.js";

const COLOURS = [new Color4(0.9, 0.25, 0.25, 1), new Color4(0.3, 0.85, 0.35, 1), new Color4(0.3, 0.5, 1, 1)];
const NAMES = ["x", "y", "z"];

export function createAxes(scene, prefix, length, parent) {
    return NAMES.map((n, i) => {
        const coords = [0, 0, 0];
        coords[i] = length;
        const tip = Vector3.FromArray(coords);
        const line = MeshBuilder.CreateLines(
            `${prefix}-${n}`,
            { points: [Vector3.Zero(), tip], colors: [COLOURS[i], COLOURS[i]] },
            scene
        );
        line.isPickable = false;
        line.renderingGroupId = 1; // drawn over the model so they stay readable
        if (parent) line.parent = parent;
        return line;
    });
}

export function worldAxes(scene, length) {
    return createAxes(scene, WORLD_AXIS_PREFIX, length, null);
}

export function meshAxes(scene, length, root) {
    return createAxes(scene, MESH_AXIS_PREFIX, length, root);
}

export function disposeAll(meshes) {
    for (const m of meshes) m.dispose();
    return [];
}
