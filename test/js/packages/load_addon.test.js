'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root } = require('../typescript');

// A package root holding the loader and whichever of the two binaries `layout` names.
function packageWith(layout) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-loader-'));
  fs.mkdirSync(path.join(dir, 'lib'));
  fs.copyFileSync(path.join(root, 'lib', 'load-addon.js'), path.join(dir, 'lib', 'load-addon.js'));
  const places = {
    prebuild: path.join(dir, 'prebuilds', `${process.platform}-${process.arch}`, 'probe.node'),
    build: path.join(dir, 'build', 'Release', 'out', 'probe.node'),
  };
  for (const [place, content] of Object.entries(layout)) {
    fs.mkdirSync(path.dirname(places[place]), { recursive: true });
    // A real addon, or bytes that no loader could load.
    if (content === 'addon')
      fs.copyFileSync(path.join(root, 'build', 'Release', 'out', 'tidewell.node'), places[place]);
    else fs.writeFileSync(places[place], 'not an addon');
  }
  return { dir, places, loadAddon: require(path.join(dir, 'lib', 'load-addon.js')).loadAddon };
}

test('a prebuilt binary for this platform wins over the source build, which comes next', (t) => {
  for (const layout of [{ prebuild: 'addon', build: 'garbage' }, { build: 'addon' }]) {
    const { dir, loadAddon } = packageWith(layout);
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    assert.equal(typeof loadAddon('probe').getMemoryPressure, 'function', JSON.stringify(layout));
  }
});

test('with neither binary the error names both places', (t) => {
  const { dir, places, loadAddon } = packageWith({});
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  assert.throws(
    () => loadAddon('probe'),
    (error) =>
      error.message.includes(places.prebuild) &&
      error.message.includes(places.build) &&
      error.message.startsWith('The probe addon is not built'),
  );
});

// The prebuild folder of a package holding copies of `files` from the build's out/ folder.
function prebuildWith(t, files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-loader-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'lib'));
  fs.copyFileSync(path.join(root, 'lib', 'load-addon.js'), path.join(dir, 'lib', 'load-addon.js'));
  const folder = path.join(dir, 'prebuilds', `${process.platform}-${process.arch}`);
  fs.mkdirSync(folder, { recursive: true });
  for (const file of files)
    fs.copyFileSync(path.join(root, 'build', 'Release', 'out', file), path.join(folder, file));
  return { folder, loadAddon: require(path.join(dir, 'lib', 'load-addon.js')).loadAddon };
}

test('an addon parted from its platform library fails with what to do, others as Node says', (t) => {
  // Each case has a folder of its own, so each is a fresh dlopen in this process.
  const { folder, loadAddon } = prebuildWith(t, ['corvane.node']);
  assert.throws(
    () => loadAddon('corvane'),
    (error) =>
      error.code === 'ERR_DLOPEN_FAILED' &&
      error.message.includes('libcorvane_local_store.so: cannot open shared object file') &&
      error.message.includes(`from its own folder, ${folder}: keep every file`) &&
      error.message.includes('asarUnpack') &&
      error.cause?.code === 'ERR_DLOPEN_FAILED',
  );
  const whole = prebuildWith(t, ['corvane.node', 'libcorvane_local_store.so']);
  assert.equal(typeof whole.loadAddon('corvane').createServiceServer, 'function');
  // A file that is no addon at all gets Node's error alone: keeping files together cannot help.
  const { dir, loadAddon: loadGarbage } = packageWith({ prebuild: 'garbage' });
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  assert.throws(
    () => loadGarbage('probe'),
    (error) => error.code === 'ERR_DLOPEN_FAILED' && !error.message.includes('keep every file'),
  );
});
