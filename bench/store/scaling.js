'use strict';
// Consumable purchases at 100 in flight on 1, 2, 4 and 8 of the cores this process may use, each
// count in a child pinned with taskset, against linear scaling from one core and against the
// ES256 signatures those cores make (`openssl speed -multi`), the floor of a purchase. The counts
// take turns over the rounds, so that a change in the machine's load falls on all of them.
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

async function measureChild() {
  const { corvane, testing } = addons(build);
  new testing.TestSession(examples);
  const service = corvane.createServiceServer();
  const purchasesPerSecond = async () => {
    let done = 0;
    const deadline = performance.now() + MS;
    const lane = async () => {
      while (performance.now() < deadline) {
        await service.purchase({ productId: 'com.example.app.coins100' });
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
  const purchases = new Map(counts.map((count) => [count, []]));
  const signatures = new Map(counts.map((count) => [count, []]));
  try {
    for (let round = 0; round < ROUNDS; round++) {
      for (const count of counts) {
        const use = cores.slice(0, count);
        const rate = pinned(use, process.execPath, [__filename, build, '--child'], stderr);
        purchases.get(count).push(Number(rate));
        signatures.get(count).push(signingRate(use, stderr));
      }
    }
  } finally {
    fs.closeSync(stderr);
    fs.rmSync(folder, { recursive: true, force: true });
  }

  console.log(
    `consumable purchases at ${IN_FLIGHT} in flight on the first 1 to ${counts.at(-1)} of cores ` +
      `${cores.join(',')}, median of ${ROUNDS} rounds in turn (targets: at least ` +
      `${LINEAR_TARGET}x linear, and at least ${SIGNING_TARGET} of the cores' ES256 signatures)`,
  );
  const one = median(purchases.get(1));
  let allMet = true;
  for (const count of counts) {
    const rate = median(purchases.get(count));
    const signing = median(signatures.get(count));
    const linear = rate / (one * count);
    const ofSigning = rate / signing;
    const linearMet = count === 1 || linear >= LINEAR_TARGET;
    const signingMet = ofSigning >= SIGNING_TARGET;
    allMet &&= linearMet && signingMet;
    console.log(
      `  ${String(count).padStart(2)} core${count === 1 ? ' ' : 's'} ` +
        `${Math.round(rate).toLocaleString('en-US').padStart(9)}/s: ${linear.toFixed(2)}x linear` +
        `${count === 1 ? '' : ` (${linearMet ? 'met' : 'missed'})`}, ` +
        `signing ${Math.round(signing).toLocaleString('en-US').padStart(9)}/s: ` +
        `${ofSigning.toFixed(2)} of it (${signingMet ? 'met' : 'missed'})`,
    );
  }
  console.log(`scaling with the cores: ${allMet ? 'met' : 'missed'}`);
}

if (process.argv.includes('--child')) {
  measureChild();
} else {
  main();
}
