'use strict';
// Crash scenarios: each runs in many child processes, because what it guards against (a thread
// that runs into state an exit handler freed, or into an unloaded addon) happens in some runs
// only. Children run in parallel batches, so a file's running time stays bounded.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { corvanePath, testingPath } = require('../binding/addons.js');

const root = path.resolve(__dirname, '../../..');
const outDir = path.join(
  path.resolve(root, process.env.CORVANE_BUILD_DIR || 'build/Release'),
  'out',
);

// What every scenario script sees: `paths` (the addons and the example catalogue), `run` (the
// index of this run, to vary the moment of exit) and `ids` (products of the catalogue).
const prelude = (run) => `
'use strict';
const paths = ${JSON.stringify({
  corvane: corvanePath,
  testing: testingPath,
  tidewell: path.join(outDir, 'tidewell.node'),
  catalogue: path.join(root, 'examples/Products.storekit'),
})};
const run = ${run};
const ids = { monthly: 'com.example.app.pro.monthly', yearly: 'com.example.app.pro.yearly',
              filters: 'com.example.app.filters', coins: 'com.example.app.coins100' };
`;

// The exit code every scenario ends with by its own decision.
const kExitCode = 7;

function runOnce(script, run, timeout) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', prelude(run) + script], {
      stdio: ['ignore', 'pipe', 'pipe'],
      timeout,
    });
    let stderr = '';
    child.stdout.resume();
    // Each completion logs a line; only the end of the output can say why a run failed.
    child.stderr.on('data', (chunk) => (stderr = (stderr + chunk).slice(-2000)));
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({ run, status, signal, stderr }));
  });
}

// Runs `script` `runs` times, `parallel` children at a time, and asserts that every run ended
// with kExitCode and none by a signal.
async function assertEveryRunExits(script, { runs = 40, timeout = 20000 } = {}) {
  // At least four: a child spends part of its life waiting on timers and Workers.
  const parallel = Math.max(4, Math.min(8, os.availableParallelism()));
  const results = [];
  for (let first = 0; first < runs; first += parallel) {
    const batch = [];
    for (let run = first; run < Math.min(runs, first + parallel); run++) {
      batch.push(runOnce(script, run, timeout));
    }
    results.push(...(await Promise.all(batch)));
  }
  const failed = results.filter((r) => r.signal !== null || r.status !== kExitCode);
  const tally = {};
  for (const r of results) {
    const key = r.signal ?? `exit ${r.status}`;
    tally[key] = (tally[key] ?? 0) + 1;
  }
  assert.deepEqual(
    tally,
    { [`exit ${kExitCode}`]: runs },
    failed.length ? `first failure (run ${failed[0].run}):\n${failed[0].stderr}` : '',
  );
}

module.exports = { assertEveryRunExits, kExitCode };
