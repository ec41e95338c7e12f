// The viewer object: one engine, one right-handed scene (as glTF needs), a
// Z-up arc-rotate camera, two lights, optional axes, ground and view cube.
// `init` returns at once; the model named in `modelUrl` loads in the
// background (pages poll the scene for it or await `viewer.ready`).
import {
    ArcRotateCamera,
    Color3,
    Color4,
    DirectionalLight,
    Engine,
    HemisphericLight,
    ImportMeshAsync,
    MeshBuilder,
    Scene,
    StandardMaterial,
    Vector3,
} from "./babylon.js";
import { disposeAll, meshAxes, worldAxes } from "./axes.js";
import { frameBounds, sceneBounds } from "./framing.js";
import { GROUND_NAME, findModelRoot, isHelper } from "./helpers.js";
import { createViewCube } from "./view_cube.js";

const DEFAULTS = {
    zUp: true,
    showViewCube: true,
    showGround: false,
    showWorldAxes: true,
    initialViewMode: "perspective",
    modelUrl: null,
    background: "#14171f",
};

function createCamera(scene, canvas, zUp) {
    // alpha π/4, beta 1 rad: a three-quarter view from +X, −Y, above.
    const camera = new ArcRotateCamera("viewerCamera", Math.PI / 4, 1.0, 0.05, Vector3.Zero(), scene);
    if (zUp) camera.upVector = new Vector3(0, 0, 1);
    camera.fov = 0.8;
    camera.minZ = 1e-5;
    camera.maxZ = 100;
    camera.lowerBetaLimit = 0;
    camera.upperBetaLimit = Math.PI;
    camera.attachControl(canvas, true);
    return camera;
}

function createLights(scene, zUp) {
    const up = zUp ? new Vector3(0, 0, 1) : new Vector3(0, 1, 0);
    const hemi = new HemisphericLight("viewerHemiLight", up, scene);
    hemi.intensity = 0.9;
    hemi.groundColor = new Color3(0.22, 0.22, 0.26);
    const sunDir = zUp ? new Vector3(-0.4, 0.55, -1) : new Vector3(-0.4, -1, 0.55);
    const sun = new DirectionalLight("viewerSunLight", sunDir, scene);
    sun.intensity = 1.6;
    return [hemi, sun];
}

function modelSize(scene) {
    const b = sceneBounds(scene);
    if (!b) return 0.01;
    return Math.max(b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z, 1e-4);
}

export function init(host, options = {}) {
    if (!host || !host.appendChild) throw new Error("Norbel3DViewerBabylon9.init: host element required");
    const opts = { ...DEFAULTS, ...options };
    host.classList.add("n3v-host");
    const canvas = document.createElement("canvas");
    canvas.className = "n3v-canvas";
    canvas.setAttribute("touch-action", "none");
    host.appendChild(canvas);

    // preserveDrawingBuffer keeps the last frame readable (screenshots of the
    // canvas, tests); stencil for the highlight layer of the inspector.
    const engine = new Engine(canvas, true, { preserveDrawingBuffer: true, stencil: true, antialias: true });
    const scene = new Scene(engine);
    scene.useRightHandedSystem = true;
    scene.clearColor = Color4.FromHexString(opts.background + "ff");
    const camera = createCamera(scene, canvas, opts.zUp);
    createLights(scene, opts.zUp);

    const state = { world: [], mesh: [], meshOn: false, ground: null, cube: null, disposed: false };
    if (opts.showViewCube) state.cube = createViewCube(host, camera, scene);

    function rebuildHelpers() {
        const size = modelSize(scene);
        if (state.world.length) state.world = disposeAll(state.world);
        if (opts.showWorldAxes) state.world = worldAxes(scene, size * 0.6);
        if (state.mesh.length) state.mesh = disposeAll(state.mesh);
        const root = findModelRoot(scene);
        if (state.meshOn && root) state.mesh = meshAxes(scene, size * 0.4, root);
        if (opts.showGround) placeGround();
    }

    function placeGround() {
        if (state.ground) state.ground.dispose();
        const b = sceneBounds(scene);
        if (!b) return;
        const size = Math.max(b.max.x - b.min.x, b.max.y - b.min.y) * 3;
        const g = MeshBuilder.CreatePlane(GROUND_NAME, { size }, scene);
        g.position = new Vector3((b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2, b.min.z - size * 0.001);
        const mat = new StandardMaterial("groundMaterial", scene);
        mat.diffuseColor = new Color3(0.3, 0.32, 0.36);
        mat.backFaceCulling = false;
        g.material = mat;
        g.isPickable = false;
        state.ground = g;
    }

    async function loadModel(url) {
        const result = await ImportMeshAsync(url, scene, { pluginExtension: url.toLowerCase().endsWith(".gltf") ? ".gltf" : ".glb" });
        rebuildHelpers();
        viewer.frameModel(0.85);
        return result;
    }

    // Removes everything the models and the page added: meshes with their
    // materials and textures, transform nodes, animations, skeletons. Camera,
    // lights and the viewer's helpers stay, and so do the scene's own
    // textures (the PBR lookup table among them: without it no PBR material
    // would ever be ready again).
    function clearScene() {
        state.mesh = disposeAll(state.mesh);
        for (const m of [...scene.meshes]) if (!isHelper(m) && !m.isDisposed()) m.dispose(false, true);
        for (const t of [...scene.transformNodes]) if (!t.isDisposed()) t.dispose();
        for (const g of [...scene.animationGroups]) g.dispose();
        for (const s of [...scene.skeletons]) s.dispose();
        for (const m of [...scene.materials]) {
            if (m.name !== "groundMaterial" && m !== scene.defaultMaterial && !m.getBindedMeshes().length) m.dispose(false, true);
        }
    }

    let debugLayer = null;
    async function showDebugLayer() {
        const { ShowInspector } = await import("@babylonjs/inspector");
        // Overlay layout keeps the canvas where the page put it; no teaching
        // pop-ups (they are modal and would block the page underneath).
        if (!debugLayer || debugLayer.isDisposed) {
            debugLayer = ShowInspector(scene, { layoutMode: "overlay", themeMode: "dark", disableTeachingMoments: true });
        }
        return debugLayer;
    }

    function toggleAxes(which) {
        if (which === "world") {
            opts.showWorldAxes = !opts.showWorldAxes;
            rebuildHelpers();
            return opts.showWorldAxes;
        }
        if (which === "mesh-local") {
            state.meshOn = !state.meshOn;
            rebuildHelpers();
            return state.meshOn;
        }
        throw new Error(`toggleAxes: unknown axes "${which}" (expected "world" or "mesh-local")`);
    }

    const viewer = {
        getScene: () => scene,
        getEngine: () => engine,
        getCamera: () => camera,
        frameModel(ratio = 0.85) {
            const b = sceneBounds(scene);
            if (b) frameBounds(camera, engine, b, ratio);
        },
        clearScene,
        loadModel,
        showDebugLayer,
        toggleAxes,
        viewCube: state.cube,
        ready: Promise.resolve(null),
        dispose() {
            state.disposed = true;
            if (state.cube) state.cube.dispose();
            engine.stopRenderLoop();
            scene.dispose();
            engine.dispose();
            canvas.remove();
        },
    };

    rebuildHelpers();
    engine.runRenderLoop(() => {
        if (scene.activeCamera) scene.render();
    });
    const resize = () => engine.resize();
    if (typeof ResizeObserver !== "undefined") new ResizeObserver(resize).observe(host);
    else window.addEventListener("resize", resize);

    if (opts.modelUrl) {
        viewer.ready = loadModel(opts.modelUrl).catch((err) => {
            console.error(`norbel-3d-viewer: loading ${opts.modelUrl} failed:`, err);
            throw err;
        });
        viewer.ready.catch(() => {}); // reported above; callers may still await it
    }
    return viewer;
}
