// Validates GLB files with the Khronos glTF validator.
//
//   node validate.mjs FILE.glb [FILE.glb ...]
//
// Prints one summary line per file, then each issue on its own line:
//   FILE: errors=E warnings=W infos=I hints=H
//     <severity> <code> <pointer>: <message>
// Exits 1 when any file has an error (or cannot be read), 2 on bad usage.
import { readFile } from 'node:fs/promises';
import validator from 'gltf-validator';

const SEVERITY = ['error', 'warning', 'info', 'hint'];

async function validateFile(path) {
  const bytes = new Uint8Array(await readFile(path));
  const report = await validator.validateBytes(bytes, {
    uri: path,
    format: 'glb',
    maxIssues: 0,
    // The files carry their buffer inside; anything external is a fault.
    externalResourceFunction: (uri) => Promise.reject(new Error(`external resource ${uri}`)),
  });
  const { numErrors, numWarnings, numInfos, numHints, messages } = report.issues;
  console.log(`${path}: errors=${numErrors} warnings=${numWarnings} infos=${numInfos} hints=${numHints}`);
  for (const m of messages) {
    console.log(`  ${SEVERITY[m.severity] ?? m.severity} ${m.code} ${m.pointer ?? ''}: ${m.message}`);
  }
  return numErrors === 0;
}

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node validate.mjs FILE.glb [FILE.glb ...]');
  process.exit(2);
}
let ok = true;
for (const file of files) {
  try {
    ok = (await validateFile(file)) && ok;
  } catch (err) {
    console.log(`${file}: failed: ${err && err.message ? err.message : err}`);
    ok = false;
  }
}
process.exit(ok ? 0 : 1);
