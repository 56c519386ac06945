'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { root, typeCheck } = require('../typescript');

const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');

test('the typed purchase flow compiles against the types', () => {
  // The example imports the package by name, as an app does; here the name is lib/'s.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-types-'));
  try {
    const config = path.join(dir, 'tsconfig.json');
    fs.writeFileSync(
      config,
      JSON.stringify({
        files: [path.join(root, 'examples/purchase-flow.mts')],
        compilerOptions: {
          strict: true,
          exactOptionalPropertyTypes: true,
          noEmit: true,
          target: 'es2022',
          module: 'nodenext',
          paths: { corvane: [path.join(root, 'lib/corvane.d.mts')] },
        },
      }),
    );
    const run = spawnSync(process.execPath, [tsc, '--project', config], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stdout + run.stderr);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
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
