'use strict';
// An app on a machine that has only Node: it loads every addon of the installed packages, makes
// a purchase against TestSession and reads the memory-pressure level. Exits non-zero on failure.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

async function main() {
  const { createServiceServer } = require('corvane');
  const { TestSession } = require('corvane/testing');
  const { getMemoryPressure } = require('tidewell');

  // The loader must have taken each package's prebuild for this platform and processor.
  const target = `${process.platform}-${process.arch}`;
  const loaded = fs
    .readFileSync('/proc/self/maps', 'utf8')
    .split('\n')
    .map((line) => line.split(/\s+/)[5])
    .filter((file) => file?.endsWith('.node'));
  for (const name of ['corvane', 'testing', 'tidewell']) {
    const pkg = name === 'tidewell' ? 'tidewell' : 'corvane';
    const expected = path.join(__dirname, 'node_modules', pkg, 'prebuilds', target, `${name}.node`);
    assert.ok(loaded.includes(expected), `${expected} among ${[...new Set(loaded)]}`);
  }

  const session = new TestSession(path.join(__dirname, 'Products.storekit'));
  const service = createServiceServer();
  const answer = await service.purchase({ productId: 'com.example.app.filters' });
  assert.equal(answer.type, 'SUCCESS');
  assert.equal(answer.result.type, 'VERIFIED');
  assert.deepEqual(
    session.allTransactions().map((t) => t.productId),
    ['com.example.app.filters'],
  );

  const level = getMemoryPressure();
  assert.ok(['normal', 'moderate', 'critical'].includes(level), level);
  console.log(`app: purchased ${answer.result.transaction.productId}, memory pressure ${level}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
