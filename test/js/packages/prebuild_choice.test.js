'use strict';
// The loader's choice among prebuilds: only the running processor's counts, and which file the
// process then maps.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, outDir, runNode } = require('../shipping/support');

const here = `${process.platform}-${process.arch}`;
const elsewhere =
  process.arch === 'arm64' ? `${process.platform}-x64` : `${process.platform}-arm64`;
const prebuilt = (target) => path.join('prebuilds', target, 'tidewell.node');
const sourceBuild = path.join('build', 'Release', 'out', 'tidewell.node');

// A package folder holding the loader and a copy of tidewell.node at each of `places`; tidewell
// needs nothing beside it, so any copy loads.
function packageWith(t, places) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-loader-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'lib'));
  fs.copyFileSync(path.join(root, 'lib', 'load-addon.js'), path.join(dir, 'lib', 'load-addon.js'));
  for (const place of places) {
    fs.mkdirSync(path.dirname(path.join(dir, place)), { recursive: true });
    fs.copyFileSync(path.join(outDir, 'tidewell.node'), path.join(dir, place));
  }
  return dir;
}

// Loads tidewell through the package's loader in a child; tells which file the process mapped.
async function load(dir) {
  const child = await runNode(`
const { getMemoryPressure } = require(${JSON.stringify(path.join(dir, 'lib', 'load-addon.js'))})
  .loadAddon('tidewell');
getMemoryPressure();
const mapped = require('node:fs').readFileSync('/proc/self/maps', 'utf8').split('\\n')
  .map((line) => line.replace(/^(\\S+\\s+){5}/, '')).filter((file) => file.endsWith('tidewell.node'));
console.log(JSON.stringify([...new Set(mapped)]));
`);
  return child;
}

const cases = [
  { has: [prebuilt(elsewhere), prebuilt(here), sourceBuild], loads: prebuilt(here) },
  { has: [prebuilt(elsewhere), sourceBuild], loads: sourceBuild },
];

test("the loader maps the prebuild of this processor, never another processor's", async (t) => {
  for (const { has, loads } of cases) {
    const dir = packageWith(t, has);
    const child = await load(dir);
    assert.equal(child.status, 0, child.stderr);
    assert.deepEqual(JSON.parse(child.stdout), [path.join(dir, loads)], `with ${has.join(', ')}`);
  }
});
