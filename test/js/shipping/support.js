'use strict';
// The built binaries as an app receives them, and child processes that load them from elsewhere.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '../../..');
// build/Release, or the build named by CORVANE_BUILD_DIR.
const buildDir = path.resolve(root, process.env.CORVANE_BUILD_DIR || 'build/Release');
const outDir = path.join(buildDir, 'out');
const catalogue = path.join(root, 'examples/Products.storekit');

// What an app ships, as the README lists it: the three addons and the platform library.
const platformLibrary = 'libcorvane_local_store.so';
const shippedFiles = ['corvane.node', 'testing.node', 'tidewell.node', platformLibrary];

// Every .node file the build made: the shipped addons and the test and benchmark addons.
function builtAddons(dir = buildDir) {
  return fs
    .readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith('.node'))
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name))
    .filter((file) => !file.includes(`${path.sep}CMakeFiles${path.sep}`));
}

// Runs `script` in a child Node process; resolves with { status, signal, stdout, stderr }.
function runNode(script, { args = [], env = {}, timeout = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [...args, '-e', script], {
      env: { ...process.env, ...env },
      timeout,
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr }));
  });
}

// A child script that loads corvane and testing from `dir` and makes one signed purchase;
// it prints the answer's type and its JWS.
function purchaseScript(dir) {
  return `
const path = require('node:path');
const { createServiceServer } = require(path.join(${JSON.stringify(dir)}, 'corvane.node'));
const { TestSession } = require(path.join(${JSON.stringify(dir)}, 'testing.node'));
new TestSession(${JSON.stringify(catalogue)});
createServiceServer().purchase({ productId: 'com.example.app.filters' }).then((answer) => {
  console.log(JSON.stringify({ type: answer.type, jws: answer.result.jwsRepresentation }));
});
`;
}

module.exports = {
  root,
  buildDir,
  outDir,
  catalogue,
  platformLibrary,
  shippedFiles,
  builtAddons,
  runNode,
  purchaseScript,
};
