'use strict';
// Type-checks TypeScript with the project's compiler, strictly, as an app would build against
// lib/*.d.ts. Gives the compiler's exit status and output.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '../..');
const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');

function typeCheckFile(file) {
  return spawnSync(
    process.execPath,
    [
      tsc,
      '--noEmit',
      '--strict',
      '--exactOptionalPropertyTypes',
      '--target',
      'es2022',
      '--module',
      'commonjs',
      file,
    ],
    { encoding: 'utf8' },
  );
}

function typeCheck(source) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-types-'));
  try {
    const file = path.join(dir, 'usage.ts');
    fs.writeFileSync(file, source);
    return typeCheckFile(file);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { root, typeCheck, typeCheckFile };
