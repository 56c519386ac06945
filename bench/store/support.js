'use strict';
// What the store benchmarks share: the addons of one build, a large generated catalogue, a plain
// copy of an answer, and the run in a child process whose stderr (each call's log line) goes to a
// regular file.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const examples = path.join(__dirname, '..', '..', 'examples', 'Products.storekit');

function buildDir(argument) {
  return path.resolve(argument ?? path.join(__dirname, '..', '..', 'build', 'bench'));
}

// Reruns this script with `--measure`, the given Node options and arguments of its own, its stderr
// in a temporary file, and exits with its status.
function runMeasured(script, build, { nodeOptions = [], args = [] } = {}) {
  if (process.argv.includes('--measure')) return;
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'store-bench-'));
  const log = fs.openSync(path.join(folder, 'stderr.log'), 'w');
  const result = spawnSync(
    process.execPath,
    [...nodeOptions, script, build, '--measure', ...args],
    {
      stdio: ['ignore', 'inherit', log],
    },
  );
  fs.closeSync(log);
  fs.rmSync(folder, { recursive: true, force: true });
  process.exit(result.status ?? 1);
}

function addons(build) {
  return {
    corvane: require(path.join(build, 'out', 'corvane.node')),
    testing: require(path.join(build, 'out', 'testing.node')),
  };
}

// The example configuration with `count` more products: half consumables, half monthly
// subscriptions with an introductory and a promotional offer, ten to a group.
function largeConfiguration(count) {
  const configuration = JSON.parse(fs.readFileSync(examples, 'utf8'));
  const template = configuration.subscriptionGroups[0].subscriptions[0];
  const ids = [];
  for (let i = 0; i < count / 2; i++) {
    const productID = `com.example.bench.coins.${i}`;
    ids.push(productID);
    configuration.products.push({
      displayPrice: `${(i % 50) + 0.99}`,
      familyShareable: false,
      internalID: `C${i}`,
      localizations: [
        { description: `Coins pack ${i}`, displayName: `Coins ${i}`, locale: 'en_US' },
      ],
      productID,
      referenceName: `Coins ${i}`,
      type: 'Consumable',
    });
  }
  for (let g = 0; g < count / 20; g++) {
    const group = {
      id: `9${String(g).padStart(7, '0')}`,
      localizations: [],
      name: `Group ${g}`,
      subscriptions: [],
    };
    for (let i = 0; i < 10; i++) {
      const productID = `com.example.bench.pro.${g}.${i}`;
      ids.push(productID);
      group.subscriptions.push({
        ...template,
        adHocOffers: template.adHocOffers.map((offer) => ({
          ...offer,
          offerID: `${productID}.comeback`,
        })),
        winbackOffers: [],
        displayPrice: `${i + 1}.99`,
        groupNumber: i + 1,
        internalID: `S${g}.${i}`,
        productID,
        referenceName: `Pro ${g}.${i}`,
        subscriptionGroupID: group.id,
        localizations: [
          { description: `Pro level ${i}`, displayName: `Pro ${g}.${i}`, locale: 'en_US' },
        ],
      });
    }
    configuration.subscriptionGroups.push(group);
  }
  return { configuration, ids };
}

// An answer as plain data: its properties are read by name, as an app does, since they are not
// enumerable.
function plain(value) {
  if (Array.isArray(value)) return value.map(plain);
  if (value === null || typeof value !== 'object') return value;
  const copy = {};
  for (const name of Object.getOwnPropertyNames(value)) copy[name] = plain(value[name]);
  return copy;
}

// The script thread's time on a CPU and waiting in the run queue for one, in seconds: a stall
// spent waiting is the machine's load, not the calls' work.
function scriptThreadTimes() {
  const [running, waiting] = fs
    .readFileSync(`/proc/self/task/${process.pid}/schedstat`, 'utf8')
    .split(' ')
    .map(Number);
  return { running: running / 1e9, waiting: waiting / 1e9 };
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

module.exports = {
  buildDir,
  runMeasured,
  addons,
  largeConfiguration,
  plain,
  median,
  examples,
  scriptThreadTimes,
};
