'use strict';
// The seeded script fuzzer (random_calls.js) in child processes: each call of random shape
// throws a documented error or settles, a refused TestSession call leaves the store as it was,
// and the process lives to say so.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const child = path.join(__dirname, 'random_calls.js');

for (const seed of [1, 2, 3, 4]) {
  test(`random calls, seed ${seed}: documented errors or settled promises, and the process lives`, () => {
    const run = spawnSync(process.execPath, ['--expose-gc', child, String(seed), '10000', '15'], {
      encoding: 'utf8',
      timeout: 90000,
      maxBuffer: 64 * 1024 * 1024,
    });
    assert.equal(
      run.signal,
      null,
      `died by ${run.signal}: ${run.stderr
        .split('\n')
        .filter((l) => !l.includes('[native]'))
        .slice(-20)
        .join('\n')}`,
    );
    assert.equal(run.status, 0, run.stdout);
    assert.match(
      run.stdout,
      new RegExp(`^seed ${seed}: \\d+ calls, \\d+ thrown, \\d+ settled\\n$`),
    );
  });
}
