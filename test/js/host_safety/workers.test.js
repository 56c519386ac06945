'use strict';
// Workers load the addons and end at any moment, while the process-wide pool, store and monitor
// threads still hold work of theirs: nothing crashes, the Worker's pending calls never settle,
// and the main thread goes on using the store.
const test = require('node:test');
const { assertEveryRunExits, kExitCode } = require('./support');

// Starts a Worker running `body` with `paths`, `ids` and `parentPort` defined; resolves once
// it has exited.
const workerHelpers = `
const { Worker } = require('node:worker_threads');
function inWorker(body, onMessage = () => {}) {
  const worker = new Worker(
    "const { parentPort, workerData: { paths, ids } } = require('node:worker_threads');\\n" + body,
    { eval: true, workerData: { paths, ids } });
  worker.on('message', (message) => onMessage(message, worker));
  worker.on('error', (e) => { console.error('worker error:', e); process.exit(2); });
  return new Promise((resolve) => worker.once('exit', resolve));
}
// Lets pool and store threads run what the ended Workers left behind, then quits.
const quitLater = () => setTimeout(() => process.exit(${kExitCode}), 30 + (run % 20));
`;

// Makes calls of every kind that stay in flight: purchases (signed on the pool), observers,
// entitlement streams and answers on their way back.
const callsInFlight = `
  const service = require(paths.corvane).createServiceServer();
  for (let i = 0; i < 20; i++) {
    service.purchase({ productId: ids.coins });
    service.fetchProducts({ identifiers: [ids.monthly, ids.filters] });
    service.getEntitlementTransactions({});
    service.queryTransactions({});
    service.finishTransaction({ identifier: i + 1 });
    service.getIntroOfferEligibility({ type: 'GROUP', identifier: '21496710' });
    service.getReceipt({});
  }
`;

const scenarios = {
  'a Worker makes a service, gets one fetchProducts answer and ends': `
    inWorker(\`
      require(paths.corvane).createServiceServer()
        .fetchProducts({ identifiers: [ids.monthly] })
        .then((answer) => parentPort.postMessage(answer.type));
    \`).then(quitLater);
  `,

  'a Worker that only loads corvane and makes a service ends': `
    inWorker('require(paths.corvane).createServiceServer();').then(quitLater);
  `,

  'a Worker is terminated with calls in flight': `
    const { TestSession } = require(paths.testing);
    new TestSession(paths.catalogue);
    inWorker(\`
      ${callsInFlight}
      parentPort.postMessage('started');
    \`, (message, worker) => setTimeout(() => worker.terminate(), run % 3)).then(quitLater);
  `,

  'a Worker calls process.exit() with calls in flight': `
    const { TestSession } = require(paths.testing);
    new TestSession(paths.catalogue);
    inWorker(\`
      ${callsInFlight}
      setTimeout(() => process.exit(3), \${run % 3});
    \`).then(quitLater);
  `,

  'the main thread goes on with the store after such Workers': `
    const assert = require('node:assert/strict');
    const { TestSession } = require(paths.testing);
    const session = new TestSession(paths.catalogue);
    (async () => {
      // Renewals meanwhile, from a Worker that moves the manual clock a month at a time.
      await new Promise((resolve) => inWorker(\`
        const session = new (require(paths.testing).TestSession)(paths.catalogue);
        session.clock = 'manual';
        setInterval(() => session.advanceTime('P1M'), 1);
        parentPort.postMessage('renewing');
      \`, resolve));
      await inWorker(\`
        require(paths.corvane).createServiceServer().purchase({ productId: ids.monthly })
          .then(() => parentPort.postMessage('bought'));
      \`);
      await inWorker(\`
        ${callsInFlight}
        parentPort.postMessage('started');
      \`, (message, worker) => worker.terminate());
      await inWorker('require(paths.corvane).createServiceServer();');
      // Store activity that reaches every observer and stream the Workers left behind.
      const service = require(paths.corvane).createServiceServer();
      const bought = await service.purchase({ productId: ids.filters });
      assert.equal(bought.type, 'SUCCESS');
      session.buyProduct(ids.coins);
      session.forceRenewalOfSubscription(ids.monthly);
      session.refundTransaction(bought.result.transaction.id);
      const { results } = await service.queryTransactions({});
      assert.ok(results.length >= 1);
      assert.equal((await service.fetchProducts({ identifiers: [ids.yearly] })).products.length, 1);
      quitLater();
    })();
  `,

  'a Worker sets the memory-pressure listener and ends': `
    inWorker(\`
      const tidewell = require(paths.tidewell);
      tidewell.setListener(() => {});
      parentPort.postMessage(tidewell.getMemoryPressure());
    \`, (message, worker) => setTimeout(() => worker.terminate(), run % 3)).then(() => {
      // The listener stays with the ended Worker: the monitor goes on and drops its events.
      const tidewell = require(paths.tidewell);
      let refused = false;
      try { tidewell.setListener(() => {}); } catch { refused = true; }
      if (!refused || typeof tidewell.getMemoryPressure() !== 'string') process.exit(4);
      quitLater();
    });
  `,
};

for (const [name, script] of Object.entries(scenarios)) {
  test(name, () => assertEveryRunExits(workerHelpers + script));
}
