'use strict';
// Calls per second of getReceipt({}) at 1 and at 1,000 calls in flight, beside three floors at
// the same concurrency: a bare loop hop (setImmediate), an addon method that only settles a
// promise through its own async handle in a callback scope of its own, and the fair floor: the
// same with one callback scope on an async context shared by every call.
//
//   node bench/binding/get_receipt.js [build directory, default build/bench]
//
// The build is scripts/build.sh --bench's. Each call of getReceipt writes its log line to stderr; the
// measured run sends stderr to a regular file, so that the line's cost counts but a terminal
// does not set the pace.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const buildDir = path.resolve(
  process.argv[2] ?? path.join(__dirname, '..', '..', 'build', 'bench'),
);

if (process.argv[3] !== '--measure') {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'get-receipt-bench-'));
  const log = fs.openSync(path.join(folder, 'stderr.log'), 'w');
  const result = spawnSync(process.execPath, [__filename, buildDir, '--measure'], {
    stdio: ['ignore', 'inherit', log],
  });
  fs.closeSync(log);
  fs.rmSync(folder, { recursive: true, force: true });
  process.exit(result.status ?? 1);
}

const corvane = require(path.join(buildDir, 'out', 'corvane.node'));
const baseline = require(path.join(buildDir, 'bench', 'addons', 'bench_baseline.node'));

const service = corvane.createServiceServer();
const candidates = {
  'setImmediate hop': () => new Promise((resolve) => setImmediate(resolve)),
  'baseline addon': () => baseline.settle(),
  'fair floor': () => baseline.settleShared(),
  'getReceipt({})': () => service.getReceipt({}),
};

// Keeps `inFlight` calls pending for `ms` milliseconds; each settled call starts the next.
async function callsPerSecond(call, inFlight, ms) {
  let done = 0;
  const deadline = performance.now() + ms;
  const lane = async () => {
    while (performance.now() < deadline) {
      await call();
      done++;
    }
  };
  const started = performance.now();
  await Promise.all(Array.from({ length: inFlight }, lane));
  return done / ((performance.now() - started) / 1000);
}

(async () => {
  const rows = [];
  for (const inFlight of [1, 1000]) {
    const runs = Object.fromEntries(Object.keys(candidates).map((name) => [name, []]));
    for (const call of Object.values(candidates)) await callsPerSecond(call, inFlight, 300); // warm-up
    // Rounds alternate the candidates, so that a change in the machine's load shifts all alike.
    for (let round = 0; round < 7; round++) {
      for (const [name, call] of Object.entries(candidates)) {
        runs[name].push(await callsPerSecond(call, inFlight, 300));
      }
    }
    const row = { 'calls in flight': inFlight };
    for (const [name, values] of Object.entries(runs)) row[name] = values.sort((a, b) => a - b)[3];
    rows.push(row);
  }
  const format = (n) => Math.round(n).toLocaleString('en-US').padStart(14);
  const names = Object.keys(candidates);
  console.log(['calls in flight'.padEnd(16), ...names.map((n) => n.padStart(14))].join(' '));
  for (const row of rows) {
    console.log(
      [String(row['calls in flight']).padEnd(16), ...names.map((n) => format(row[n]))].join(' '),
    );
  }
  console.log('(calls per second, median of 7 alternating runs of 0.3 s)');
  for (const row of rows) {
    const cost = (name) => 1 / row[name];
    console.log(
      `at ${row['calls in flight']} in flight: getReceipt({}) takes ` +
        `${(cost('getReceipt({})') / cost('baseline addon')).toFixed(2)}x the time of the baseline addon, ` +
        `${(cost('getReceipt({})') / cost('fair floor')).toFixed(2)}x the fair floor, ` +
        `${(cost('getReceipt({})') / cost('setImmediate hop')).toFixed(2)}x the setImmediate hop`,
    );
  }
  const ratio = rows[1]['fair floor'] / rows[1]['getReceipt({})'];
  console.log(
    `target at 1,000 in flight: at most 2x the fair floor: ${ratio <= 2 ? 'met' : 'missed'} (${ratio.toFixed(2)}x)`,
  );
})();
