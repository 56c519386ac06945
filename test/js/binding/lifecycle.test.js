'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const {
  corvane,
  corvanePath,
  fixturePath,
  runNode,
  validRequests: requests,
} = require('./addons.js');

// Every method once; each outcome as [name, 'resolved', keys] or [name, 'rejected', reason].
const callEveryMethod = `
  async function callEveryMethod(service, requests) {
    const outcomes = [];
    for (const [name, request] of Object.entries(requests)) {
      try {
        const response = await service[name](request);
        outcomes.push([name, 'resolved', Reflect.ownKeys(response)]);
      } catch (reason) {
        outcomes.push([name, 'rejected', String(reason)]);
      }
    }
    return outcomes;
  }
`;

test('a collected service releases its native side; its calls in flight still settle', () => {
  const result = runNode(
    `${callEveryMethod}
    let collected = false;
    const registry = new FinalizationRegistry(() => (collected = true));
    let service = corvane.createServiceServer();
    registry.register(service, 'service');
    const inFlight = Object.entries(${JSON.stringify(requests)}).map(([name, request]) =>
      service[name](request).then(() => 'resolved', () => 'rejected'));
    service = null;
    gc();
    (async () => {
      const outcomes = await Promise.all(inFlight);
      for (let i = 0; i < 20 && !collected; i++) {
        gc();
        await new Promise((resolve) => setImmediate(resolve));
      }
      const after = await callEveryMethod(corvane.createServiceServer(), ${JSON.stringify(requests)});
      console.log(JSON.stringify({ collected, outcomes, after: after.length }));
    })();
  `,
    { args: ['--expose-gc'] },
  );
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), {
    collected: true,
    outcomes: Object.keys(requests).map(() => 'resolved'),
    after: 7,
  });
});

test('every method works in a worker as on the main thread, beside it', async () => {
  const worker = new Worker(
    `${callEveryMethod}
    const { parentPort, workerData } = require('node:worker_threads');
    const corvane = require(workerData.corvanePath);
    callEveryMethod(corvane.createServiceServer(), workerData.requests)
      .then((outcomes) => parentPort.postMessage(outcomes));
  `,
    { eval: true, workerData: { corvanePath, requests } },
  );
  const mainService = corvane().createServiceServer();
  const exited = new Promise((resolve, reject) => {
    worker.once('exit', resolve);
    worker.once('error', reject);
  });
  const callEveryMethodHere = new Function(`${callEveryMethod}; return callEveryMethod;`)();
  const [fromWorker, fromMain] = await Promise.all([
    new Promise((resolve) => worker.once('message', resolve)),
    callEveryMethodHere(mainService, requests),
  ]);
  assert.deepEqual(fromWorker, fromMain);
  assert.ok(
    fromMain.every(([, outcome]) => outcome === 'resolved'),
    JSON.stringify(fromMain),
  );
  assert.equal(await exited, 0); // nothing of corvane holds the worker's loop once settled
  assert.equal((await mainService.getReceipt({})).data, undefined);
});

test('terminating a worker with calls in flight crashes nothing', () => {
  const result = runNode(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const corvane = require(${JSON.stringify(corvanePath)});
      const fixture = require(${JSON.stringify(fixturePath)});
      const service = corvane.createServiceServer();
      for (let i = 0; i < 100; i++) {
        service.getReceipt({});
        service.fetchProducts({ identifiers: [] }).catch(() => {});
      }
      for (let i = 0; i < 50; i++) {
        fixture.complete('purchase', { response: { data: 'late' } },
                         { thread: 'background', delayMs: 50 + i }).catch(() => {});
      }
      require('node:worker_threads').parentPort.postMessage('calls started');
      // Stay busy so that none of those calls settles before the worker is terminated.
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 10000);
    \`, { eval: true });
    worker.once('message', async () => {
      await worker.terminate();
      await new Promise((resolve) => setTimeout(resolve, 200));  // the late completions arrive
      const receipt = await corvane.createServiceServer().getReceipt({});
      const late = await fixture.complete('getReceipt', { response: { data: 'main' } },
                                          { thread: 'background' });
      console.log(JSON.stringify([receipt.data, late.data]));
    });
  `);
  assert.equal(result.signal, null, result.stderr);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), [null, 'main']);
});
