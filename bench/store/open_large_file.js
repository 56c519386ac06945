'use strict';
// Opening a store file of 100,000 transactions with TestSession.open: how long it takes on 4 of
// the cores this process may use (the run is pinned to them with taskset, and the store's thread
// pool sizes itself from that affinity mask), and the longest the script thread went without
// running meanwhile.
//
//   node bench/store/open_large_file.js [build directory, default build/bench] [--count N]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { buildDir, runMeasured, addons, examples } = require('./support');

const CORES = 4;
const build = buildDir(process.argv[2]?.startsWith('--') ? undefined : process.argv[2]);
const countAt = process.argv.indexOf('--count');
const countArgs = countAt > 0 ? ['--count', process.argv[countAt + 1]] : [];

// The cores of this process's affinity mask, as taskset and a container's cpuset leave them.
function allowedCores() {
  const list = /^Cpus_allowed_list:\s*(\S+)/m.exec(fs.readFileSync('/proc/self/status', 'utf8'));
  if (!list) return Array.from({ length: os.availableParallelism() }, (_, i) => i);
  return list[1].split(',').flatMap((range) => {
    const [first, last = first] = range.split('-').map(Number);
    return Array.from({ length: last - first + 1 }, (_, i) => first + i);
  });
}

if (!process.argv.includes('--pinned') && !process.argv.includes('--measure')) {
  const cores = allowedCores().slice(0, CORES);
  const run = spawnSync(
    'taskset',
    ['-c', cores.join(','), process.execPath, __filename, build, '--pinned', ...countArgs],
    { stdio: 'inherit' },
  );
  process.exit(run.status ?? 1);
}
runMeasured(__filename, build, { args: countArgs });

const COUNT = countAt > 0 ? Number(process.argv[countAt + 1]) : 100_000;
const TARGET_MS = 1500;
const STALL_MS = 50;

const { corvane, testing } = addons(build);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'open-large-file-'));
const storeFile = path.join(folder, 'store.db');

// A history of COUNT purchases, made 100 at a time over the file.
async function fill() {
  new testing.TestSession(examples, { storeFile });
  const service = corvane.createServiceServer();
  let left = COUNT;
  const lane = async () => {
    while (left-- > 0) await service.purchase({ productId: 'com.example.app.coins100' });
  };
  await Promise.all(Array.from({ length: 100 }, lane));
  new testing.TestSession(examples); // lets go of the file
}

(async () => {
  try {
    await fill();
    const megabytes = fs.statSync(storeFile).size / 2 ** 20;
    let calls = 0;
    let worst = 0;
    let last = performance.now();
    const ticker = setInterval(() => {
      const now = performance.now();
      worst = Math.max(worst, now - last);
      last = now;
    }, 1);
    const started = performance.now();
    const session = await testing.TestSession.open(examples, {
      storeFile,
      onProgress: () => calls++,
    });
    const took = performance.now() - started;
    clearInterval(ticker);
    const opened = session.allTransactions({ offset: COUNT - 1 }).length;
    if (opened !== 1) throw new Error('the opened store lacks transactions');
    const cores = allowedCores();
    console.log(
      `opening a store file of ${COUNT.toLocaleString('en-US')} transactions ` +
        `(${megabytes.toFixed(0)} MB) on ${cores.length} cores (${cores.join(', ')}), ` +
        `${calls} progress calls`,
    );
    console.log(
      `  TestSession.open: ${took.toFixed(0)} ms (target: at most ${TARGET_MS} ms on ${CORES} ` +
        `cores, ${took <= TARGET_MS && cores.length <= CORES ? 'met' : 'missed'})`,
    );
    console.log(
      `  longest the script thread waited meanwhile: ${worst.toFixed(1)} ms ` +
        `(target: under ${STALL_MS} ms, ${worst < STALL_MS ? 'met' : 'missed'})`,
    );
    new testing.TestSession(examples);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
})();
