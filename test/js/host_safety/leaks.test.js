'use strict';
// Workers that end with calls pending leave nothing allocated behind: neither the promise of a
// call nor its record, whether its completion came before the Worker's end or comes after it.
// Checked under valgrind, which names every block that nothing points to any more.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { corvanePath, fixturePath } = require('../binding/addons.js');

const valgrind = spawnSync('valgrind', ['--version']).status === 0;

// Each Worker leaves calls of three kinds pending: answered before its end (getReceipt answers
// during the call), answered by pool threads around its end, and answered by threads that are
// still sleeping when it ends. Workers end both ways: terminated, and by process.exit() inside.
const workerBody = `
  const { parentPort, workerData } = require('node:worker_threads');
  const corvane = require(workerData.corvanePath);
  const fixture = require(workerData.fixturePath);
  const service = corvane.createServiceServer();
  for (let i = 0; i < 1000; i++) service.getReceipt({});
  for (let i = 0; i < 200; i++) service.fetchProducts({ identifiers: ['a'] });
  for (let i = 0; i < 20; i++) {
    fixture.complete('purchase', { response: { data: 'late' } }, { thread: 'background', delayMs: 200 });
  }
  parentPort.postMessage('started');
  if (workerData.ending === 'exit') process.exit(0);
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 5000);  // settles nothing
`;
const script = `
const { Worker } = require('node:worker_threads');
(async () => {
  for (const ending of ['terminate', 'exit', 'terminate', 'exit']) {
    const worker = new Worker(${JSON.stringify(workerBody)}, {
      eval: true,
      workerData: { ending, corvanePath: ${JSON.stringify(corvanePath)}, fixturePath: ${JSON.stringify(fixturePath)} },
    });
    await new Promise((resolve) => worker.once('message', resolve));
    if (ending === 'terminate') await worker.terminate();
    await new Promise((resolve) => worker.once('exit', resolve));
  }
  setTimeout(() => {}, 600);  // the late completions arrive and let go of their calls
})();
`;

// The loss records of valgrind's report that are definitely lost and have a frame of ours.
function ourDefiniteLosses(report) {
  return report
    .split(/\n==\d+== \n/)
    .filter((record) => record.includes('definitely lost in loss record'))
    .filter((record) => /corvane|binding_fixture|\.node\b/.test(record));
}

test('Workers ending with calls pending leak nothing', {
  skip: !valgrind && 'valgrind is not installed',
}, () => {
  const result = spawnSync(
    'valgrind',
    ['--leak-check=full', '--show-leak-kinds=definite', process.execPath, '-e', script],
    { encoding: 'utf8', timeout: 120000, maxBuffer: 64 << 20 },
  );
  assert.equal(result.status, 0, result.stderr.slice(-3000));
  assert.match(result.stderr, /definitely lost: [\d,]+ bytes/, 'no leak summary');
  assert.deepEqual(ourDefiniteLosses(result.stderr), []);
});
