'use strict';
// Each worker-backed method at 100 calls in flight against fs.promises.stat of a cached file,
// which is Node's own thread-pool round trip, timed side by side in alternating rounds. A call
// that makes two round trips (a purchase and then the finish of what it bought) is held against
// two stats in turn.
//
//   node bench/store/round_trip.js [build directory, default build/bench]

const fs = require('node:fs');
const { buildDir, runMeasured, addons, median, examples } = require('./support');

const build = buildDir(process.argv[2]);
runMeasured(__filename, build);

const { corvane, testing } = addons(build);
const session = new testing.TestSession(examples);
// One transaction each in the cache and in the entitlements: answers of one element.
session.buyProduct('com.example.app.filters');
const service = corvane.createServiceServer();

const IN_FLIGHT = 100;
const ROUNDS = 7;
const MS = 250;

// Calls per second with `inFlight` calls pending; each settled call starts the next.
async function callsPerSecond(call) {
  let done = 0;
  const deadline = performance.now() + MS;
  const lane = async () => {
    while (performance.now() < deadline) {
      await call();
      done++;
    }
  };
  const started = performance.now();
  await Promise.all(Array.from({ length: IN_FLIGHT }, lane));
  return done / ((performance.now() - started) / 1000);
}

const stat = () => fs.promises.stat(__filename);
const twoStats = async () => {
  await stat();
  await stat();
};

// Every product of the example configuration, one of each type.
const products = [
  'com.example.app.coins100',
  'com.example.app.filters',
  'com.example.app.pro.monthly',
  'com.example.app.pro.yearly',
  'com.example.app.backuppass.year',
];
let next = 0;
const eachInTurn = () => products[next++ % products.length];
// Finishes the transaction the purchase answered with, as an app does once it has delivered it.
const purchaseAndFinish = async (productId) => {
  const bought = await service.purchase({ productId });
  await service.finishTransaction({ identifier: bought.result.transaction.id });
};

// Purchases add to the history and the cache, so they run last.
const methods = {
  'fetchProducts (1 id)': () =>
    service.fetchProducts({ identifiers: ['com.example.app.pro.monthly'] }),
  'fetchProducts (all five)': () => service.fetchProducts({ identifiers: products }),
  queryTransactions: () => service.queryTransactions({}),
  'finishTransaction (id not cached)': () => service.finishTransaction({ identifier: 999999999 }),
  'getIntroOfferEligibility (group)': () =>
    service.getIntroOfferEligibility({ type: 'GROUP', identifier: '21496710' }),
  'getIntroOfferEligibility (product)': () =>
    service.getIntroOfferEligibility({
      type: 'PRODUCT',
      identifier: 'com.example.app.pro.monthly',
    }),
  getEntitlementTransactions: () => service.getEntitlementTransactions({}),
  'purchase (consumable)': () => service.purchase({ productId: 'com.example.app.coins100' }),
  'purchase (each product in turn)': () => service.purchase({ productId: eachInTurn() }),
  'purchase + finish (consumable)': [() => purchaseAndFinish('com.example.app.coins100'), twoStats],
  'purchase + finish (each in turn)': [() => purchaseAndFinish(eachInTurn()), twoStats],
};

(async () => {
  console.log(
    `cost per call at ${IN_FLIGHT} in flight against fs.promises.stat (target: at most 2x), ` +
      `median of ${ROUNDS} alternating rounds of ${MS} ms`,
  );
  let allMet = true;
  for (const [name, method] of Object.entries(methods)) {
    const [call, floor] = Array.isArray(method) ? method : [method, stat];
    await callsPerSecond(call);
    await callsPerSecond(floor);
    const ours = [];
    const theirs = [];
    for (let round = 0; round < ROUNDS; round++) {
      ours.push(await callsPerSecond(call));
      theirs.push(await callsPerSecond(floor));
    }
    const ratio = median(theirs) / median(ours);
    const met = ratio <= 2;
    allMet &&= met;
    console.log(
      `  ${name.padEnd(36)} ${Math.round(median(ours)).toLocaleString('en-US').padStart(9)}/s, ` +
        `${floor === stat ? 'stat' : '2 stats'} ${Math.round(median(theirs)).toLocaleString('en-US').padStart(9)}/s: ${ratio.toFixed(2)}x (${met ? 'met' : 'missed'})`,
    );
  }
  console.log(`against Node's thread-pool round trip: ${allMet ? 'met' : 'missed'}`);
})();
