// The sweep's coverage page as a person sees it: `vexil sweep` over a copy of
// the bundled sample library, then coverage.html opened in Debian's chromium.
// The table must show one row per chip with its verdict pill, and the summary
// must count them. A screenshot is kept under <build>/web-tests/.
//
//   node web/tests/coverage.mjs <build dir>
// Exit status 77 (skipped) when chromium or playwright-core is missing.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { spawnSync } from "node:child_process";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const buildDir = path.resolve(process.argv[2] || path.join(root, "build/release"));
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const outDir = path.join(buildDir, "web-tests");

function skip(why) {
  console.log(`SKIP: ${why}`);
  process.exit(77);
}
if (!fs.existsSync(CHROMIUM)) skip(`no chromium at ${CHROMIUM}`);
if (!fs.existsSync(path.join(here, "node_modules/playwright-core"))) skip("web/tests/node_modules missing");
const { chromium } = await import("playwright-core");

let browser;
after(async () => { if (browser) await browser.close(); });

test("coverage.html shows the sweep's table", async () => {
  const cases = path.join(outDir, "coverage-cases");
  fs.rmSync(cases, { recursive: true, force: true });
  fs.mkdirSync(outDir, { recursive: true });
  fs.cpSync(path.join(root, "test-cases"), cases, { recursive: true });
  for (const f of ["coverage.html", "coverage-matrix.json"]) fs.rmSync(path.join(cases, f), { force: true });
  const chips = fs.readdirSync(cases).filter((n) => fs.statSync(path.join(cases, n)).isDirectory()).sort();

  const r = spawnSync(path.join(buildDir, "vexil"), ["sweep", cases], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  const summary = r.stdout.match(/PASS=(\d+) WARN=(\d+) REFUSE=(\d+) UNMATCHED=(\d+) of (\d+) chips/);
  assert.ok(summary, r.stdout);
  assert.equal(Number(summary[5]), chips.length);

  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const page = await browser.newPage({ viewport: { width: 1300, height: 700 } });
  await page.goto(pathToFileURL(path.join(cases, "coverage.html")).href);
  await page.screenshot({ path: path.join(outDir, "coverage.png"), fullPage: true });

  assert.match(await page.textContent("h1"), /^vexil coverage matrix — generated \d{4}-\d\d-\d\dT/);
  const pills = (await page.textContent(".summary")).trim();
  assert.equal(pills, `PASS ${summary[1]}WARN ${summary[2]}REFUSE ${summary[3]}UNMATCHED ${summary[4]} of ${chips.length} chips`);
  const rows = await page.$$eval("tbody tr", (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  assert.deepEqual(rows.map((cells) => cells[0]), chips);
  for (const cells of rows) {
    assert.equal(cells.length, 8);
    assert.match(cells[1], /^(PASS|WARN|REFUSE|UNMATCHED)$/);
    assert.match(cells[5], /^\d+ \/ \d+$/);
  }
  const noGlb = rows.find((c) => c[0] === "QFN16-NO-MODEL");
  assert.deepEqual([noGlb[1], noGlb[7]], ["UNMATCHED", "glb_missing flag set"]);
  // The verdict pill carries the colour of its class.
  const bg = await page.$eval("tbody .pill.pass", (el) => getComputedStyle(el).backgroundColor);
  assert.equal(bg, "rgb(24, 72, 42)");
});
