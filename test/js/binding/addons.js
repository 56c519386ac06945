'use strict';
// Where the script tests find the addons: build/Release (through lib/corvane.js), or the build
// named by CORVANE_BUILD_DIR.
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.resolve(__dirname, '../../..');
const buildDir = process.env.CORVANE_BUILD_DIR
  ? path.resolve(process.env.CORVANE_BUILD_DIR)
  : path.join(root, 'build', 'Release');
const corvanePath = process.env.CORVANE_BUILD_DIR
  ? path.join(buildDir, 'out', 'corvane.node')
  : path.join(root, 'lib', 'corvane.js');
const fixturePath = path.join(buildDir, 'test', 'addons', 'binding_fixture.node');
const testingPath = process.env.CORVANE_BUILD_DIR
  ? path.join(buildDir, 'out', 'testing.node')
  : path.join(root, 'lib', 'testing.js');

// Runs `script` in a fresh node process; `corvane` and `fixture` are defined in it.
function runNode(script, { args = [], timeout = 30000 } = {}) {
  const prelude =
    `const corvane = require(${JSON.stringify(corvanePath)});\n` +
    `const fixture = require(${JSON.stringify(fixturePath)});\n`;
  const started = Date.now();
  const result = spawnSync(process.execPath, [...args, '-e', prelude + script], {
    encoding: 'utf8',
    timeout,
  });
  return { ...result, elapsed: Date.now() - started };
}

// A request that each method parses.
const validRequests = {
  fetchProducts: { identifiers: ['a'] },
  purchase: { productId: 'p' },
  queryTransactions: {},
  finishTransaction: { identifier: 1 },
  getReceipt: {},
  getIntroOfferEligibility: { type: 'GROUP', identifier: 'g' },
  getEntitlementTransactions: {},
};

module.exports = {
  validRequests,
  corvanePath,
  fixturePath,
  testingPath,
  corvane: () => require(corvanePath),
  fixture: () => require(fixturePath),
  testing: () => require(testingPath),
  runNode,
};
