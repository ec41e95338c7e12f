// Framing: fit the camera to what is shown. The scene is in metres and chips
// are millimetres wide, so the clip planes, zoom and pan speeds are scaled to
// the framed size every time (Babylon's defaults assume scenes of metres).
import { Vector3 } from "./babylon.js";
import { isHelper } from "./helpers.js";

// World bounds of the enabled, visible, non-helper meshes that have
// vertices; when nothing is visible, of all non-helper meshes. Null when the
// scene holds no geometry at all.
export function sceneBounds(scene) {
    const all = scene.meshes.filter((m) => !isHelper(m) && m.getTotalVertices() > 0);
    const shown = all.filter((m) => m.isEnabled() && m.isVisible && m.visibility > 0);
    const meshes = shown.length ? shown : all;
    if (!meshes.length) return null;
    const min = new Vector3(Infinity, Infinity, Infinity);
    const max = new Vector3(-Infinity, -Infinity, -Infinity);
    for (const m of meshes) {
        m.computeWorldMatrix(true);
        const box = m.getBoundingInfo().boundingBox;
        min.minimizeInPlace(box.minimumWorld);
        max.maximizeInPlace(box.maximumWorld);
    }
    return { min, max };
}

// Points the camera at the bounds' centre, from its current direction, so
// that the bounding sphere fills `ratio` of the smaller view dimension.
export function frameBounds(camera, engine, bounds, ratio) {
    const centre = bounds.min.add(bounds.max).scale(0.5);
    const radius = Math.max(Vector3.Distance(bounds.min, bounds.max) * 0.5, 1e-4);
    const aspect = engine.getAspectRatio(camera) || 1;
    const vFov = camera.fov;
    const hFov = 2 * Math.atan(Math.tan(vFov / 2) * aspect);
    const fov = Math.min(vFov, hFov);
    const fill = ratio > 0 && ratio <= 1 ? ratio : 0.85;
    const distance = radius / Math.sin(fov / 2) / fill;
    camera.setTarget(centre);
    camera.radius = distance;
    camera.minZ = Math.max(distance * 0.001, 1e-6);
    camera.maxZ = Math.max(distance * 100, 10);
    camera.lowerRadiusLimit = distance * 0.01;
    camera.upperRadiusLimit = distance * 50;
    camera.wheelDeltaPercentage = 0.02;
    camera.panningSensibility = 600 / distance;
    return { centre, radius };
}
