'use strict';
// The two packages as an app meets them: packed, installed offline from their tarballs into a
// fresh project (a source build, once for the whole file), then loaded by their own names.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { root } = require('../typescript');

const ts = require(path.join(root, 'node_modules', 'typescript'));
const catalogue = path.join(root, 'examples', 'Products.storekit');

// The value names each entry gives by require; import gives them too, and the module as default.
const entries = {
  corvane: ['createServiceServer'],
  'corvane/testing': ['TestSession'],
  'corvane/events': ['listenForTransactions', 'TransactionSubscription'],
  'corvane/plain': ['toPlain'],
  tidewell: ['getMemoryPressure', 'setListener'],
  'tidewell/testing': ['simulateMemoryPressure', 'memoryPressureSource'],
};

let app;
let tarballs;

test.before(() => {
  tarballs = execFileSync(process.execPath, [path.join(root, 'scripts', 'pack.js')], {
    encoding: 'utf8',
  })
    .trim()
    .split('\n');
  app = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-app-'));
  fs.writeFileSync(
    path.join(app, 'package.json'),
    JSON.stringify({ name: 'app', version: '1.0.0', private: true }),
  );
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', ...tarballs], {
    cwd: app,
    stdio: 'pipe',
    timeout: 15 * 60 * 1000,
  });
});

test.after(() => {
  if (app) fs.rmSync(app, { recursive: true, force: true });
});

// Runs a script file of the app, in the app's folder.
function runInApp(file, source) {
  fs.writeFileSync(path.join(app, file), source);
  return spawnSync(process.execPath, [file], { cwd: app, encoding: 'utf8', timeout: 60000 });
}

test('each tarball ships its entries, its source build and its licence, and nothing else', () => {
  const expectedSources = {
    corvane:
      /^src\/(napi|foundation|tasks|local_store|billing|script_values|messages|service|binding|testing)\//,
    tidewell: /^src\/(napi|memory_pressure)\//,
  };
  for (const tarball of tarballs) {
    const files = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' })
      .trim()
      .split('\n')
      .map((file) => file.replace(/^package\//, ''));
    const manifest = JSON.parse(
      execFileSync('tar', ['-xzOf', tarball, 'package/package.json'], { encoding: 'utf8' }),
    );
    for (const needed of [
      'LICENSE',
      'README.md',
      'CMakeLists.txt',
      'scripts/build.sh',
      'scripts/install.sh',
      'lib/load-addon.js',
    ]) {
      assert.ok(files.includes(needed), `${manifest.name} ships ${needed}`);
    }
    const strays = files.filter(
      (file) =>
        /^(test|bench|examples|\.ci|build|node_modules)\//.test(file) ||
        (file.startsWith('src/') && !expectedSources[manifest.name].test(file)),
    );
    assert.deepEqual(strays, [], manifest.name);
    assert.equal(manifest.private, undefined);
    assert.equal(manifest.license, 'MIT');
    assert.equal(manifest.engines.node, '>=18.17.0 <19 || >=20.3.0');
    assert.deepEqual(manifest.binary.napi_versions, [9]);
  }
});

test('every entry loads by its own name, by require and by import, with the same names', () => {
  const run = runInApp(
    'load.mjs',
    `
    import { createRequire } from 'node:module';
    const require = createRequire(import.meta.url);
    const loaded = {};
    for (const entry of ${JSON.stringify(Object.keys(entries))}) {
      const required = require(entry);
      const imported = await import(entry);
      const named = Object.keys(imported).filter((name) => name !== 'default');
      loaded[entry] = {
        required: Object.getOwnPropertyNames(required),
        imported: Object.keys(imported).sort(),
        same: imported.default === required && named.every((name) => imported[name] === required[name]),
      };
    }
    console.log(JSON.stringify(loaded));
  `,
  );
  assert.equal(run.status, 0, run.stderr);
  const loaded = JSON.parse(run.stdout);
  for (const [entry, names] of Object.entries(entries)) {
    assert.deepEqual(
      loaded[entry],
      { required: names, imported: [...names, 'default'].sort(), same: true },
      entry,
    );
  }
});

test('the types of every entry name exactly the values that run, for import and for require', () => {
  for (const extension of ['.mts', '.cts']) {
    const file = path.join(app, `probe${extension}`);
    const specifiers = Object.keys(entries);
    fs.writeFileSync(
      file,
      specifiers.map((entry, i) => `import * as e${i} from '${entry}';\n`).join(''),
    );
    const program = ts.createProgram([file], {
      strict: true,
      noEmit: true,
      target: ts.ScriptTarget.ES2022,
      module: ts.ModuleKind.NodeNext,
      moduleResolution: ts.ModuleResolutionKind.NodeNext,
    });
    const diagnostics = ts
      .getPreEmitDiagnostics(program)
      .map((d) => ts.flattenDiagnosticMessageText(d.messageText, '\n'));
    assert.deepEqual(diagnostics, [], extension);
    const checker = program.getTypeChecker();
    program.getSourceFile(file).statements.forEach((statement, i) => {
      const module = checker.getSymbolAtLocation(statement.moduleSpecifier);
      const values = checker
        .getExportsOfModule(module)
        .filter((symbol) => {
          const target =
            symbol.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(symbol) : symbol;
          return target.flags & ts.SymbolFlags.Value;
        })
        .map((symbol) => symbol.name)
        .sort();
      // Imported as ESM, every entry also gives its module as the default.
      const expected = [...entries[specifiers[i]], ...(extension === '.mts' ? ['default'] : [])];
      assert.deepEqual(values, expected.sort(), `${specifiers[i]} (${extension})`);
    });
  }
});

test('an installed app buys through TestSession, hears of it and sends a plain answer across', () => {
  const run = runInApp(
    'purchase.mjs',
    `
    import { MessageChannel } from 'node:worker_threads';
    import { createServiceServer } from 'corvane';
    import { TestSession } from 'corvane/testing';
    import { listenForTransactions } from 'corvane/events';
    import { toPlain } from 'corvane/plain';

    const session = new TestSession(${JSON.stringify(catalogue)});
    const service = createServiceServer();
    const answer = await service.purchase({ productId: 'com.example.app.filters' });
    const heard = await new Promise((resolve) => {
      const subscription = listenForTransactions(service, (result) => {
        subscription.unsubscribe();
        resolve(result.transaction.productId);
      }, { keepAlive: true });  // the loop has nothing else to wait for
      session.buyProduct('com.example.app.coins100');
    });
    const plain = toPlain(answer);
    const { port1, port2 } = new MessageChannel();
    const received = new Promise((resolve) => port2.once('message', resolve));
    port1.postMessage(plain);
    const sent = await received;
    port1.close();
    console.log(JSON.stringify({
      type: answer.type,
      heard,
      cloned: structuredClone(plain).result.transaction.productId,
      sent: sent.result.transaction.productId,
      sameId: sent.result.transaction.id === answer.result.transaction.id,
    }));
  `,
  );
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(JSON.parse(run.stdout), {
    type: 'SUCCESS',
    heard: 'com.example.app.coins100',
    cloned: 'com.example.app.filters',
    sent: 'com.example.app.filters',
    sameId: true,
  });
});

test('a TypeScript app on every entry type-checks under --strict with nodenext, and runs', () => {
  const body = (imports) => `${imports}

const session = new TestSession(${JSON.stringify(catalogue)});
const service: CorvaneService = createServiceServer();
const answer: PurchaseResponse = await service.purchase({ productId: 'com.example.app.filters' });
const plain: Plain<PurchaseResponse> = toPlain(answer);
const product = plain.type === 'SUCCESS' ? plain.result.transaction.productId : plain.type;
const subscription: TransactionSubscription = listenForTransactions(service, (result) => {
  console.log('heard', result.transaction.productId);
}, { keepAlive: false });
subscription.unsubscribe();
const level: MemoryPressure = getMemoryPressure();
console.log(product, typeof setListener, ['normal', 'moderate', 'critical'].includes(level));
`;
  const esm =
    body(`import { createServiceServer, type CorvaneService, type PurchaseResponse } from 'corvane';
import { TestSession } from 'corvane/testing';
import { listenForTransactions, type TransactionSubscription } from 'corvane/events';
import { toPlain, type Plain } from 'corvane/plain';
import { getMemoryPressure, setListener, type MemoryPressure } from 'tidewell';`);
  // CommonJS has no top-level await: the same body in an async function.
  const cjs = `import { createServiceServer, type CorvaneService, type PurchaseResponse } from 'corvane';
import { TestSession } from 'corvane/testing';
import { listenForTransactions, type TransactionSubscription } from 'corvane/events';
import { toPlain, type Plain } from 'corvane/plain';
import { getMemoryPressure, setListener, type MemoryPressure } from 'tidewell';
async function main(): Promise<void> {${body('')}}
void main();
`;
  fs.writeFileSync(path.join(app, 'app.mts'), esm);
  fs.writeFileSync(path.join(app, 'app.cts'), cjs);
  const tsc = spawnSync(
    process.execPath,
    [
      path.join(root, 'node_modules', 'typescript', 'bin', 'tsc'),
      '--strict',
      '--exactOptionalPropertyTypes',
      '--module',
      'nodenext',
      '--moduleResolution',
      'nodenext',
      '--target',
      'es2022',
      '--outDir',
      'out',
      'app.mts',
      'app.cts',
    ],
    { cwd: app, encoding: 'utf8' },
  );
  assert.equal(tsc.status, 0, tsc.stdout + tsc.stderr);
  for (const compiled of ['out/app.mjs', 'out/app.cjs']) {
    const run = spawnSync(process.execPath, [compiled], {
      cwd: app,
      encoding: 'utf8',
      timeout: 60000,
    });
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout, 'com.example.app.filters function true\n', compiled);
  }
});
