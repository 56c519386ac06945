'use strict';
// The shipped files copied into an app's folder load from there, and from there alone.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { outDir, platformLibrary, shippedFiles, runNode, purchaseScript } = require('./support');

// A fresh folder, with a space in its name as packed apps often have, holding `files` of out/.
function appFolder(t, files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane packed '));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const file of files) fs.copyFileSync(path.join(outDir, file), path.join(dir, file));
  return dir;
}

test('the shipped files run a purchase and read memory pressure from any folder', async (t) => {
  const dir = appFolder(t, shippedFiles);
  const child = await runNode(`${purchaseScript(dir)}
const { getMemoryPressure } = require(path.join(${JSON.stringify(dir)}, 'tidewell.node'));
console.log(JSON.stringify({ level: getMemoryPressure() }));
process.on('exit', () => {
  const mapped = require('node:fs').readFileSync('/proc/self/maps', 'utf8').split('\\n')
    .map((line) => line.replace(/^(\\S+\\s+){5}/, '')).filter((file) => /corvane|\\.node$/.test(file));
  console.log(JSON.stringify({ mapped: [...new Set(mapped)] }));
});
`);
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.status, 0, child.stderr);
  const lines = child.stdout
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line));
  const answer = lines.find((line) => line.type);
  assert.equal(answer.type, 'SUCCESS');
  assert.equal(answer.jws.split('.').length, 3);
  assert.ok(['normal', 'moderate', 'critical'].includes(lines.find((line) => line.level).level));
  const { mapped } = lines.find((line) => line.mapped);
  assert.deepEqual(mapped.map((file) => path.basename(file)).sort(), [...shippedFiles].sort());
  for (const file of mapped) assert.equal(path.dirname(file), dir, `${file} comes from the app`);
});

// What an archive gives when only *.node files are unpacked: corvane must not find the build
// tree's platform library instead, or the app works on its developer's machine alone.
test('without the platform library beside them the addons fail to load, naming it', async (t) => {
  const dir = appFolder(
    t,
    shippedFiles.filter((file) => file !== platformLibrary),
  );
  for (const addon of ['corvane.node', 'testing.node']) {
    const child = await runNode(`
try {
  require(${JSON.stringify(path.join(dir, addon))});
  console.log('loaded');
} catch (error) {
  console.log(error.code, error.message);
}`);
    assert.equal(child.status, 0, child.stderr);
    assert.match(child.stdout, new RegExp(`^ERR_DLOPEN_FAILED .*${platformLibrary}`), addon);
  }
  // tidewell shares nothing with corvane and needs nothing beside it.
  const tidewell = await runNode(
    `console.log(require(${JSON.stringify(path.join(dir, 'tidewell.node'))}).getMemoryPressure())`,
  );
  assert.equal(tidewell.status, 0, tidewell.stderr);
  assert.match(tidewell.stdout, /^(normal|moderate|critical)$/m);
});
