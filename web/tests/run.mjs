// Browser tests of the inspector page: a real `vexil inspect` server on
// synthetic chips, driven through Debian's chromium with playwright-core and
// software WebGL.
//
//   node web/tests/run.mjs BUILD_DIR [--mock]
//
// BUILD_DIR holds vexil, vexil-synth, web/inspector.html and
// vendor/3d-viewer/ (the viewer_bundle target). --mock (or VEXIL_PAGE_MOCK=1)
// serves the page from mock_server.mjs instead of vexil. Exits 77 (skipped)
// when chromium, playwright-core or the build's pieces are missing.
// Screenshots land in BUILD_DIR/web-tests/; with VEXIL_DOCS_SCREENSHOTS=DIR
// the ones the README shows are also written to DIR (web/tests/screenshots.sh).
// Real chips come from VEXIL_CORPUS (default ../shared/corpus/kicad beside the repository);
// their tests are skipped when the chip is not there.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.resolve(process.argv[2] || path.join(here, "../../build/page"));
const useMock = process.argv.includes("--mock") || process.env.VEXIL_PAGE_MOCK === "1";
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const exe = (name) => path.join(buildDir, name);
const viewerDir = path.join(buildDir, "vendor/3d-viewer");
const outDir = path.join(buildDir, "web-tests");
const docsShots = process.env.VEXIL_DOCS_SCREENSHOTS ? path.resolve(process.env.VEXIL_DOCS_SCREENSHOTS) : null;
const corpus = process.env.VEXIL_CORPUS || path.resolve(here, "../../../shared/corpus/kicad");

function skip(why) {
  console.log(`SKIP: ${why}`);
  process.exit(77);
}
if (!fs.existsSync(CHROMIUM)) skip(`no chromium at ${CHROMIUM} (apt-get install chromium)`);
if (!fs.existsSync(path.join(here, "node_modules/playwright-core"))) skip("web/tests/node_modules missing (npm ci in web/tests)");
for (const f of ["vexil", "vexil-synth", "web/inspector.html", "vendor/3d-viewer/norbel-3d-viewer-babylon9.esm.js"]) {
  if (!fs.existsSync(exe(f))) skip(`${exe(f)} missing (build the vexil, vexil-synth and viewer_bundle targets)`);
}
const { chromium } = await import("playwright-core");

// ---------------------------------------------------------------- fixtures

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: "utf8", ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")} failed (${r.status}):\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

const work = path.join(outDir, "chips");
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });

// A fake `claude` on the server's PATH: every pin-1 question gets a dot in
// the north-west corner, where a synthetic SOIC's pad 1 lies.
const fakeBin = path.join(outDir, "fakebin");
fs.mkdirSync(fakeBin, { recursive: true });
fs.writeFileSync(path.join(fakeBin, "claude"), `#!/bin/sh
if [ "$1" = "--version" ]; then echo "fake-claude 1.0"; exit 0; fi
echo '{"structured_output":{"found":true,"quadrant":"NW","feature":"dot","confidence":0.9,"reasoning":"A round dot near the north-west corner of the body."}}'
`, { mode: 0o755 });

function makeChip(mpn, synthArgs) {
  run(exe("vexil-synth"), [...synthArgs, "--mpn", mpn, work]);
  return path.join(work, mpn);
}

// The corpus chip directory whose name passes `wanted`, or null.
function corpusChip(wanted) {
  if (!fs.existsSync(corpus)) return null;
  const name = fs.readdirSync(corpus).find(wanted);
  return name ? path.join(corpus, name) : null;
}

// A writable copy of a corpus chip in the work directory: the corpus itself
// is never written to (and is read-only).
function copyChip(src) {
  const dst = path.join(work, path.basename(src));
  fs.cpSync(src, dst, { recursive: true });
  fs.chmodSync(dst, 0o755);
  for (const f of fs.readdirSync(dst)) fs.chmodSync(path.join(dst, f), 0o644);
  return dst;
}

// Runs `vexil run` on a chip directory and returns its vexil-report.json.
function runReport(chipDir, extra = []) {
  run(exe("vexil"), ["run", chipDir, ...extra]);
  return JSON.parse(fs.readFileSync(path.join(chipDir, "vexil-report.json"), "utf8"));
}

// A turn of the synthetic connector that `vexil run` recovers (it reports
// this orientation back, with a Pass).
const TURNED_ORIENT = 5;

const readManifest = (chipDir) => JSON.parse(fs.readFileSync(path.join(chipDir, "vexil-inspector.json"), "utf8"));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

async function waitForHttp(url, child) {
  for (let i = 0; i < 200; i++) {
    if (child && child.exitCode !== null) return false;
    try {
      const r = await fetch(url);
      if (r.ok) return true;
    } catch { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

// Serves one chip directory; resolves to { url, stop }. args go to both
// inspect commands (e.g. --rules spec).
async function serve(chipDir, args = []) {
  run(exe("vexil"), ["inspect", chipDir, "--no-serve", ...args]);
  const port = await freePort();
  if (useMock) {
    const { startMockServer } = await import("./mock_server.mjs");
    const server = await startMockServer({ chipDir, pagePath: exe("web/inspector.html"), viewerDir, port });
    return { url: `http://127.0.0.1:${port}/`, stop: () => server.close() };
  }
  let stderr = "";
  const child = spawn(exe("vexil"), ["inspect", chipDir, "--port", String(port), ...args], {
    env: { ...process.env, PATH: `${fakeBin}:${process.env.PATH}` },
    stdio: ["ignore", "ignore", "pipe"],
  });
  child.stderr.on("data", (d) => { stderr += d; });
  const url = `http://127.0.0.1:${port}/`;
  if (!(await waitForHttp(url, child))) {
    child.kill("SIGKILL");
    if (/not yet implemented/.test(stderr)) skip("vexil inspect does not serve yet (run with --mock to use the stand-in server)");
    throw new Error(`vexil inspect did not serve ${url}: ${stderr}`);
  }
  return { url, stop: () => child.kill("SIGKILL") };
}

// ---------------------------------------------------------------- browser helpers

let browser;
before(async () => {
  fs.rmSync(path.join(outDir, "profile"), { recursive: true, force: true });
  browser = await chromium.launchPersistentContext(path.join(outDir, "profile"), {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1400, height: 860 },
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
      "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
});
after(async () => { if (browser) await browser.close(); });

// Opens the page and records console errors and every caption it shows.
async function openPage(url) {
  const page = await browser.newPage();
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(`pageerror: ${e.message}`));
  await page.addInitScript(() => {
    window.__captions = [];
    new MutationObserver(() => {
      const el = document.getElementById("caption");
      if (el && el.textContent) window.__captions.push(el.textContent);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  await page.goto(url);
  return { page, errors };
}

const captionSeen = (page, text, timeout = 90000) =>
  page.waitForFunction((t) => window.__captions.some((c) => c.includes(t)), text, { timeout });
const label = (page, id) => page.evaluate((i) => document.getElementById(i).textContent.trim(), id);

// Luminance variance of a screenshot of the viewer canvas: near zero when
// nothing was drawn.
async function canvasVariance(page, file) {
  const png = await page.locator("#viewer-host canvas").screenshot({ path: file });
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = "data:image/png;base64," + b64;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let sum = 0, sq = 0;
    const n = d.length / 4;
    for (let i = 0; i < d.length; i += 4) {
      const y = 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2];
      sum += y;
      sq += y * y;
    }
    return sq / n - (sum / n) ** 2;
  }, png.toString("base64"));
}

function pngSize(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.subarray(1, 4).toString("latin1"), "PNG");
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

// ---------------------------------------------------------------- a chip the demonstration solves

describe("inspector on a synthetic SOIC-8", () => {
  const mpn = "SYN-SOIC8";
  let chipDir, server, page, errors;
  before(async () => {
    chipDir = makeChip(mpn, ["--kind", "soic"]);
    server = await serve(chipDir);
    ({ page, errors } = await openPage(server.url));
  });
  after(async () => {
    if (page) await page.close();
    if (server) server.stop();
  });

  test("sidebar shows the chip and 24 orientation rows with coverage pills", async () => {
    await page.waitForFunction(() => document.querySelectorAll(".orow").length === 24, null, { timeout: 30000 });
    assert.equal(await page.textContent("#sidebar h1"), mpn);
    assert.equal(await label(page, "ab-mpn"), mpn);
    const rows = await page.$$eval(".orow", (rs) => rs.map((r) => ({
      text: r.querySelector(".olabel").textContent,
      pills: [...r.querySelectorAll(".pill")].map((p) => [p.textContent, p.className]),
      best: r.classList.contains("best"),
    })));
    assert.equal(rows[0].text, "#0 identity (Z-up natural)");
    assert.equal(rows[23].text, "#23 alt down-axis #23");
    for (const r of rows) {
      assert.equal(r.pills.length, 2);
      assert.match(r.pills[0][0], /^\d+%$/);
      assert.match(r.pills[1][0], /^σ (\d+\.\d{3}|—)mm$/);
    }
    // The synthetic chip is modelled in place: orientation 0 is the best one.
    assert.deepEqual(rows[0].pills[0], ["100%", "pill good"]);
    assert.deepEqual(rows.map((r) => r.best).indexOf(true), 0);
    assert.match(await page.textContent(".conclusion h3"), /ORIENT_FOUND/);
  });

  test("demonstration finds the bottom face and walks every pad", async () => {
    await captionSeen(page, "Step 9 ▸ done");
    const log = await page.evaluate(() => window.__captions);
    const has = (t) => assert.ok(log.some((c) => c.includes(t)), `caption "${t}" never shown`);
    has("Step 0 ▸ size sanity check");
    // The model's 6.00 × 4.90 mm include the gull-wing leads; the datasheet
    // body is 4.9 × 3.9 mm: 22 % and 26 % apart, over the 15 % limit.
    has("✗ Model size does not match the datasheet");
    has("22.4% / 25.6% (limit 15%)");
    has("Step 4 ▸ footprint projection");
    has("Step 5 ▸ orient #0");
    has("✓ Bottom face found — orient #0 is the chip's bottom face");
    has("Step 9 ▸ pad 8/8");
    has("⬤ Pin 1");
    has(`${mpn}-vexil.glb`);
    assert.equal(await page.getAttribute("#status", "class"), "hidden");
    const variance = await canvasVariance(page, path.join(outDir, "soic-demo-done.png"));
    assert.ok(variance > 20, `viewer canvas looks blank (luminance variance ${variance})`);
  });

  test("Prev and Next wrap around the 24 orientations", async () => {
    const active = () => page.$eval(".orow.active", (r) => Number(r.dataset.orient));
    await page.click('.orow[data-orient="0"]');
    assert.equal(await active(), 0);
    await page.click("#btn-prev-orient");
    assert.equal(await active(), 23);
    await page.click("#btn-next-orient");
    assert.equal(await active(), 0);
    await page.click("#btn-next-orient");
    assert.equal(await active(), 1);
    // Orientation 1 of a SOIC misses the pads: its boxes are drawn, its rays are not.
    const counts = await page.evaluate(() => ({
      pads: V.scene.meshes.filter((m) => m.name.startsWith("fp_")).length,
      rays: V.scene.meshes.filter((m) => m.name.startsWith("ray_")).length,
    }));
    assert.deepEqual(counts, { pads: 8, rays: 0 });
    await page.click('.orow[data-orient="0"]');
  });

  test("toolbar toggles flip aria-pressed and announce themselves", async () => {
    const cases = [
      ["btn-toggle-rays", "true", "Rays off", "Rays on"],
      ["btn-toggle-fp", "true", "FP pads off", "FP pads on"],
      ["btn-toggle-bottom-light", "false", "Bottom light on", "Bottom light off"],
      ["btn-toggle-world-axes", "true", "World axes off", "World axes on"],
      ["btn-toggle-mesh-axes", "false", "Mesh axes on", "Mesh axes off"],
    ];
    const pressed = (id) => page.getAttribute(`#${id}`, "aria-pressed");
    const toastShown = (t) => page.waitForFunction((x) => [...document.querySelectorAll(".toast")].some((e) => e.textContent === x), t, { timeout: 5000 });
    for (const [id, initial, first, second] of cases) {
      assert.equal(await pressed(id), initial, `${id} starts wrong`);
      await page.click(`#${id}`);
      assert.notEqual(await pressed(id), initial, `${id} did not flip`);
      assert.equal(await page.$eval(`#${id}`, (b) => b.classList.contains("is-on")), initial !== "true");
      await toastShown(first);
      await page.click(`#${id}`);
      assert.equal(await pressed(id), initial);
      await toastShown(second);
    }
    // What the switches control: overlay nodes and the viewer's axes.
    await page.click("#btn-toggle-rays");
    assert.equal(await page.evaluate(() => V.rayNode.isEnabled()), false);
    await page.click("#btn-toggle-rays");
    assert.equal(await page.evaluate(() => V.rayNode.isEnabled()), true);
    // Keyboard: A toggles the world axes, Shift+A the mesh axes.
    const axes = (prefix) => page.evaluate((p) => V.scene.meshes.filter((m) => m.name.startsWith(p)).length, prefix);
    assert.equal(await axes("axisHelper"), 3);
    await page.keyboard.press("a");
    assert.equal(await pressed("btn-toggle-world-axes"), "false");
    assert.equal(await axes("axisHelper"), 0);
    await page.keyboard.press("Shift+A");
    assert.equal(await pressed("btn-toggle-mesh-axes"), "true");
    assert.equal(await axes("__root__-axis"), 3);
    await page.keyboard.press("a");
    await page.keyboard.press("Shift+A");
    assert.equal(await pressed("btn-toggle-world-axes"), "true");
    assert.equal(await pressed("btn-toggle-mesh-axes"), "false");
  });

  test("tooltips appear near the pointer", async () => {
    await page.hover("#ab-bake");
    await page.waitForSelector("#tooltip", { state: "visible", timeout: 5000 });
    assert.match(await page.textContent("#tooltip"), /vexil\.glb/);
    await page.mouse.move(700, 500);
  });

  test("bake writes the annotated GLB, reloads it and lists its pad nodes", async () => {
    const baked = path.join(chipDir, `${mpn}-vexil.glb`);
    await page.click("#ab-bake");
    await page.waitForFunction((t) => document.getElementById("ab-bake").textContent === t, `✓ baked: ${mpn}-vexil.glb`, { timeout: 60000 });
    assert.ok(fs.existsSync(baked), "baked GLB not written");
    await page.waitForFunction(() => /\d+ vexil_\* nodes in live scene graph/.test(document.getElementById("status").textContent), null, { timeout: 60000 });
    const live = await page.evaluate(() => ({
      pads: [...V.scene.meshes, ...V.scene.transformNodes].filter((n) => n.name.startsWith("vexil_chip_pad_")).length,
      rootRotation: V.root.rotationQuaternion,
    }));
    assert.deepEqual(live, { pads: 8, rootRotation: null });
    await page.click("#ab-scenegraph");
    const panel = page.locator("#cl-hud-scenegraph");
    await panel.waitFor();
    assert.match(await panel.locator(".hud-meta").textContent(), /^[1-9]\d* vexil nodes$/);
    const names = await panel.locator(".sg-pad > b").allTextContents();
    assert.deepEqual(names, [1, 2, 3, 4, 5, 6, 7, 8].map((i) => `vexil_chip_pad_${i}`));
    assert.match(await panel.textContent(), /"chip_pad"/);
    await page.screenshot({ path: path.join(outDir, "soic-baked-scene-graph.png") });
    await page.waitForFunction(() => document.getElementById("ab-bake").textContent === "🧬 bake annotated GLB" &&
      !document.getElementById("ab-bake").disabled, null, { timeout: 10000 });
    await page.click("#cl-hud-scenegraph .hud-close");
    assert.equal(await panel.count(), 0);
  });

  test("pin-1 validation sends a labelled top-down render and shows the verdict", async () => {
    const before = await page.evaluate(() => V.scene.meshes.filter((m) => m.name.startsWith("vexil_")).length);
    await page.click("#ab-pin1vision");
    const panel = page.locator("#cl-hud-pin1");
    await panel.waitFor({ timeout: 60000 });
    assert.equal(await panel.locator(".hud-meta").textContent(), "Verified");
    const text = await panel.textContent();
    assert.match(text, /NW \(from KiCad pad-1\)/);
    assert.match(text, /Matches expectedYes/);
    assert.match(text, /Vision confidence90%/);
    assert.match(await page.textContent("#caption"), /Pin-1 vision —\s*Verified/);
    const png = path.join(chipDir, `${mpn}-pin1-vision.png`);
    assert.deepEqual(pngSize(png), [1024, 1024]);
    assert.equal(await label(page, "ab-pin1vision"), "🔍 validate pin-1");
    assert.equal(await page.evaluate(() => window.__vexilCapturing), false);
    // The capture hides the baked annotations for the picture only.
    assert.equal(await page.evaluate(() => V.scene.meshes.filter((m) => m.name.startsWith("vexil_")).length), before);
    await page.screenshot({ path: path.join(outDir, "soic-pin1-result.png") });
  });

  test("another origin cannot make the server bake; the page's own origin, by either name, can", async () => {
    // http://localhost:PORT and http://127.0.0.1:PORT are two origins of the
    // same server: from a page of the first, a POST to the second is a
    // cross-site request the browser sends with its Origin.
    const port = new URL(server.url).port;
    const other = await browser.newPage();
    try {
      await other.goto(`http://localhost:${port}/manifest.json`);
      const baked = path.join(chipDir, `${mpn}-vexil.glb`);
      const before = fs.statSync(baked).mtimeMs;
      const refused = other.waitForResponse((r) => r.url().startsWith(`http://127.0.0.1:${port}/bake`));
      await other.evaluate((u) => fetch(u, { method: "POST", mode: "no-cors" }).catch(() => null), `http://127.0.0.1:${port}/bake?orient=0`);
      assert.equal((await refused).status(), 403);
      assert.equal(fs.statSync(baked).mtimeMs, before, "a cross-site request re-baked the chip");
      const own = await other.evaluate(async () => {
        const res = await fetch("bake?orient=0", { method: "POST" });
        return [res.status, res.headers.get("access-control-allow-origin")];
      });
      assert.deepEqual(own, [200, null]);
    } finally {
      await other.close();
    }
  });

  test("no console errors", () => {
    assert.deepEqual(errors, []);
  });
});

// ---------------------------------------------------------------- a chip whose pad layout is not mirror-symmetric

// What the page drew for orientation i, next to what the manifest says, and
// where a vertical line through each drawn pad meets the drawn model: all in
// scene metres. Runs in the page.
function drawnAgainstModel(i) {
  const B = V.BABYLON, m = V.manifest, o = m.orientations[i];
  const model = new Set(V.root.getChildMeshes(false).filter((x) => x.getTotalVertices() > 0));
  V.root.computeWorldMatrix(true);
  for (const x of model) x.computeWorldMatrix(true);
  // Cast upwards from below the model: each mesh reports its nearest hit,
  // which is then its lowest surface over that point.
  const below = (o.aabb_min[2] - 10) * 0.001;
  const mesh = (name) => V.scene.getMeshByName(name);
  return m.fp_pads.map((pad, k) => {
    const x = pad.x_mm * 0.001, y = -pad.y_mm * 0.001;
    const hits = V.scene.multiPickWithRay(new B.Ray(new B.Vector3(x, y, below), new B.Vector3(0, 0, 1), 1), (q) => model.has(q)) || [];
    const ray = mesh(`ray_${k}`), sphere = mesh(`rh_${k}`), box = mesh(`fp_${k}`);
    const line = ray ? ray.getVerticesData("position") : null;
    return {
      expect: { x, y, z: o.pad_results[k].bottom_hit_z == null ? null : o.pad_results[k].bottom_hit_z * 0.001 },
      box: box ? [box.position.x, box.position.y] : null,
      line: line ? [line[0], line[1], line[3], line[4], Math.min(line[2], line[5])] : null,
      sphere: sphere ? [sphere.position.x, sphere.position.y, sphere.position.z] : null,
      modelLowest: hits.length ? Math.min(...hits.map((h) => h.pickedPoint.z)) : null,
    };
  });
}

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 2e-6, `${what}: ${a} vs ${b}`);
function nearAll(a, b, what) {
  assert.equal(a.length, b.length, `${what}: ${a.length} numbers drawn, ${b.length} expected`);
  a.forEach((v, k) => near(v, b[k], `${what}[${k}]`));
}

// Orientation i as drawn: every pad box under its pad, every ray and hit
// sphere where the manifest's ray met the model, and the drawn model's
// lowest surface there. Returns how many pads hit.
async function assertRaysDrawn(page, i) {
  const pads = await page.evaluate(drawnAgainstModel, i);
  let hit = 0;
  pads.forEach((p, k) => {
    const what = `orient ${i} pad ${k}`;
    near(p.box[0], p.expect.x, `${what} box x`);
    near(p.box[1], p.expect.y, `${what} box y`);
    if (p.expect.z == null) {
      assert.equal(p.line, null, `${what}: a ray drawn for a miss`);
      assert.equal(p.sphere, null, `${what}: a hit sphere drawn for a miss`);
      assert.equal(p.modelLowest, null, `${what}: the drawn model is under a pad whose ray missed`);
      return;
    }
    ++hit;
    p.line.slice(0, 4).forEach((v, c) => near(v, c % 2 ? p.expect.y : p.expect.x, `${what} ray`));
    near(p.line[4], p.expect.z, `${what} ray end`);
    near(p.sphere[0], p.expect.x, `${what} sphere x`);
    near(p.sphere[1], p.expect.y, `${what} sphere y`);
    near(p.sphere[2], p.expect.z, `${what} sphere z`);
    assert.notEqual(p.modelLowest, null, `${what}: no model under the pad`);
    near(p.modelLowest, p.expect.z, `${what} model surface`);
  });
  return { pads: pads.length, hit };
}

// What the page shows of the run's judgement: the pose on screen, the
// verdicts in the sidebar, each pad's result and material, the contact
// outlines and pairing lines (scene metres), the legend. Runs in the page.
function drawnRun() {
  const verts = (m) => Array.from(m.getVerticesData("position"));
  const named = (p) => Object.fromEntries(V.scene.meshes.filter((m) => m.name.startsWith(p)).map((m) => [m.name, verts(m)]));
  const orientRun = document.getElementById("orient-run");
  return {
    active: V.active,
    activeRow: Number(document.querySelector(".orow.active").dataset.orient),
    verdict: document.querySelector("#run-verdict .rv-word")?.textContent ?? null,
    verdictClass: document.getElementById("run-verdict")?.className ?? null,
    orientVerdict: orientRun ? orientRun.dataset.verdict : null,
    orientText: orientRun ? orientRun.textContent : null,
    pads: V.manifest.fp_pads.map((_, k) => {
      const m = V.scene.getMeshByName(`fp_${k}`);
      return { result: m.metadata.result, material: m.material.name };
    }),
    boxes: named("cb_"),
    links: named("pl_"),
    legend: [...document.querySelectorAll("#legend [data-key]")].map((d) => d.dataset.key),
    legendText: document.getElementById("legend").textContent,
  };
}

// What the page should show of orientation i's judgement, worked out from
// the manifest file alone: a pad's result from its pairing entry (none: not
// judged), each box as a closed outline at z 0, each paired box's line from
// its centroid to its pad's centre; boxes moved by the ray offset.
function expectedRun(manifest, i) {
  const o = manifest.orientations[i], r = o.run, off = o.ray_offset_mm || [0, 0];
  const x = (v) => (v + off[0]) * 0.001, y = (v) => (v + off[1]) * 0.001;
  const results = manifest.fp_pads.map(() => "unjudged");
  for (const p of r.pairing) results[p.fp_pad_idx] = p.box_idx === null ? "nobox" : p.inside ? "pass" : "fail";
  const boxes = Object.fromEntries(r.boxes.map((b, j) => [`cb_${j}`,
    [[b.min[0], b.min[1]], [b.max[0], b.min[1]], [b.max[0], b.max[1]], [b.min[0], b.max[1]], [b.min[0], b.min[1]]]
      .flatMap(([u, v]) => [x(u), y(v), 0])]));
  const links = Object.fromEntries(r.pairing.filter((p) => p.box_idx !== null).map((p) => {
    const c = r.boxes[p.box_idx].centroid, pad = manifest.fp_pads[p.fp_pad_idx];
    return [`pl_${p.fp_pad_idx}`, [x(c[0]), y(c[1]), 0, pad.x_mm * 0.001, -pad.y_mm * 0.001, 0]];
  }));
  return { results, boxes, links };
}

async function assertRunDrawn(page, manifest, i) {
  const drawn = await page.evaluate(drawnRun);
  const want = expectedRun(manifest, i);
  assert.equal(drawn.active, i);
  assert.deepEqual(drawn.pads.map((p) => p.result), want.results);
  assert.deepEqual(drawn.pads.map((p) => p.material), want.results.map((r) => `fp_${r}_mat`));
  assert.deepEqual(Object.keys(drawn.boxes).sort(), Object.keys(want.boxes).sort());
  for (const [name, v] of Object.entries(want.boxes)) nearAll(drawn.boxes[name], v, `orient ${i} ${name}`);
  assert.deepEqual(Object.keys(drawn.links).sort(), Object.keys(want.links).sort());
  for (const [name, v] of Object.entries(want.links)) nearAll(drawn.links[name], v, `orient ${i} ${name}`);
  assert.equal(drawn.orientVerdict, manifest.orientations[i].run.verdict);
  assert.deepEqual(drawn.legend, ["pass", "fail", "nobox", "unjudged", "box", "link"]);
  return drawn;
}

const demoDone = (page, timeout = 240000) => page.waitForFunction(() => window.V && V.demo === "done", null, { timeout });

// A whole-page screenshot in the build's web-tests/; one the README shows
// also goes to VEXIL_DOCS_SCREENSHOTS when that is set. below: the camera
// orbits under the model first, as a user would to see pads the body hides.
// A diagnosis in the sidebar is scrolled into view.
async function screenshot(page, name, { docs = false, below = false } = {}) {
  if (below) {
    await page.evaluate(() => {
      const cam = V.scene.activeCamera;
      cam.upperBetaLimit = Math.PI;
      cam.beta = Math.PI - 0.5;
    });
    await page.waitForTimeout(500);
  }
  await page.evaluate(() => {
    const d = document.getElementById("diagnosis");
    if (d && !d.hidden) d.scrollIntoView({ block: "end" });
  });
  const file = path.join(outDir, name);
  await page.screenshot({ path: file });
  if (docs && docsShots) {
    fs.mkdirSync(docsShots, { recursive: true });
    fs.copyFileSync(file, path.join(docsShots, name));
  }
}

// The page on a chip `vexil run` has judged: it opens on (and its
// demonstration ends on) the run's orientation, shows the report's verdict,
// and draws that pose's pads, rays, hit spheres, contacts and pairing as the
// manifest says. prepare() makes the chip directory and returns its path,
// or returns { skip: why }; runArgs go to `vexil run` (e.g. --explain).
function describeJudgedChip(title, { prepare, runArgs = [], shot = null, more = null }) {
  const ready = prepare();
  const skip = typeof ready === "object" ? ready.skip : false;
  describe(title, { skip }, () => {
    const ctx = { chipDir: ready };
    let server;
    before(async () => {
      ctx.report = runReport(ctx.chipDir, runArgs);
      server = await serve(ctx.chipDir);
      ctx.manifest = readManifest(ctx.chipDir);
      ({ page: ctx.page, errors: ctx.errors } = await openPage(server.url));
    });
    after(async () => {
      if (ctx.page) await ctx.page.close();
      if (server) server.stop();
    });

    test("the page settles on the run's orientation and shows the report's verdict", async () => {
      const { page, manifest, report } = ctx;
      await demoDone(page);
      assert.equal(manifest.run.rules, "product");
      // The report spells verdicts in lower case, the manifest and the page
      // as the run prints them.
      const verdict = manifest.run.verdict;
      assert.equal(verdict.toLowerCase(), report.verdict);
      assert.equal(manifest.run.orient_idx, report.orientation_idx);
      assert.equal(manifest.conclusion.best_orient_idx, report.orientation_idx);
      const drawn = await page.evaluate(drawnRun);
      assert.equal(drawn.active, report.orientation_idx);
      assert.equal(drawn.activeRow, report.orientation_idx);
      assert.equal(drawn.verdict, verdict);
      assert.equal(drawn.verdictClass, { pass: "good", warn: "warn" }[report.verdict] ?? "bad");
      const note = manifest.conclusion.note;
      const shownNote = await page.$$eval("#run-verdict .rv-note", (ns) => ns.map((n) => n.textContent));
      assert.deepEqual(shownNote, note == null ? [] : [note]);
    });

    test("pads, rays, hit spheres, contacts and pairing lines of that pose match the manifest", async () => {
      const { page, manifest, report } = ctx;
      const rays = await assertRaysDrawn(page, report.orientation_idx);
      assert.equal(rays.pads, manifest.fp_pads.length);
      await assertRunDrawn(page, manifest, report.orientation_idx);
      if (shot) await screenshot(page, shot.name, { docs: true, below: shot.below });
    });

    if (more) more(ctx);

    test("no console errors", () => {
      assert.deepEqual(ctx.errors, []);
    });
  });
}

// ---------------------------------------------------------------- connectors: one mounting pad, natural and turned

describeJudgedChip("inspector on a connector with one mounting pad", {
  prepare: () => makeChip("SYN-CONN3", ["--kind", "conn", "--pins", "3"]),
  more: (ctx) => {
    test("the bottom face is found unturned", async () => {
      const { page } = ctx;
      await captionSeen(page, "Step 9 ▸ done");
      assert.match(await page.textContent(".conclusion h3"), /ORIENT_FOUND/);
      assert.equal(await page.evaluate(() => V.manifest.conclusion.best_orient_idx), 0);
    });

    test("a pose the run did not try keeps the rays' colours and says so", async () => {
      const { page, manifest } = ctx;
      const untried = manifest.orientations.find((o) => o.run === null);
      assert.ok(untried, "the run tried every orientation of a chip that passes unturned");
      await page.click(`.orow[data-orient="${untried.orient_idx}"]`);
      const drawn = await page.evaluate(drawnRun);
      assert.equal(drawn.active, untried.orient_idx);
      assert.match(drawn.orientText, /The run did not try this pose/);
      assert.equal(drawn.orientVerdict, "");
      assert.deepEqual(drawn.pads.map((p) => p.result), manifest.fp_pads.map(() => null));
      assert.deepEqual(drawn.pads.map((p) => p.material),
        untried.pad_results.map((r) => (r.n_hits > 0 ? "fp_hit_mat" : "fp_miss_mat")));
      assert.deepEqual([drawn.boxes, drawn.links, drawn.legend], [{}, {}, []]);
      assert.match(drawn.legendText, /the run did not try this pose/);
      // The run's own verdict stays shown whatever pose is on screen.
      assert.equal(drawn.verdict, manifest.run.verdict);
      await page.click(`.orow[data-orient="${manifest.run.orient_idx}"]`);
      await assertRunDrawn(page, manifest, manifest.run.orient_idx);
    });

    test("the Contacts switch hides and shows the boxes with their lines", async () => {
      const { page } = ctx;
      const shown = () => page.evaluate(() => V.boxNode.isEnabled());
      assert.equal(await shown(), true);
      await page.click("#btn-toggle-boxes");
      assert.equal(await page.getAttribute("#btn-toggle-boxes", "aria-pressed"), "false");
      assert.equal(await shown(), false);
      // Another pose keeps the switch's choice.
      await page.click("#btn-next-orient");
      assert.equal(await shown(), false);
      await page.click("#btn-prev-orient");
      await page.click("#btn-toggle-boxes");
      assert.equal(await shown(), true);
    });
  },
});

describeJudgedChip(`inspector on a connector turned into orientation ${TURNED_ORIENT}`, {
  prepare: () => makeChip("SYN-CONN3-TURNED", ["--kind", "conn", "--pins", "3", "--orient", String(TURNED_ORIENT)]),
  shot: { name: "inspector-turned.png" },
  more: (ctx) => {
    test("the run recovers the turn", () => {
      assert.notEqual(ctx.report.orientation_idx, 0);
      assert.equal(ctx.report.verdict, "pass");
    });
  },
});

// ---------------------------------------------------------------- real chips from the corpus

const corpusSkip = (dir, what) => (dir ? null : { skip: `no ${what} chip directory in ${corpus}` });

describeJudgedChip("inspector on the real JST GH BM03B connector", {
  prepare: () => {
    const src = corpusChip((n) => n.includes("JST_GH_BM03B"));
    return corpusSkip(src, "JST_GH_BM03B") ?? copyChip(src);
  },
  shot: { name: "inspector-pass.png" },
});

// Its two plated-less holes are not judged, and one detected contact is
// paired with no pad.
describeJudgedChip("inspector on the real GCT USB-C receptacle, with two unplated holes", {
  prepare: () => {
    const src = corpusChip((n) => n.startsWith("USB_C_Receptacle_GCT_USB4105"));
    return corpusSkip(src, "USB_C_Receptacle_GCT_USB4105") ?? copyChip(src);
  },
  more: (ctx) => {
    test("the holes are shown as not judged and the spare contact has no line", () => {
      const { manifest } = ctx;
      const r = manifest.orientations[manifest.run.orient_idx].run;
      const holes = manifest.fp_pads.map((p, k) => [p.kind, k]).filter(([kind]) => kind === "np_thru_hole").map(([, k]) => k);
      assert.ok(holes.length > 0 && holes.every((k) => !r.pairing.some((p) => p.fp_pad_idx === k)));
      assert.ok(r.boxes.length > r.pairing.filter((p) => p.box_idx !== null).length);
    });
  },
});

describeJudgedChip("inspector on the real BGA-64, whose model does not fit its footprint", {
  prepare: () => {
    const src = corpusChip((n) => n.startsWith("BGA-64_9.0x9.0mm"));
    return corpusSkip(src, "BGA-64_9.0x9.0mm") ?? copyChip(src);
  },
  runArgs: ["--explain"],
  shot: { name: "inspector-bga64-defective.png", below: true },
  more: (ctx) => {
    test("the run refuses it and the sidebar shows the diagnosis with its picture", async () => {
      const { page, report } = ctx;
      assert.notEqual(report.verdict, "pass");
      await page.waitForFunction(() => {
        const img = document.querySelector("#diagnosis img");
        return img && img.complete && img.naturalWidth > 0;
      }, null, { timeout: 30000 });
    });
  },
});

// ---------------------------------------------------------------- the reference rules: no run in the manifest

describe("inspector on a connector under the reference rules (--rules spec)", () => {
  const mpn = "SYN-CONN3-SPEC";
  let server, page, errors, manifest;
  before(async () => {
    const chipDir = makeChip(mpn, ["--kind", "conn", "--pins", "3"]);
    server = await serve(chipDir, ["--rules", "spec"]);
    manifest = readManifest(chipDir);
    ({ page, errors } = await openPage(server.url));
  });
  after(async () => {
    if (page) await page.close();
    if (server) server.stop();
  });

  test("the manifest carries no run, and the page shows none", async () => {
    assert.equal(manifest.run, undefined);
    assert.ok(manifest.orientations.every((o) => !("run" in o)));
    await demoDone(page);
    assert.equal(await page.evaluate(() => V.active), manifest.conclusion.best_orient_idx);
    assert.equal(await page.$$eval("#run-verdict, #orient-run", (es) => es.length), 0);
    const drawn = await page.evaluate(() => ({
      contacts: V.scene.meshes.filter((m) => m.name.startsWith("cb_") || m.name.startsWith("pl_")).length,
      legend: document.getElementById("legend").textContent,
    }));
    assert.deepEqual(drawn, { contacts: 0, legend: "FP pad — raycast hitFP pad — missraycast hit + ray" });
  });

  test("pads, rays and hit spheres sit where the manifest puts them, over the drawn model", async () => {
    // The natural pose, a quarter turn (half the rays miss the body) and the
    // model upside down; each with its own ray offset under these rules.
    for (const i of [0, 3, 5]) {
      await page.click(`.orow[data-orient="${i}"]`);
      const { pads, hit } = await assertRaysDrawn(page, i);
      assert.equal(pads, 4);
      assert.ok(hit > 0, `orientation ${i} hit nothing`);
    }
    assert.ok([3, 5].some((i) => manifest.orientations[i].ray_offset_mm.some((v) => v !== 0)),
      "no ray offset to check the drawn model's move against");
    await page.screenshot({ path: path.join(outDir, "conn-orient5.png") });
  });

  test("no console errors", () => {
    assert.deepEqual(errors, []);
  });
});


// ---------------------------------------------------------------- a chip explained by run --explain

describe("inspector on a chip with a diagnosis", () => {
  const mpn = "SYN-QFN-EXPLAINED";
  let server, page, errors, diagnosis, chipDir;
  before(async () => {
    chipDir = makeChip(mpn, ["--kind", "qfn", "--break-footprint"]);
    run(exe("vexil"), ["run", chipDir, "--explain"]);
    // Markup in a finding's detail must arrive as text.
    const file = path.join(chipDir, "vexil-diagnosis.json");
    diagnosis = JSON.parse(fs.readFileSync(file, "utf8"));
    diagnosis.findings[0].detail += ' <img src=x onerror="window.__injected=1"> & <b>bold</b>';
    fs.writeFileSync(file, JSON.stringify(diagnosis, null, 2));
    server = await serve(chipDir);
    ({ page, errors } = await openPage(server.url));
  });
  after(async () => {
    if (page) await page.close();
    if (server) server.stop();
  });

  test("sidebar shows the summary and every finding, escaped", async () => {
    await page.waitForSelector("#diagnosis:not([hidden]) li.finding", { timeout: 30000 });
    assert.ok(diagnosis.findings.length > 0);
    assert.equal(await page.textContent("#diagnosis .dsummary"), diagnosis.summary);
    const shown = await page.$$eval("#diagnosis li.finding", (ls) => ls.map((l) => ({
      kind: l.dataset.kind, bold: l.querySelector("b").textContent, text: l.textContent,
    })));
    assert.deepEqual(shown.map((f) => f.kind), diagnosis.findings.map((f) => f.kind));
    shown.forEach((f, k) => {
      assert.equal(f.bold, diagnosis.findings[k].kind);
      assert.ok(f.text.includes(diagnosis.findings[k].detail), `${f.text} lacks ${diagnosis.findings[k].detail}`);
      if (diagnosis.findings[k].pads.length) assert.ok(f.text.includes(`pads: ${diagnosis.findings[k].pads.join(", ")}`));
    });
    // The one picture is run --explain's drawing; the img in the finding's
    // text stayed text.
    const imgs = await page.$$eval("#diagnosis img", (is) => is.map((i) => i.src));
    assert.equal(imgs.length, 1, imgs.join(" | "));
    assert.ok(imgs[0].endsWith("/diagnosis.svg"), imgs[0]);
    assert.equal(await page.$$eval("#diagnosis li.finding b", (bs) => bs.length), diagnosis.findings.length);
    await page.waitForFunction(() => document.querySelector("#diagnosis img").complete, null, { timeout: 10000 });
    assert.ok(await page.$eval("#diagnosis img", (i) => i.naturalWidth > 0), "diagnosis.svg did not load");
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    await page.locator("#sidebar").screenshot({ path: path.join(outDir, "diagnosis-sidebar.png") });
  });

  test("pads whose contact lies outside them are drawn as failed", async () => {
    await demoDone(page);
    const manifest = readManifest(chipDir);
    const i = manifest.run.orient_idx;
    const drawn = await assertRunDrawn(page, manifest, i);
    assert.ok(drawn.pads.some((p) => p.result === "fail"), "the broken footprint failed no pad");
    assert.equal(drawn.verdict, manifest.run.verdict);
  });

  test("no console errors", () => {
    assert.deepEqual(errors, []);
  });
});

// ---------------------------------------------------------------- a chip without info.json whose bake fails

describe("inspector on a chip without info.json whose footprint does not fit", () => {
  const mpn = "SYN-QFN-BROKEN";
  let server, page, errors, chipDir;
  before(async () => {
    chipDir = makeChip(mpn, ["--kind", "qfn", "--break-footprint"]);
    fs.rmSync(path.join(chipDir, "info.json"));
    // A directory where the baked file should go makes the bake's write fail.
    fs.mkdirSync(path.join(chipDir, `${mpn}-vexil.glb`));
    server = await serve(chipDir);
    ({ page, errors } = await openPage(server.url));
  });
  after(async () => {
    if (page) await page.close();
    if (server) server.stop();
  });

  test("sidebar shows dashes for the missing chip facts", async () => {
    await page.waitForSelector(".orow");
    // No vexil-diagnosis.json here: its section stays hidden.
    assert.equal(await page.$eval("#diagnosis", (d) => d.hidden), true);
    const facts = await page.$$eval(".facts div", (ds) => ds.map((d) => d.textContent));
    assert.ok(facts.includes("structural: —"), facts.join(" | "));
    assert.ok(facts.includes("expected pads: —"), facts.join(" | "));
    assert.match(await page.getAttribute(".conclusion", "class"), /warn/);
  });

  test("a failed bake shows the server's error and restores the button", async () => {
    await page.click("#ab-bake");
    await page.waitForFunction(() => document.getElementById("ab-bake").textContent === "✗ bake failed", null, { timeout: 60000 });
    assert.equal(await page.getAttribute("#status", "class"), "error");
    assert.match(await page.textContent("#status"), /^Bake failed: bake failed: 500 \{"error":".+"\}$/);
    assert.equal(await page.$eval("#ab-bake", (b) => b.disabled), true);
    await page.waitForFunction(() => document.getElementById("ab-bake").textContent === "🧬 bake annotated GLB" &&
      !document.getElementById("ab-bake").disabled, null, { timeout: 10000 });
  });

  test("demonstration ends uncertain after visiting every orientation", async () => {
    await captionSeen(page, "⚠ Uncertain — no orientation hit ≥95% coverage", 120000);
    const log = await page.evaluate(() => window.__captions);
    assert.ok(log.some((c) => c.includes("nothing to cross-check")), "size check did not say there is nothing to cross-check");
    const visited = new Set(log.map((c) => /Step 5 ▸ orient #(\d+)/.exec(c)).filter(Boolean).map((m) => m[1]));
    assert.equal(visited.size, 24);
    assert.ok(!log.some((c) => c.includes("Step 9")), "walkthrough ran without a bottom face");
    // Without a bottom face the page still comes to rest on the chosen pose,
    // not on the last one it tried, and says what the run decided there.
    await demoDone(page);
    const manifest = readManifest(chipDir);
    assert.equal(await page.evaluate(() => V.active), manifest.conclusion.best_orient_idx);
    await captionSeen(page, `vexil run: ${manifest.run.verdict} — orient #${manifest.run.orient_idx}`);
    const variance = await canvasVariance(page, path.join(outDir, "broken-uncertain.png"));
    assert.ok(variance > 20, `viewer canvas looks blank (luminance variance ${variance})`);
  });

  test("only the failed bake request is logged as an error", () => {
    assert.deepEqual(errors.filter((e) => !/status of 500/.test(e)), []);
  });
});
