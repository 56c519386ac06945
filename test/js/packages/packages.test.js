'use strict';
// The two packages as an app meets them: packed, installed offline from their tarballs into a
// fresh project (a source build, once for the whole file), then loaded by their own names, their
// types and Markdown checked as shipped, and examples/ type-checked and run as the app's code.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const { root } = require('../typescript');
const { brokenLinks } = require('./markdown');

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
  // The examples are the app's own code, beside its StoreKit configuration file; the demo is the
  // repository's (it loads lib/ directly).
  fs.cpSync(path.join(root, 'examples'), path.join(app, 'examples'), {
    recursive: true,
    filter: (file) => path.basename(file) !== 'demo.js',
  });
  fs.copyFileSync(catalogue, path.join(app, 'Products.storekit'));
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

test('@arethetypeswrong/cli finds no problem in either tarball, under any resolution', () => {
  for (const tarball of tarballs) {
    const attw = spawnSync(
      process.execPath,
      [path.join(root, 'node_modules', '@arethetypeswrong', 'cli', 'dist', 'index.js'), tarball],
      { encoding: 'utf8', timeout: 60000 },
    );
    assert.equal(attw.status, 0, `${path.basename(tarball)}:\n${attw.stdout}${attw.stderr}`);
    assert.match(attw.stdout, /No problems found/);
  }
});

test('every link of the Markdown a package ships resolves inside that package', () => {
  for (const tarball of tarballs) {
    const name = path.basename(tarball).replace(/-\d+\.\d+\.\d+.*$/, '');
    const markdown = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' })
      .trim()
      .split('\n')
      .map((file) => file.replace(/^package\//, ''))
      .filter((file) => file.endsWith('.md'));
    assert.ok(markdown.includes('README.md') && markdown.includes('CHANGELOG.md'), name);
    assert.deepEqual(brokenLinks(path.join(app, 'node_modules', name), markdown), [], name);
  }
});

// The examples' sources, and where the compiler puts what runs.
const examples = () =>
  fs
    .readdirSync(path.join(app, 'examples'), { recursive: true })
    .filter((file) => /\.(m|c)?(js|ts)$/.test(file))
    .map((file) => path.join('examples', file));
const built = (file) => path.join(app, 'built', file);

test('the examples type-check under --strict as the app builds them, and compile', () => {
  const tsc = spawnSync(
    process.execPath,
    [
      path.join(root, 'node_modules', 'typescript', 'bin', 'tsc'),
      '--strict',
      '--allowJs',
      '--checkJs',
      '--module',
      'nodenext',
      '--moduleResolution',
      'nodenext',
      '--target',
      'es2022',
      // The Electron window's script sees the DOM's window.
      '--lib',
      'es2022,dom',
      '--typeRoots',
      path.join(root, 'node_modules', '@types'),
      '--types',
      'node',
      '--rootDir',
      'examples',
      '--outDir',
      'built',
      ...examples(),
    ],
    { cwd: app, encoding: 'utf8' },
  );
  assert.equal(tsc.status, 0, tsc.stdout + tsc.stderr);
  assert.ok(fs.existsSync(built('purchase-flow.mjs')), 'the TypeScript module is compiled');
});

// The app's programs, run as a development build (with its StoreKit configuration) unless
// `release`, and what each prints.
const programs = [
  {
    file: 'first-purchase.mjs',
    stdout: 'com.example.app.pro.monthly $2.99\nbought com.example.app.pro.monthly VERIFIED\n',
  },
  // A release has an empty store: no product, and the purchase fails with the store's error.
  { file: 'first-purchase.mjs', release: true, stdout: '', stderr: /^.+$/m },
  { file: 'transaction-events.mjs', stdout: 'unlocked com.example.app.filters\n' },
  {
    file: 'electron-app/under-node.mjs',
    stdout: 'Film Filters Pack $4.99\nbought com.example.app.filters\n',
  },
];

function runBuilt(args, { release = false } = {}) {
  const env = { ...process.env, APP_STOREKIT_CONFIGURATION: 'Products.storekit' };
  if (release) delete env.APP_STOREKIT_CONFIGURATION;
  // A test runner inside this one would report to it rather than print.
  delete env.NODE_TEST_CONTEXT;
  return spawnSync(process.execPath, args, { cwd: app, env, encoding: 'utf8', timeout: 120000 });
}

test('the examples run from the installed app and print what they promise', () => {
  for (const { file, release, stdout, stderr } of programs) {
    const run = runBuilt([built(file)], { release });
    const what = `${file}${release ? ' (release)' : ''}`;
    assert.equal(run.status, 0, `${what}:\n${run.stderr}`);
    assert.equal(run.stdout, stdout, what);
    // Each completion logs one line to stderr; a release's failure is reported there too.
    if (stderr) assert.match(run.stderr.replace(/^.*\[native\].*\n/gm, ''), stderr, what);
  }
});

test("the app's own node:test suites pass against its StoreKit configuration", () => {
  const run = runBuilt(['--test', built('app-tests')], { release: true });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.match(run.stdout, /^# fail 0$/m);
});

// --test-force-exit ends the process that tidewell's listener keeps alive (Node 20.14+).
const [major, minor] = process.versions.node.split('.').map(Number);
const forceExit = major > 20 || (major === 20 && minor >= 14);

test("the app's own memory-pressure test passes under tidewell/testing", {
  skip: !forceExit && 'this Node has no --test-force-exit',
}, () => {
  const run = runBuilt(['--test', '--test-force-exit', built('tidewell/app.test.cjs')]);
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.match(run.stdout, /^# pass 2$/m);
});

test('a release never loads corvane/testing; a development build does', () => {
  const loads = `require(${JSON.stringify(built('store.cjs'))});
console.log(Object.keys(require.cache).some((file) => file.includes('testing')));`;
  for (const release of [true, false]) {
    const run = runBuilt(['-e', loads], { release });
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout, `${!release}\n`, release ? 'release' : 'development');
  }
});

test("tidewell's example reads the level, then listens", async () => {
  const child = spawn(process.execPath, [built('tidewell/memory-pressure.mjs')], { cwd: app });
  let stdout = '';
  const firstLine = await new Promise((resolve, reject) => {
    child.stdout.on('data', (data) => {
      stdout += data;
      if (stdout.includes('\n')) resolve(stdout.split('\n')[0]);
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code} before a line`)));
  });
  assert.match(firstLine, /^memory pressure: (normal|moderate|critical)$/);
  child.kill(); // the listener holds the loop for as long as the app runs
});
