// The view cube: a small CSS 3D cube in the corner of the viewer that turns
// with the camera; clicking one of its faces swings the camera round to look
// at the model from that side.
//
// Mapping. Babylon's view matrix V takes world directions to view space
// (row vectors: d' = d·V; x right, y up, z towards the viewer in a
// right-handed scene). CSS space has y pointing down, so the cube's transform
// is S·Vᵀ·F with S = F = diag(1, −1, 1): S turns view space into CSS space,
// and F lets the faces be laid out in a local frame with y flipped, which
// keeps the whole map a proper rotation (faces are not mirrored and
// backface culling stays right).

// Camera angles per face for a Z-up arc-rotate camera (upVector (0, 0, 1)):
// alpha 0 looks from +X, π/2 from −Y, −π/2 from +Y, π from −X; beta 0 looks
// straight down. Top and bottom views keep +Y pointing up on screen.
export const FACES = [
    { key: "top", label: "TOP", css: "translateZ(var(--h))", alpha: Math.PI / 2, beta: 0 },
    { key: "bottom", label: "BOTTOM", css: "rotateY(180deg) translateZ(var(--h))", alpha: -Math.PI / 2, beta: Math.PI },
    { key: "front", label: "FRONT", css: "rotateX(-90deg) translateZ(var(--h))", alpha: Math.PI / 2, beta: Math.PI / 2 },
    { key: "back", label: "BACK", css: "rotateX(90deg) rotateZ(180deg) translateZ(var(--h))", alpha: -Math.PI / 2, beta: Math.PI / 2 },
    { key: "right", label: "RIGHT", css: "rotateY(90deg) translateZ(var(--h))", alpha: 0, beta: Math.PI / 2 },
    { key: "left", label: "LEFT", css: "rotateY(-90deg) translateZ(var(--h))", alpha: Math.PI, beta: Math.PI / 2 },
];

// The CSS matrix3d (column-major) for the view matrix `v` (Babylon Matrix).
export function cubeTransform(v) {
    const m = v.m; // row-major: row j = image of world axis j
    const col = (j, f) => [f * m[j * 4 + 0], -f * m[j * 4 + 1], f * m[j * 4 + 2], 0];
    const values = [...col(0, 1), ...col(1, -1), ...col(2, 1), 0, 0, 0, 1];
    return `matrix3d(${values.map((x) => (Math.abs(x) < 1e-9 ? 0 : x).toFixed(6)).join(",")})`;
}

// Shortest turn from angle a to angle b (both radians).
function nearestAngle(a, b) {
    const twoPi = Math.PI * 2;
    let d = (b - a) % twoPi;
    if (d > Math.PI) d -= twoPi;
    if (d < -Math.PI) d += twoPi;
    return a + d;
}

export function createViewCube(host, camera, scene) {
    const root = document.createElement("div");
    root.className = "n3v-viewcube";
    root.setAttribute("aria-label", "View cube");
    const cube = document.createElement("div");
    cube.className = "n3v-viewcube-cube";
    root.appendChild(cube);
    for (const face of FACES) {
        const el = document.createElement("button");
        el.type = "button";
        el.className = `n3v-viewcube-face n3v-face-${face.key}`;
        el.textContent = face.label;
        el.title = `View from ${face.key}`;
        el.dataset.face = face.key;
        el.style.transform = face.css;
        el.addEventListener("click", (ev) => {
            ev.stopPropagation();
            turnTo(face);
        });
        cube.appendChild(el);
    }
    host.appendChild(root);

    let animation = 0;
    function turnTo(face) {
        cancelAnimationFrame(animation);
        camera.lowerBetaLimit = 0;
        const a0 = camera.alpha;
        const b0 = camera.beta;
        const a1 = nearestAngle(a0, face.alpha);
        const b1 = face.beta;
        const start = performance.now();
        const step = (now) => {
            const t = Math.min((now - start) / 350, 1);
            const k = t * t * (3 - 2 * t);
            camera.alpha = a0 + (a1 - a0) * k;
            camera.beta = b0 + (b1 - b0) * k;
            if (t < 1) animation = requestAnimationFrame(step);
        };
        animation = requestAnimationFrame(step);
    }

    let last = "";
    const observer = scene.onAfterRenderObservable.add(() => {
        const t = cubeTransform(camera.getViewMatrix());
        if (t !== last) {
            cube.style.transform = t;
            last = t;
        }
    });

    return {
        element: root,
        turnTo: (key) => {
            const face = FACES.find((f) => f.key === key);
            if (face) turnTo(face);
        },
        dispose() {
            cancelAnimationFrame(animation);
            scene.onAfterRenderObservable.remove(observer);
            root.remove();
        },
    };
}
