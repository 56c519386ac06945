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
