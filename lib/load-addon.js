'use strict';
// Finds a compiled addon of this package: a prebuilt binary for this platform and processor if
// the package carries one, else the one its own source build made.
const fs = require('node:fs');
const path = require('node:path');

const packageRoot = path.resolve(__dirname, '..');

function loadAddon(name) {
  const candidates = [
    path.join(packageRoot, 'prebuilds', `${process.platform}-${process.arch}`, `${name}.node`),
    path.join(packageRoot, 'build', 'Release', 'out', `${name}.node`),
  ];
  const found = candidates.find((file) => fs.existsSync(file));
  if (!found) {
    throw new Error(
      `The ${name} addon is not built: neither ${candidates[0]} nor ${candidates[1]} exists. ` +
        "Run the package's build (npm run build, or npm rebuild in an app).",
    );
  }
  return require(found);
}

module.exports = { loadAddon };
