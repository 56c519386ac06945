'use strict';
// Purchase and finish at 100 in flight over a store file against the same in memory: each call
// over the file is on disk (in the write-ahead log) before it is answered, so the file's cost is
// its commits. Rounds alternate, each on a fresh history (and a fresh file).
//
//   node bench/store/store_file_commits.js [build directory, default build/bench]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { buildDir, runMeasured, addons, median, examples } = require('./support');

const build = buildDir(process.argv[2]);
runMeasured(__filename, build);

const { corvane, testing } = addons(build);
const service = corvane.createServiceServer();
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'store-file-commits-'));

const IN_FLIGHT = 100;
const ROUNDS = 7;
const MS = 300;
const TARGET = 2;

// Purchases and finishes per second with `IN_FLIGHT` lanes, each a purchase then its finish.
async function pairsPerSecond() {
  let done = 0;
  const deadline = performance.now() + MS;
  const lane = async () => {
    while (performance.now() < deadline) {
      const bought = await service.purchase({ productId: 'com.example.app.coins100' });
      if (bought.type !== 'SUCCESS') throw new Error(`purchase answered ${bought.type}`);
      await service.finishTransaction({ identifier: bought.result.transaction.id });
      done++;
    }
  };
  const started = performance.now();
  await Promise.all(Array.from({ length: IN_FLIGHT }, lane));
  return done / ((performance.now() - started) / 1000);
}

let files = 0;
const inMemory = () => new testing.TestSession(examples);
const overFile = () =>
  new testing.TestSession(examples, { storeFile: path.join(folder, `store-${files++}.db`) });

(async () => {
  try {
    console.log(
      `purchase + finish at ${IN_FLIGHT} in flight, over a store file against in memory ` +
        `(target: at most ${TARGET}x), median of ${ROUNDS} alternating rounds of ${MS} ms`,
    );
    const memory = [];
    const file = [];
    for (let round = -1; round < ROUNDS; round++) {
      inMemory();
      const m = await pairsPerSecond();
      overFile();
      const f = await pairsPerSecond();
      if (round < 0) continue; // warm-up
      memory.push(m);
      file.push(f);
    }
    inMemory();
    const ratio = median(memory) / median(file);
    const rate = (n) => `${Math.round(n).toLocaleString('en-US')}/s`;
    console.log(
      `  in memory ${rate(median(memory))}, store file ${rate(median(file))}: ` +
        `${ratio.toFixed(2)}x (${ratio <= TARGET ? 'met' : 'missed'})`,
    );
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
})();
