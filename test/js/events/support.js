'use strict';
// The entries of the event tests, and a runner for scripts that must end on their own.
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { root, catalogue } = require('../testing/support');

const lib = (name) => path.join(root, 'lib', name);

// Runs `script` in a fresh node process where corvane, TestSession, listenForTransactions,
// toPlain and `catalogue` are defined.
function runScript(script, { args = [], timeout = 20000 } = {}) {
  const prelude = `
    const { createServiceServer } = require(${JSON.stringify(lib('corvane.js'))});
    const { TestSession } = require(${JSON.stringify(lib('testing.js'))});
    const { listenForTransactions } = require(${JSON.stringify(lib('events.js'))});
    const { toPlain } = require(${JSON.stringify(lib('plain.js'))});
    const catalogue = ${JSON.stringify(catalogue)};
  `;
  const started = Date.now();
  const result = spawnSync(process.execPath, [...args, '-e', prelude + script], {
    encoding: 'utf8',
    timeout,
  });
  return { ...result, elapsed: Date.now() - started };
}

module.exports = { lib, runScript };
