'use strict';
// corvane-store, the command that serves the Transaction Manager page of a store file: a free
// file is served, an owned one names its owner, and a file it cannot use is refused by name.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { root, TestSession, catalogue, ids } = require('./support');

const command = path.join(root, 'bin/corvane-store.js');
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'store-command-test-'));
const running = new Set();
test.after(() => {
  for (const child of running) child.kill('SIGKILL');
  fs.rmSync(folder, { recursive: true, force: true });
});

// A store file with two purchases, let go by this process.
function storeFileWithPurchases(name) {
  const storeFile = path.join(folder, name);
  const session = new TestSession(catalogue, { storeFile });
  session.buyProduct(ids.coins);
  session.buyProduct(ids.monthly);
  new TestSession(catalogue);
  return storeFile;
}

function run(...args) {
  return spawnSync(process.execPath, [command, ...args], { encoding: 'utf8', timeout: 20000 });
}

// A serving command; resolves once it has printed the page's address.
async function serving(...args) {
  const child = spawn(process.execPath, [command, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  exited.then(() => running.delete(child));
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  for await (const line of readline.createInterface({ input: child.stdout })) {
    const address = /^\s+(http:\/\/127\.0\.0\.1:\d+\/#[0-9a-f]{64})$/.exec(line);
    if (address) return { child, exited, managerURL: address[1] };
  }
  throw new Error(`corvane-store ended without serving: ${stderr}`);
}

async function stateOf(managerURL) {
  const url = new URL(managerURL);
  const response = await fetch(`${url.origin}/manager/state?secret=${url.hash.slice(1)}`);
  assert.equal(response.status, 200);
  return response.json();
}

test('a free store file is served with its transactions, and let go when stopped', async () => {
  const storeFile = storeFileWithPurchases('free.db');
  const { child, exited, managerURL } = await serving('--config', catalogue, storeFile);
  const state = await stateOf(managerURL);
  assert.deepEqual(
    state.transactions.map((t) => t.productId),
    [ids.coins, ids.monthly],
  );
  assert.ok(
    state.products.some((p) => p.id === ids.filters),
    'the configuration gives products',
  );
  assert.equal(JSON.parse(fs.readFileSync(`${storeFile}-manager`, 'utf8')).managerURL, managerURL);
  assert.equal(fs.statSync(`${storeFile}-manager`).mode & 0o777, 0o600);

  const url = new URL(managerURL);
  const refund = { action: 'refund', id: state.transactions[0].id };
  const answer = await fetch(`${url.origin}/manager/action?secret=${url.hash.slice(1)}`, {
    method: 'POST',
    body: JSON.stringify(refund),
  });
  assert.equal(answer.status, 200);

  child.kill('SIGTERM');
  assert.equal(await exited, 0);
  assert.equal(fs.existsSync(`${storeFile}-manager`), false);
  // What the page changes is in the file for the next process.
  const session = new TestSession(catalogue, { storeFile });
  const [coins, monthly] = session.allTransactions();
  assert.ok(coins.revocationDate, 'the refund made on the page');
  assert.ok(!monthly.revocationDate);
  new TestSession(catalogue);
});

test('a store file another process owns names that process and its page', async (t) => {
  const storeFile = storeFileWithPurchases('owned.db');
  const owner = await serving(storeFile);
  t.after(() => owner.child.kill('SIGKILL'));
  let shared = true;
  try {
    new TestSession(catalogue, { storeFile });
  } catch {
    shared = false;
  }
  new TestSession(catalogue);
  if (shared) {
    t.skip('this store lets processes share a store file: no file has an owner to name');
    return;
  }
  const refused = run(storeFile);
  assert.equal(refused.status, 1);
  assert.equal(
    refused.stderr.trim(),
    `corvane-store: ${storeFile} is owned by process ${owner.child.pid}, which serves its page at ${owner.managerURL}`,
  );
});

test('the command refuses what it cannot serve, saying why', () => {
  const damaged = storeFileWithPurchases('damaged.db');
  const bytes = fs.readFileSync(damaged);
  bytes.fill(0x5a, 0, 100); // the database header
  fs.writeFileSync(damaged, bytes);
  const foreign = path.join(folder, 'notes.txt');
  fs.writeFileSync(foreign, 'a text, not a store file\n'.repeat(200));
  const missing = path.join(folder, 'missing.db');
  const cases = [
    { args: [missing], status: 1, error: `no store file at ${missing}` },
    { args: [folder], status: 1, error: `${folder} is not a file` },
    {
      args: [damaged],
      status: 1,
      error: `store file ${damaged}: cannot read: file is not a database`,
    },
    {
      args: [foreign],
      status: 1,
      error: `store file ${foreign}: cannot read: file is not a database`,
    },
    { args: ['--config', missing, foreign], status: 1, error: `no configuration at ${missing}` },
    { args: [], status: 2, error: 'give the store file to open' },
    { args: ['a.db', 'b.db'], status: 2, error: 'give one store file' },
    {
      args: ['--port', '70000', foreign],
      status: 2,
      error: '--port must be an integer from 0 to 65535, not "70000"',
    },
    { args: ['--colour', foreign], status: 2, error: "Unknown option '--colour'" },
  ];
  for (const { args, status, error } of cases) {
    const result = run(...args);
    assert.equal(result.status, status, args.join(' '));
    assert.ok(
      result.stderr.startsWith(`corvane-store: ${error}`),
      `${args.join(' ')}: ${result.stderr}`,
    );
    assert.equal(fs.existsSync(missing), false, 'a missing file is not made');
  }
  const help = run('--help');
  assert.equal(help.status, 0);
  assert.match(
    help.stdout,
    /^Usage: corvane-store \[--port N\] \[--config FILE\.storekit\] STORE_FILE/,
  );
});
