'use strict';
// Time to turn 1,000 subscription products (each with an introductory and two promotional
// offers) into script objects, next to JSON.parse of the same data as JSON text.
// Usage: node bench/messages/products.js [build dir, default build/bench]
const path = require('node:path');

const buildDir = path.resolve(process.argv[2] || path.join(__dirname, '../../build/bench'));
const bench = require(path.join(buildDir, 'bench', 'addons', 'messages_bench.node'));

const COUNT = 1000;
const ROUNDS = 200;
bench.prepare(COUNT);
const text = bench.json();

// The two are timed in alternation, so that load from elsewhere on the machine falls on both.
function time(run) {
  const start = process.hrtime.bigint();
  const kept = run();
  const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  if (!kept) throw new Error('nothing built');
  return elapsed;
}
const median = (times) => times.sort((a, b) => a - b)[times.length >> 1];

const encoded = bench.encode();
const parsed = JSON.parse(text);
if (encoded.products.length !== COUNT || parsed.products.length !== COUNT) {
  throw new Error('unexpected product count');
}

const encodeTimes = [];
const parseTimes = [];
for (let i = 0; i < 20; i++) {
  // warm up the engine
  time(() => bench.encode());
  time(() => JSON.parse(text));
}
for (let i = 0; i < ROUNDS; i++) {
  encodeTimes.push(time(() => bench.encode()));
  parseTimes.push(time(() => JSON.parse(text)));
}
const encode = median(encodeTimes);
const parse = median(parseTimes);
console.log(`products: ${COUNT} subscriptions, 3 offers each; JSON text ${text.length} bytes`);
console.log(`encoders:   ${encode.toFixed(3)} ms (median of ${ROUNDS})`);
console.log(`JSON.parse: ${parse.toFixed(3)} ms (median of ${ROUNDS})`);
console.log(`ratio:      ${(encode / parse).toFixed(2)}x (target at most 3x)`);
