// A stand-in for `vexil inspect`'s HTTP server, for working on the page
// before (or without) the C++ server: the same routes, the same response
// shapes. /bake writes <mpn>-vexil.glb with vexil_chip_pad_* nodes (empty
// transform nodes carrying the same extras.vexil blocks, without meshes);
// /pin1-validate answers with a fixed vision result.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const TYPES = [[".glb", "model/gltf-binary"], [".pdf", "application/pdf"], [".json", "application/json"], [".kicad_mod", "text/plain"]];

function send(res, status, type, body) {
  res.writeHead(status, { "Content-Type": type, "Content-Length": Buffer.byteLength(body), "Cache-Control": "no-cache" });
  res.end(body);
}
const notFound = (res) => { res.writeHead(404, { "Content-Type": "text/plain" }); res.end("404 not found"); };

function readGlb(buf) {
  if (buf.readUInt32LE(0) !== 0x46546c67) throw new Error("not a GLB");
  const jsonLen = buf.readUInt32LE(12);
  const json = JSON.parse(buf.subarray(20, 20 + jsonLen).toString("utf8"));
  const rest = buf.subarray(20 + jsonLen);
  return { json, bin: rest.length >= 8 ? rest.subarray(8, 8 + rest.readUInt32LE(0)) : null };
}

function writeGlb(json, bin) {
  let text = Buffer.from(JSON.stringify(json), "utf8");
  text = Buffer.concat([text, Buffer.alloc((4 - (text.length % 4)) % 4, 0x20)]);
  const chunks = [Buffer.alloc(8), text];
  chunks[0].writeUInt32LE(text.length, 0);
  chunks[0].writeUInt32LE(0x4e4f534a, 4);
  if (bin) {
    const padded = Buffer.concat([bin, Buffer.alloc((4 - (bin.length % 4)) % 4)]);
    const head = Buffer.alloc(8);
    head.writeUInt32LE(padded.length, 0);
    head.writeUInt32LE(0x004e4942, 4);
    chunks.push(head, padded);
  }
  const body = Buffer.concat(chunks);
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + body.length, 8);
  return Buffer.concat([header, body]);
}

function mockBake(chipDir, orient) {
  const mpn = path.basename(chipDir);
  const manifest = JSON.parse(fs.readFileSync(path.join(chipDir, "vexil-inspector.json"), "utf8"));
  if (orient >= 24) throw new Error(`orient_idx out of range: ${orient}`);
  const { json, bin } = readGlb(fs.readFileSync(path.join(chipDir, `${mpn}.glb`)));
  json.nodes ||= [];
  const o = manifest.orientations[orient];
  const children = [];
  manifest.fp_pads.forEach((pad, k) => {
    const z = o.pad_results[k].bottom_hit_z;
    if (z == null) return;
    children.push(json.nodes.length);
    json.nodes.push({
      name: `vexil_chip_pad_${pad.id}`,
      translation: [pad.x_mm * 0.001, -pad.y_mm * 0.001, z * 0.001],
      extras: { vexil: { kind: "chip_pad", pad_id: pad.id, pad_kind: pad.kind, chip_surface_z_mm: z, orient_idx: orient } },
    });
  });
  const group = json.nodes.length;
  json.nodes.push({ name: "vexil_chip_pads", children, extras: { vexil: { kind: "chip_pad_group", pad_count: children.length, orient_idx: orient } } });
  const root = json.nodes.find((n) => n.name === "__root__");
  if (root) (root.children ||= []).push(group);
  else json.scenes[json.scene ?? 0].nodes.push(group);
  const out = `${mpn}-vexil.glb`;
  fs.writeFileSync(path.join(chipDir, out), writeGlb(json, bin));
  return JSON.stringify({ output_filename: out, added_pad_count: children.length, orient_idx: orient });
}

const VISION = {
  bake_time_confidence: "high", final_confidence: "verified", found: true, matches_expected: true,
  rotational_symmetry_detected: false, tied_orientations: [0], vision_confidence: 0.9,
  vision_feature: "dot", vision_quadrant: "NW", vision_reasoning: "A dot near the north-west corner.",
};

export function startMockServer({ chipDir, pagePath, viewerDir, port = 0 }) {
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const target = req.url || "/";
      const p = target.split("?")[0];
      const query = new URLSearchParams(target.includes("?") ? target.slice(target.indexOf("?") + 1) : "");
      try {
        // Like vexil's server: an action posted from another site's page
        // (its Origin names another host) is refused.
        const origin = req.headers.origin;
        const foreign = origin && (origin === "null" || new URL(origin).host !== req.headers.host);
        if (req.method === "POST" && foreign) {
          return send(res, 403, "application/json", JSON.stringify({ error: "cross-site request refused" }));
        }
        if (p === "/" || p === "/index.html") return send(res, 200, "text/html; charset=utf-8", fs.readFileSync(pagePath));
        if (p === "/manifest.json") return send(res, 200, "application/json", fs.readFileSync(path.join(chipDir, "vexil-inspector.json")));
        if (p === "/diagnosis.json") {
          const file = path.join(chipDir, "vexil-diagnosis.json");
          return send(res, 200, "application/json", fs.existsSync(file) ? fs.readFileSync(file) : "null");
        }
        if (p === "/diagnosis.svg") {
          const file = path.join(chipDir, "vexil-diagnosis.svg");
          return fs.existsSync(file) ? send(res, 200, "image/svg+xml", fs.readFileSync(file)) : notFound(res);
        }
        if (p.startsWith("/asset/")) {
          const name = p.slice(7);
          const file = path.join(chipDir, name);
          if (name.includes("..") || !fs.existsSync(file)) return notFound(res);
          const type = (TYPES.find(([ext]) => name.endsWith(ext)) || [0, "application/octet-stream"])[1];
          return send(res, 200, type, fs.readFileSync(file));
        }
        if (p.startsWith("/pin1-validate")) {
          const body = Buffer.concat(chunks);
          if (body.length < 16) return send(res, 500, "application/json", JSON.stringify({ error: `PNG body too small (${body.length} bytes)` }));
          fs.writeFileSync(path.join(chipDir, `${path.basename(chipDir)}-pin1-vision.png`), body);
          return send(res, 200, "application/json", JSON.stringify({ ...VISION, expected: query.get("expected_quadrant") }));
        }
        if (p.startsWith("/bake")) {
          const orient = /^\+?\d+$/.test(query.get("orient") || "") ? Number(query.get("orient")) : 0;
          try {
            return send(res, 200, "application/json", mockBake(chipDir, orient));
          } catch (e) {
            return send(res, 500, "application/json", JSON.stringify({ error: String(e.message).replaceAll('"', "'") }));
          }
        }
        if (p.startsWith("/viewer/")) {
          const name = p.slice(8);
          if (name.includes("..") || name.includes("/")) return notFound(res);
          const file = path.join(viewerDir, name);
          if (!fs.existsSync(file)) return notFound(res);
          return send(res, 200, name.endsWith(".css") ? "text/css" : "application/javascript", fs.readFileSync(file));
        }
        notFound(res);
      } catch (e) {
        res.destroy();
      }
    });
  });
  return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve(server)));
}

// node mock_server.mjs CHIP_DIR PAGE VIEWER_DIR [PORT]
if (import.meta.url === `file://${process.argv[1]}`) {
  const [chipDir, pagePath, viewerDir, port] = process.argv.slice(2);
  const server = await startMockServer({ chipDir, pagePath, viewerDir, port: Number(port || 18421) });
  console.log(`mock inspector at http://127.0.0.1:${server.address().port}/`);
}
