'use strict';
// Each worker-backed method at 100 calls in flight against fs.promises.stat of a cached file,
// which is Node's own thread-pool round trip, timed side by side in alternating rounds. A call
// that makes two round trips (a purchase and then the finish of what it bought) is held against
// two stats in turn. Where the answer's objects are most of a call's cost, the figure has a floor
// beside it: the same round trip through the pool, then the answer's objects, arrays, property
// names and values built by the same rule (one napi_define_properties of read-only, not enumerable
// properties per fresh object) from values made ahead, and its promise settled in one shared
// callback scope. What the call costs past the floor is the bridge's own; the floor against stat
// is what the object rule alone costs.
//
//   node bench/store/round_trip.js [build directory, default build/bench]

const fs = require('node:fs');
const path = require('node:path');
const { buildDir, runMeasured, addons, median, examples } = require('./support');

const build = buildDir(process.argv[2]);
runMeasured(__filename, build);

const { corvane, testing } = addons(build);
const baseline = require(path.join(build, 'bench', 'addons', 'bench_baseline.node'));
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

// The shape of an answer for the floor: an array of its elements' shapes, {object: [[name,
// shape], ...]} for an object, {leaf: value} for any other value.
function shapeOf(value) {
  if (Array.isArray(value)) return value.map(shapeOf);
  if (value === null || typeof value !== 'object') return { leaf: value };
  return { object: Object.getOwnPropertyNames(value).map((name) => [name, shapeOf(value[name])]) };
}

// An answer's shape, counted as objects and properties.
function sizeOf(shape) {
  const size = { objects: shape.object ? 1 : 0, properties: shape.object?.length ?? 0 };
  const children = Array.isArray(shape) ? shape : (shape.object ?? []).map(([, child]) => child);
  for (const child of children) {
    const inner = sizeOf(child);
    size.objects += inner.objects;
    size.properties += inner.properties;
  }
  return size;
}

// The floor under `call`: one of its answers' shape, built as answerLater builds it.
async function objectFloor(call) {
  const shape = shapeOf(await call());
  baseline.setAnswerShape(shape);
  return { size: sizeOf(shape), floor: () => baseline.answerLater() };
}

const allFive = () => service.fetchProducts({ identifiers: products });

// Purchases add to the history and the cache, so they run last. An entry is a call, or a call
// and the floor it is held against (2 stats for two round trips), and third the call whose answer
// gives the floor of its objects.
const methods = {
  'fetchProducts (1 id)': () =>
    service.fetchProducts({ identifiers: ['com.example.app.pro.monthly'] }),
  'fetchProducts (all five)': [allFive, stat, allFive],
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
    const [call, floor, objects] = Array.isArray(method) ? method : [method, stat];
    const objectRule = objects && (await objectFloor(objects));
    await callsPerSecond(call);
    await callsPerSecond(floor);
    if (objectRule) await callsPerSecond(objectRule.floor);
    const ours = [];
    const theirs = [];
    const rule = [];
    for (let round = 0; round < ROUNDS; round++) {
      ours.push(await callsPerSecond(call));
      theirs.push(await callsPerSecond(floor));
      if (objectRule) rule.push(await callsPerSecond(objectRule.floor));
    }
    const ratio = median(theirs) / median(ours);
    const met = ratio <= 2;
    allMet &&= met;
    console.log(
      `  ${name.padEnd(36)} ${Math.round(median(ours)).toLocaleString('en-US').padStart(9)}/s, ` +
        `${floor === stat ? 'stat' : '2 stats'} ${Math.round(median(theirs)).toLocaleString('en-US').padStart(9)}/s: ${ratio.toFixed(2)}x (${met ? 'met' : 'missed'})`,
    );
    if (objectRule) {
      const { objects: count, properties } = objectRule.size;
      console.log(
        `    floor: its ${count} objects and ${properties} properties by the object rule from values made ahead, ` +
          `${Math.round(median(rule)).toLocaleString('en-US')}/s: ${(median(theirs) / median(rule)).toFixed(2)}x stat, ` +
          `the call ${(median(rule) / median(ours)).toFixed(2)}x the floor`,
      );
    }
  }
  console.log(`against Node's thread-pool round trip: ${allMet ? 'met' : 'missed'}`);
})();
