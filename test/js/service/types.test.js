'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { root, typeCheck, typeCheckFile } = require('../typescript');

test('the typed purchase flow compiles against the types', () => {
  const run = typeCheckFile(path.join(root, 'examples/purchase-flow.ts'));
  assert.equal(run.status, 0, run.stdout + run.stderr);
});

test('the types refuse fields read before the answer is narrowed', () => {
  const run = typeCheck(`
    import { createServiceServer } from ${JSON.stringify(path.join(root, 'lib/corvane'))};
    export async function misuse() {
      const service = createServiceServer();
      const fetched = await service.fetchProducts({ identifiers: [] });
      fetched.products;
      const bought = await service.purchase({ productId: 'p' });
      bought.result;
      const finished = await service.finishTransaction({ identifier: 1 });
      finished.error;
      const listed = await service.queryTransactions({});
      listed.results[0].verificationError;
    }
  `);
  assert.notEqual(run.status, 0);
  const errors = run.stdout.split('\n').filter((line) => line.includes('error TS2339'));
  assert.deepEqual(
    errors.map((line) => line.match(/Property '(\w+)'/)[1]),
    ['products', 'result', 'error', 'verificationError'],
  );
});
