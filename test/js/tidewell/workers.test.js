'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runChild, workerHelpers } = require('./harness');

test('one listener per process: a second environment is refused, the first keeps its events', () => {
  const r = runChild(`${workerHelpers}
    tidewell.setListener((change) => { report({ main: change }); process.exit(0); });
    startWorker(\`
      let refused;
      try { tidewell.setListener(() => {}); } catch (e) { refused = e.message; }
      parentPort.postMessage({ level: tidewell.getMemoryPressure(), refused });
    \`, (m) => { report(m); setLevel('moderate'); });
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.reports, [
    { level: 'normal', refused: 'Memory pressure handler is already set' },
    { main: { current: 'moderate', previous: 'normal' } },
  ]);
});

test("a Worker's listener runs on the Worker's thread", () => {
  const r = runChild(`${workerHelpers}
    const worker = startWorker(\`
      tidewell.setListener(function (change) {
        parentPort.postMessage({ change, onMain: isMainThread, thisIsGlobal: this === globalThis });
      });
      parentPort.postMessage('installed');
    \`, (m) => {
      if (m === 'installed') return setLevel('moderate');
      report(m);
      worker.terminate().then(() => process.exit(0));
    });
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.reports, [
    { change: { current: 'moderate', previous: 'normal' }, onMain: false, thisIsGlobal: true },
  ]);
});

for (const ending of ['process.exit() in the Worker', 'worker.terminate()']) {
  test(`events after the listening Worker ended (${ending}) are dropped safely`, () => {
    const r = runChild(`${workerHelpers}
      const worker = startWorker(\`
        tidewell.setListener((change) => {
          parentPort.postMessage(change);
          ${ending === 'worker.terminate()' ? '' : 'process.exit(0);'}
        });
        parentPort.postMessage('installed');
      \`, (m) => {
        if (m === 'installed') return setLevel('moderate');
        report(m);
        ${ending === 'worker.terminate()' ? 'worker.terminate();' : ''}
      });
      worker.on('exit', () => {
        try { tidewell.setListener(() => {}); } catch (e) { report(e.message); }
        setLevel('critical');
        settle('critical');
        report('after');
        // Nothing of the Worker's keeps this thread's loop alive: the process ends by itself.
      });
    `);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.signal, null);
    assert.deepEqual(r.reports, [
      { current: 'moderate', previous: 'normal' },
      'Memory pressure handler is already set',
      'after',
    ]);
  });
}
