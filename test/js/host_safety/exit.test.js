'use strict';
// Quitting at any moment of store work ends the process with the app's own exit code: pool and
// store threads that are still signing, renewing or delivering touch nothing that exit tears
// down.
const test = require('node:test');
const { assertEveryRunExits, kExitCode } = require('./support');

// Quits `run % 4` milliseconds from now, so that runs catch the work at different points.
const quitSoon = `setTimeout(() => process.exit(${kExitCode}), run % 4);`;

const scenarios = {
  'process.exit() with a first purchase in flight': `
    const { TestSession } = require(paths.testing);
    new TestSession(paths.catalogue);
    require(paths.corvane).createServiceServer().purchase({ productId: ids.monthly });
    ${quitSoon}
  `,

  'process.exit() with purchases and every other operation in flight': `
    const { TestSession } = require(paths.testing);
    new TestSession(paths.catalogue);
    const service = require(paths.corvane).createServiceServer();
    for (const productId of Object.values(ids)) service.purchase({ productId });
    service.fetchProducts({ identifiers: Object.values(ids) });
    service.fetchProducts({ identifiers: ['unknown'] });
    service.queryTransactions({});
    service.finishTransaction({ identifier: 1 });
    service.getEntitlementTransactions({});
    service.getIntroOfferEligibility({ type: 'PRODUCT', identifier: ids.monthly });
    ${quitSoon}
  `,

  "process.exit() while the store's timer renews a subscription": `
    const { TestSession } = require(paths.testing);
    const session = new TestSession(paths.catalogue);
    session.clock = 'manual';
    const service = require(paths.corvane).createServiceServer();
    service.purchase({ productId: ids.monthly }).then(({ result: { transaction: t } }) => {
      // Store time comes up to the renewal 10 ms from now: the timer thread renews, signs and
      // delivers it to the service's observer around the moment of exit.
      session.advanceTime(Math.round((t.expirationDate - t.purchaseDate) * 1000) - 10);
      session.clock = 'system';
      setTimeout(() => process.exit(${kExitCode}), run % 20);
    });
  `,

  'process.exit() with observers waiting and a delivery on its way': `
    const { TestSession } = require(paths.testing);
    const session = new TestSession(paths.catalogue);
    const corvane = require(paths.corvane);
    const services = Array.from({ length: 8 }, () => corvane.createServiceServer());
    setImmediate(() => {
      session.buyProduct(ids.filters);  // delivered on updates to every observer
      ${quitSoon}
    });
  `,

  'the loop ends by itself with observers waiting': `
    const { TestSession } = require(paths.testing);
    const session = new TestSession(paths.catalogue);
    const corvane = require(paths.corvane);
    const services = Array.from({ length: 8 }, () => corvane.createServiceServer());
    services[0].purchase({ productId: ids.filters }).then(() => {
      session.buyProduct(ids.coins);
      process.exitCode = ${kExitCode};
    });
  `,

  'process.exit() on the main thread while Workers make calls': `
    const { Worker } = require('node:worker_threads');
    const { TestSession } = require(paths.testing);
    new TestSession(paths.catalogue);
    let busy = 0;
    for (let i = 0; i < 3; i++) {
      const worker = new Worker(\`
        const { parentPort, workerData: { paths, ids } } = require('node:worker_threads');
        const service = require(paths.corvane).createServiceServer();
        let told = false;
        (async () => {
          for (;;) {
            await Promise.all([
              service.purchase({ productId: ids.coins }),
              service.fetchProducts({ identifiers: [ids.monthly] }),
              service.queryTransactions({}),
            ]);
            if (!told) parentPort.postMessage('busy'), (told = true);
          }
        })();
      \`, { eval: true, workerData: { paths, ids } });
      worker.once('message', () => {
        if (++busy === 3) ${quitSoon}
      });
    }
  `,
};

for (const [name, script] of Object.entries(scenarios)) {
  test(name, () => assertEveryRunExits(script));
}
