'use strict';
// Large and repeated answers, as a user's calls make them: queryTransactions with 1,000
// unfinished transactions (the script thread's time per transaction returned), the memory that K
// answers of U transactions take while they are held, and finishTransaction of real unfinished
// ids.
//
//   node bench/binding/answers.js [build directory, default build/bench]

const fs = require('node:fs');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { buildDir, runMeasured, addons, median, examples } = require('../store/support');

const build = buildDir(process.argv[2]);
runMeasured(__filename, build, { nodeOptions: ['--expose-gc'] });

const { corvane, testing } = addons(build);
const baseline = require(path.join(build, 'bench', 'addons', 'bench_baseline.node'));
const UNFINISHED = 1000;
const ROUNDS = 7;
const CALLS = 20;
const ANSWERS = 20;
const consumable = 'com.example.app.coins100';

const report = (label, value, unit, target, met) =>
  console.log(`${label}: ${value} ${unit} (target ${target}): ${met ? 'met' : 'missed'}`);

// Resolves once the service lists `count` unfinished transactions: bought in the store, they
// reach the service's cache through its observer.
async function listed(service, count) {
  for (;;) {
    const answer = await service.queryTransactions({});
    if (answer.results.length >= count) return answer;
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// The script thread's busy time across `run`, in ms: what the event loop spent outside waiting
// for the pool, garbage collection of the answers included.
async function scriptThreadMs(run) {
  const before = performance.eventLoopUtilization();
  await run();
  return performance.eventLoopUtilization(before).active;
}

// The time, in ms, of `count` calls of `call(i)` with 100 in flight.
async function inFlight(count, call) {
  let next = 0;
  const lane = async () => {
    while (next < count) await call(next++);
  };
  const started = performance.now();
  await Promise.all(Array.from({ length: 100 }, lane));
  return performance.now() - started;
}

const gc = globalThis.gc;

function heapBytes() {
  gc();
  gc();
  const usage = process.memoryUsage();
  return usage.heapUsed + usage.external;
}

(async () => {
  const session = new testing.TestSession(examples);
  const service = corvane.createServiceServer();
  for (let i = 0; i < UNFINISHED; i++) session.buyProduct(consumable);
  await listed(service, UNFINISHED);

  // queryTransactions, one call after another; warm-up first.
  await scriptThreadMs(async () => {
    for (let i = 0; i < CALLS; i++) await service.queryTransactions({});
  });
  // Alternating with the floor: the same number of objects and properties, read-only and not
  // enumerable as an answer's, built from names and values made ahead.
  const perTransaction = [];
  const floor = [];
  for (let round = 0; round < ROUNDS; round++) {
    const ms = await scriptThreadMs(async () => {
      for (let i = 0; i < CALLS; i++) await service.queryTransactions({});
    });
    perTransaction.push((ms * 1000) / (CALLS * UNFINISHED));
    const floorMs = await scriptThreadMs(async () => {
      for (let i = 0; i < CALLS; i++) await Promise.resolve(baseline.buildListing(UNFINISHED));
    });
    floor.push((floorMs * 1000) / (CALLS * UNFINISHED));
  }
  const us = median(perTransaction);
  console.log(
    `queryTransactions of ${UNFINISHED.toLocaleString('en-US')} unfinished: ` +
      `${((us * UNFINISHED) / 1000).toFixed(2)} ms of script thread a call (median of ${ROUNDS} rounds of ${CALLS} calls); ` +
      `the floor, its objects built from values made ahead: ${median(floor).toFixed(2)} us a transaction`,
  );
  report('  script-thread time per transaction returned', us.toFixed(2), 'us', '<= 2 us', us <= 2);

  // K answers of U transactions, all in flight at once and then held: what they add to the heap.
  if (gc) {
    const base = heapBytes();
    const held = await Promise.all(
      Array.from({ length: ANSWERS }, () => service.queryTransactions({})),
    );
    const kb = (heapBytes() - base) / 1024 / (ANSWERS * UNFINISHED);
    if (held.length !== ANSWERS) throw new Error('lost an answer');
    report(
      `  memory of ${ANSWERS} answers of ${UNFINISHED.toLocaleString('en-US')} transactions, per transaction and answer`,
      kb.toFixed(2),
      'KB',
      '<= 0.5 KB',
      kb <= 0.5,
    );
  } else {
    console.log('  memory per transaction and answer: not measured (run with --expose-gc)');
  }

  // finishTransaction of ids that are unfinished, 100 in flight, against as many
  // fs.promises.stat calls at 100 in flight; alternating rounds, each finishing a fresh batch.
  const finishes = [];
  const stats = [];
  for (const { transaction } of (await service.queryTransactions({})).results) {
    await service.finishTransaction({ identifier: transaction.id });
  }
  for (let round = 0; round < ROUNDS + 1; round++) {
    for (let i = 0; i < UNFINISHED; i++) session.buyProduct(consumable);
    const { results } = await listed(service, UNFINISHED);
    const ids = results.map((result) => result.transaction.id);
    const finish = await inFlight(ids.length, async (i) => {
      const answer = await service.finishTransaction({ identifier: ids[i] });
      if (answer.type !== 'SUCCESS') throw new Error('finish failed');
    });
    const left = (await service.queryTransactions({})).results.length;
    if (left !== 0) throw new Error(`${left} transactions left unfinished`);
    const stat = await inFlight(ids.length, () => fs.promises.stat(__filename));
    if (round > 0) {
      finishes.push(finish);
      stats.push(stat);
    }
  }
  const ratio = median(finishes) / median(stats);
  console.log(
    `finishTransaction of ${UNFINISHED.toLocaleString('en-US')} unfinished ids at 100 in flight: ` +
      `${((median(finishes) * 1000) / UNFINISHED).toFixed(1)} us a call, fs.promises.stat ` +
      `${((median(stats) * 1000) / UNFINISHED).toFixed(1)} us (median of ${ROUNDS})`,
  );
  report('  against fs.promises.stat', ratio.toFixed(2), 'x', '<= 2x', ratio <= 2);
})();
