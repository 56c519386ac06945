'use strict';
// The soak: 256 loops of mixed calls against one store, as an app under load makes them
// (purchases of every kind, listings and finishes of what they bought, products, the receipt,
// entitlements, eligibility), while perf_hooks.monitorEventLoopDelay watches the script thread.
// Target: no event-loop stall over 50 ms.
//
//   node bench/store/soak.js [build directory, default build/bench] [--minutes N] [--late-turns MS]
//
// The default run is 20 seconds; `--minutes 10` is the full soak. `--late-turns MS` lists each
// loop turn that made the watching timer MS or more late, as it ends: when it came, how large the
// history was, how long the script thread ran and waited for a CPU in it, and how many pages it
// touched for the first time (a turn that ran throughout and faulted in megabytes grew something
// large; one that neither ran nor waited was blocked).

const fs = require('node:fs');
const { monitorEventLoopDelay, performance, PerformanceObserver } = require('node:perf_hooks');
const { buildDir, runMeasured, addons, examples, scriptThreadTimes } = require('./support');

const build = buildDir(process.argv[2]?.startsWith('--') ? undefined : process.argv[2]);
const minutesFlag = process.argv.indexOf('--minutes');
const seconds = minutesFlag > 0 ? Number(process.argv[minutesFlag + 1]) * 60 : 20;
if (!(seconds > 0)) throw new RangeError('--minutes takes a positive number of minutes');
const lateFlag = process.argv.indexOf('--late-turns');
const lateTurnMs = lateFlag > 0 ? Number(process.argv[lateFlag + 1]) : undefined;
if (lateFlag > 0 && !(lateTurnMs > 0))
  throw new RangeError('--late-turns takes a positive number of milliseconds');
runMeasured(__filename, build, {
  args: [
    '--minutes',
    String(seconds / 60),
    ...(lateFlag > 0 ? ['--late-turns', String(lateTurnMs)] : []),
  ],
});

const { corvane, testing } = addons(build);
const LOOPS = 256;
const STALL_MS = 50;
const ids = {
  coins: 'com.example.app.coins100',
  filters: 'com.example.app.filters',
  monthly: 'com.example.app.pro.monthly',
  yearly: 'com.example.app.pro.yearly',
  backup: 'com.example.app.backuppass.year',
};
new testing.TestSession(examples); // the store the service calls, which keeps it
const service = corvane.createServiceServer();

// Unfinished ids that some loop has seen and none has finished yet.
const unfinished = new Set();
const counts = {};
// The lowest and highest transaction ids answered: ids are given in order, so the history, which
// keeps every transaction, grew by about the span between them.
let lowestId = Infinity;
let highestId = -Infinity;
// A purchase, then the finish of what it bought, as an app delivers and finishes it.
const purchase = (productId) => async () => {
  const answer = await service.purchase({ productId });
  const id = answer.result?.transaction?.id;
  if (id !== undefined) {
    lowestId = Math.min(lowestId, id);
    highestId = Math.max(highestId, id);
    await service.finishTransaction({ identifier: id });
    // A query may have seen it meanwhile. Left in the set, the ids of every purchase pile up
    // (millions in the full soak), and growing a set of millions takes the script thread tens of
    // milliseconds at a time: the stall would be this script's own.
    unfinished.delete(id);
  }
  return answer;
};
const calls = [
  ['purchase (consumable)', purchase(ids.coins)],
  ['purchase (subscription)', purchase(ids.monthly)],
  ['purchase (non-consumable)', purchase(ids.filters)],
  ['purchase (non-renewing)', purchase(ids.backup)],
  [
    'queryTransactions',
    async () => {
      const answer = await service.queryTransactions({});
      for (const { transaction } of answer.results) unfinished.add(transaction.id);
      return answer;
    },
  ],
  [
    'finishTransaction',
    async () => {
      const [id] = unfinished;
      if (id === undefined) return service.finishTransaction({ identifier: 1 });
      unfinished.delete(id);
      return service.finishTransaction({ identifier: id });
    },
  ],
  ['fetchProducts', () => service.fetchProducts({ identifiers: Object.values(ids) })],
  ['getReceipt', () => service.getReceipt({})],
  ['getEntitlementTransactions', () => service.getEntitlementTransactions({})],
  [
    'getIntroOfferEligibility',
    () => service.getIntroOfferEligibility({ type: 'GROUP', identifier: '21496710' }),
  ],
];

// What the script thread did since the last tick of the watching timer: its times on and waiting
// for a CPU, and its minor page faults.
function scriptThreadTick() {
  const task = `/proc/self/task/${process.pid}`;
  const [running, waiting] = fs.readFileSync(`${task}/schedstat`, 'utf8').split(' ').map(Number);
  const stat = fs.readFileSync(`${task}/stat`, 'utf8');
  const faults = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[7]);
  return { running, waiting, faults };
}

// Called at each tick with the tick's lateness; prints the turns `ms` or more late.
function lateTurns(ms) {
  const started = performance.now();
  let last = scriptThreadTick();
  return (late) => {
    const tick = scriptThreadTick();
    if (late >= ms) {
      const span = (ns) => `${(ns / 1e6).toFixed(1)} ms`;
      const transactions = Math.max(0, highestId - lowestId + 1).toLocaleString('en-US');
      const at = ((performance.now() - started) / 1000).toFixed(1);
      console.log(
        `  turn ${late.toFixed(1)} ms late at ${at} s (about ${transactions} transactions): ` +
          `script thread on a CPU ${span(tick.running - last.running)}, waiting for one ` +
          `${span(tick.waiting - last.waiting)}, ${tick.faults - last.faults} page faults`,
      );
    }
    last = tick;
  };
}

(async () => {
  const threadBefore = scriptThreadTimes();
  const delay = monitorEventLoopDelay({ resolution: 10 });
  // Stalls one by one: the histogram has the worst, a timer that sees its own lateness counts
  // them.
  let stalls = 0;
  let expected = performance.now() + 10;
  const turns = lateTurnMs === undefined ? undefined : lateTurns(lateTurnMs);
  const watch = setInterval(() => {
    const now = performance.now();
    if (now - expected > STALL_MS) stalls++;
    turns?.(now - expected);
    expected = now + 10;
  }, 10);
  // The longest collection, to tell a stall of the collector from one of the calls.
  let longestGc = { duration: 0 };
  let longGcs = 0;
  const collections = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.duration > longestGc.duration) longestGc = entry;
      if (entry.duration > STALL_MS) longGcs++;
    }
  });
  collections.observe({ entryTypes: ['gc'] });
  const rssBefore = process.memoryUsage().rss;
  delay.enable();
  const deadline = performance.now() + seconds * 1000;
  let done = 0;
  const loop = async (lane) => {
    for (let turn = lane; performance.now() < deadline; turn++) {
      const [name, call] = calls[turn % calls.length];
      await call();
      counts[name] = (counts[name] ?? 0) + 1;
      done++;
    }
  };
  const started = performance.now();
  await Promise.all(Array.from({ length: LOOPS }, (_, lane) => loop(lane)));
  const elapsed = (performance.now() - started) / 1000;
  const purchases = Object.entries(counts)
    .filter(([name]) => name.startsWith('purchase'))
    .reduce((sum, [, count]) => sum + count, 0);
  delay.disable();
  clearInterval(watch);
  collections.disconnect();
  const memoryAfter = process.memoryUsage();
  const rssAfter = memoryAfter.rss;
  const threadAfter = scriptThreadTimes();
  const recorded = highestId - lowestId + 1;

  const ms = (ns) => (ns / 1e6).toFixed(1);
  console.log(
    `soak of ${elapsed.toFixed(0)} s, ${LOOPS} loops of mixed calls: ${done.toLocaleString('en-US')} calls ` +
      `(${Math.round(done / elapsed).toLocaleString('en-US')}/s), ${purchases.toLocaleString('en-US')} purchases, ` +
      `about ${recorded.toLocaleString('en-US')} transactions added to the history`,
  );
  console.log(
    `  event-loop delay: mean ${ms(delay.mean)} ms, p99 ${ms(delay.percentile(99))} ms, ` +
      `worst ${ms(delay.max)} ms; resident memory ${(rssBefore / 2 ** 20).toFixed(0)} -> ` +
      `${(rssAfter / 2 ** 20).toFixed(0)} MB, ${((rssAfter - rssBefore) / recorded).toFixed(0)} bytes a ` +
      `transaction added (the script heap ${(memoryAfter.heapUsed / 2 ** 20).toFixed(0)} MB of it)`,
  );
  console.log(
    `  script thread: on a CPU ${(threadAfter.running - threadBefore.running).toFixed(1)} s, ` +
      `waiting for one ${(threadAfter.waiting - threadBefore.waiting).toFixed(1)} s; the longest ` +
      `collection ${longestGc.duration.toFixed(1)} ms (${longGcs} over ${STALL_MS} ms)`,
  );
  const met = stalls === 0 && delay.max / 1e6 <= STALL_MS;
  console.log(
    `  stalls over ${STALL_MS} ms: ${stalls} (target none): ${met ? 'met' : 'missed'}` +
      (seconds < 600 ? ' (short run; --minutes 10 for the full soak)' : ''),
  );
})();
