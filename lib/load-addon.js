'use strict';
// Finds a compiled addon of this package: a prebuilt binary for this platform and processor if
// the package carries one, else the one its own source build made.
const fs = require('node:fs');
const path = require('node:path');

const packageRoot = path.resolve(__dirname, '..');

// The addons find the shared libraries they need beside themselves, so a folder that lost one
// (an archive that unpacked only *.node, a copy of the addon alone) fails in the dynamic loader.
function withHelp(error, file) {
  if (error.code !== 'ERR_DLOPEN_FAILED' || !/lib\S+\.so[.\d]*: cannot open/.test(error.message))
    return error;
  const folder = path.dirname(file);
  const helped = new Error(
    `${error.message}\n` +
      `${path.basename(file)} loads the shared libraries it ships with from its own folder, ` +
      `${folder}: keep every file of that folder together. An app packed into an archive must ` +
      'unpack them all, for example asarUnpack: ["**/*.node", "**/*.so*"] with electron-builder.',
    { cause: error },
  );
  helped.code = error.code;
  return helped;
}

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
  try {
    return require(found);
  } catch (error) {
    throw withHelp(error, found);
  }
}

module.exports = { loadAddon };
