'use strict';
// Purchases at 100 in flight on 1, 2, 4 and 8 of the cores this process may use, each count in a
// child pinned with taskset, against linear scaling from one core: consumables, also against the
// ES256 signatures those cores make (`openssl speed -multi`), the floor of a purchase; and each
// example product in turn, whose non-consumable and subscriptions are decided in the store's
// exclusive turn. The counts and kinds take turns over the rounds, so that a change in the
// machine's load falls on all of them.
//
//   node bench/store/scaling.js [build directory, default build/bench]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { buildDir, addons, median, examples } = require('./support');

const IN_FLIGHT = 100;
const MS = 250;
const CHILD_ROUNDS = 5;
const ROUNDS = 3;
const COUNTS = [1, 2, 4, 8];
const LINEAR_TARGET = 0.7;
const SIGNING_TARGET = 0.5;

const build = buildDir(process.argv[2]);

// Every product of the example configuration, one of each type.
const EACH_IN_TURN = [
  'com.example.app.coins100',
  'com.example.app.filters',
  'com.example.app.pro.monthly',
  'com.example.app.pro.yearly',
  'com.example.app.backuppass.year',
];
const KINDS = {
  consumable: ['com.example.app.coins100'],
  'each product in turn': EACH_IN_TURN,
};

async function measureChild(kind) {
  const { corvane, testing } = addons(build);
  new testing.TestSession(examples);
  const service = corvane.createServiceServer();
  const products = KINDS[kind];
  let next = 0;
  const purchasesPerSecond = async () => {
    let done = 0;
    const deadline = performance.now() + MS;
    const lane = async () => {
      while (performance.now() < deadline) {
        await service.purchase({ productId: products[next++ % products.length] });
        done++;
      }
    };
    const started = performance.now();
    await Promise.all(Array.from({ length: IN_FLIGHT }, lane));
    return done / ((performance.now() - started) / 1000);
  };
  await purchasesPerSecond();
  const rates = [];
  for (let round = 0; round < CHILD_ROUNDS; round++) rates.push(await purchasesPerSecond());
  process.stdout.write(`${median(rates)}\n`);
}

// The cores of this process's affinity mask, as taskset and a container's cpuset leave them.
function allowedCores() {
  const status = fs.readFileSync('/proc/self/status', 'utf8');
  const list = /^Cpus_allowed_list:\s*(\S+)/m.exec(status);
  if (!list) return Array.from({ length: os.availableParallelism() }, (_, i) => i);
  return list[1].split(',').flatMap((range) => {
    const [first, last = first] = range.split('-').map(Number);
    return Array.from({ length: last - first + 1 }, (_, i) => first + i);
  });
}

function pinned(cores, command, args, stderr) {
  const run = spawnSync('taskset', ['-c', cores.join(','), command, ...args], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', stderr],
  });
  if (run.status !== 0) throw new Error(`${command} on cores ${cores} exited with ${run.status}`);
  return run.stdout;
}

// Signatures a second on `cores`: one openssl process per core, their rates summed.
function signingRate(cores, stderr) {
  const output = pinned(
    cores,
    'openssl',
    ['speed', '-multi', String(cores.length), '-seconds', '1', 'ecdsap256'],
    stderr,
  );
  const line = /nistp256\)\s+\S+\s+\S+\s+([\d.]+)/.exec(output);
  if (!line) throw new Error(`no signing rate in openssl's output:\n${output}`);
  return Number(line[1]);
}

function main() {
  const cores = allowedCores();
  const counts = COUNTS.filter((count) => count <= cores.length);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'store-bench-'));
  const stderr = fs.openSync(path.join(folder, 'stderr.log'), 'w');
  const kinds = Object.keys(KINDS);
  const purchases = new Map(kinds.map((kind) => [kind, new Map(counts.map((c) => [c, []]))]));
  const signatures = new Map(counts.map((count) => [count, []]));
  try {
    for (let round = 0; round < ROUNDS; round++) {
      for (const count of counts) {
        const use = cores.slice(0, count);
        for (const kind of kinds) {
          const rate = pinned(use, process.execPath, [__filename, build, '--child', kind], stderr);
          purchases.get(kind).get(count).push(Number(rate));
        }
        signatures.get(count).push(signingRate(use, stderr));
      }
    }
  } finally {
    fs.closeSync(stderr);
    fs.rmSync(folder, { recursive: true, force: true });
  }

  console.log(
    `purchases at ${IN_FLIGHT} in flight on the first 1 to ${counts.at(-1)} of cores ` +
      `${cores.join(',')}, median of ${ROUNDS} rounds in turn (targets: at least ` +
      `${LINEAR_TARGET}x linear; consumables also at least ${SIGNING_TARGET} of the cores' ES256 ` +
      'signatures)',
  );
  let allMet = true;
  for (const kind of kinds) {
    console.log(`  ${kind}`);
    const one = median(purchases.get(kind).get(1));
    for (const count of counts) {
      const rate = median(purchases.get(kind).get(count));
      const linear = rate / (one * count);
      const linearMet = count === 1 || linear >= LINEAR_TARGET;
      allMet &&= linearMet;
      let line =
        `    ${String(count).padStart(2)} core${count === 1 ? ' ' : 's'} ` +
        `${Math.round(rate).toLocaleString('en-US').padStart(9)}/s: ${linear.toFixed(2)}x linear` +
        `${count === 1 ? '' : ` (${linearMet ? 'met' : 'missed'})`}`;
      // Only a consumable signs once a purchase: the others answer some purchases unsigned.
      if (kind === 'consumable') {
        const signing = median(signatures.get(count));
        const ofSigning = rate / signing;
        const signingMet = ofSigning >= SIGNING_TARGET;
        allMet &&= signingMet;
        line +=
          `, signing ${Math.round(signing).toLocaleString('en-US').padStart(9)}/s: ` +
          `${ofSigning.toFixed(2)} of it (${signingMet ? 'met' : 'missed'})`;
      }
      console.log(line);
    }
  }
  console.log(`scaling with the cores: ${allMet ? 'met' : 'missed'}`);
}

if (process.argv.includes('--child')) {
  measureChild(process.argv[process.argv.indexOf('--child') + 1]);
} else {
  main();
}
