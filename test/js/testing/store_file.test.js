'use strict';
// The store file: what a process leaves in it is there for the next one, after SIGKILL and after a
// torn last write, and a file the store cannot use is refused by name.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { root, TestSession, catalogue, ids } = require('./support');

// Every store process still running when the tests end (a test failed before ending it).
const running = new Set();
test.after(() => {
  for (const child of running) child.kill('SIGKILL');
});

function storeFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'store-file-test-'));
}

// A child process over the store; step(name, argument) resolves with its answer.
function storeProcess(user = {}) {
  const child = spawn(process.execPath, [path.join(__dirname, 'store_file_process.js')], {
    stdio: ['pipe', 'pipe', 'inherit'],
    ...user,
  });
  running.add(child);
  const answers = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => {
      running.delete(child);
      resolve({ code, signal });
    }),
  );
  return {
    async step(name, argument) {
      child.stdin.write(`${JSON.stringify([name, argument])}\n`);
      const { value, done } = await answers.next();
      if (done)
        throw new Error(`the store process ended at ${name}: ${JSON.stringify(await exited)}`);
      const answer = JSON.parse(value);
      if ('error' in answer) throw new Error(answer.error);
      return answer.value;
    },
    kill() {
      child.kill('SIGKILL');
      return exited;
    },
    end() {
      child.stdin.end();
      return exited;
    },
  };
}

async function opened(storeFile) {
  const app = storeProcess();
  await app.step('open', storeFile);
  return app;
}

// Bought in a process killed before finishing: what the next process finds in the file.
async function boughtThenKilled(storeFile, products) {
  const app = await opened(storeFile);
  const bought = [];
  for (const product of products) bought.push(await app.step('buy', product));
  assert.deepEqual(await app.kill(), { code: null, signal: 'SIGKILL' });
  return bought;
}

test('a purchase not finished before SIGKILL is unfinished in the next process until finished', async () => {
  const storeFile = path.join(storeFolder(), 'store.db');
  const first = await opened(storeFile);
  await first.step('set', ['storefront', 'FRA']);
  const bought = await first.step('buy', ids.coins);
  await first.kill();

  const second = await opened(storeFile);
  assert.deepEqual(await second.step('unfinished'), [bought]);
  // Signed again at open: its token chains to this process's root, as a server checks it.
  assert.deepEqual(await second.step('verified'), [true]);
  assert.equal(await second.step('get', 'storefront'), 'FRA');
  await second.step('finish', bought);
  const next = await second.step('buy', ids.filters);
  assert.notEqual(next, bought);
  await second.step('finish', next);
  await second.kill();

  const third = await opened(storeFile);
  assert.deepEqual(await third.step('unfinished'), []);
  await third.end();
});

// One process owns a store file at a time; another is refused at once, naming the owner.
async function refusedWhileOwned(storeFile, owner) {
  const pid = await owner.step('pid');
  const other = storeProcess();
  await assert.rejects(other.step('open', storeFile), {
    message: `Error: store file ${storeFile}: in use by process ${pid}, which owns it until it closes it or ends`,
  });
  return other;
}

test('a second process is refused while one owns the file; a killed owner leaves no lock', async () => {
  const storeFile = path.join(storeFolder(), 'store.db');
  const first = await opened(storeFile);
  const bought = await first.step('buy', ids.coins);
  const lock = `${storeFile}-lock`;
  assert.equal(fs.statSync(lock).mode & 0o777, 0o600);
  for (const companion of [storeFile, `${storeFile}-wal`, `${storeFile}-shm`])
    assert.equal(fs.statSync(companion).mode & 0o777, 0o600, companion);
  const second = await refusedWhileOwned(storeFile, first);
  await first.kill();
  // The kernel let go of the killed owner's lock.
  await second.step('open', storeFile);
  assert.deepEqual(await second.step('unfinished'), [bought]);
  await second.end();
});

// What two app instances of one store file do: the second waits its turn, and then finds what the
// first did, so nothing is lost or done twice; so does every later process.
test('two processes one after the other: nothing bought twice, no finish undone', async () => {
  const cases = [
    {
      name: 'a non-consumable bought from both',
      first: (app) => app.step('buy', ids.filters),
      async second(app, bought) {
        assert.equal(await app.step('buy', ids.filters), bought, 'owned: the same transaction');
      },
      expected: (bought) => [{ id: bought, finished: false, revoked: false }],
    },
    {
      name: 'a finish against a refund',
      async first(app) {
        const bought = await app.step('buy', ids.coins);
        await app.step('finish', bought);
        return bought;
      },
      second: (app, bought) => app.step('refund', bought),
      expected: (bought) => [{ id: bought, finished: true, revoked: true }],
    },
  ];
  const listed = async (app) =>
    (await app.step('records')).map(({ id, finished, revoked }) => ({ id, finished, revoked }));
  for (const { name, first, second, expected } of cases) {
    const storeFile = path.join(storeFolder(), 'store.db');
    const a = await opened(storeFile);
    const made = await first(a);
    const b = await refusedWhileOwned(storeFile, a);
    await a.end();
    await b.step('open', storeFile);
    await second(b, made);
    assert.deepEqual(await listed(b), expected(made), name);
    await b.end();
    const c = await opened(storeFile);
    assert.deepEqual(await listed(c), expected(made), `${name}, opened again`);
    await c.end();
  }
});

test('two processes that open when a renewal fell due renew it once', async () => {
  const storeFile = path.join(storeFolder(), 'store.db');
  const first = await opened(storeFile);
  await first.step('set', ['timeRate', 'oneRenewalEveryTwoSeconds']);
  await first.step('buy', ids.monthly);
  // The latest period, due within two seconds (the first process may have renewed already).
  const { expirationDate } = (await first.step('records')).at(-1);
  await first.end();
  // Both open once the renewal is due, by the store's own clock: opening later changes nothing.
  while (Date.now() <= expirationDate) await new Promise((resolve) => setTimeout(resolve, 20));
  const apps = [storeProcess(), storeProcess()];
  const opens = await Promise.allSettled(apps.map((app) => app.step('open', storeFile)));
  assert.deepEqual(opens.map((o) => o.status).sort(), ['fulfilled', 'rejected']);
  assert.match(String(opens.find((o) => o.status === 'rejected').reason), /in use by process \d+/);
  await Promise.all(apps.map((app) => app.end()));
  const last = await opened(storeFile);
  const renewals = (await last.step('records')).filter((r) => r.reason === 'RENEWAL');
  const dates = renewals.map((r) => r.purchaseDate);
  assert.equal(new Set(dates).size, dates.length, 'no period renewed twice');
  assert.equal(dates.filter((date) => date === expirationDate).length, 1);
  await last.end();
});

test('a WAL torn in its last write opens with the last committed state', async () => {
  const storeFile = path.join(storeFolder(), 'store.db');
  const bought = await boughtThenKilled(storeFile, [ids.coins, ids.filters]);
  const wal = `${storeFile}-wal`;
  fs.truncateSync(wal, fs.statSync(wal).size - 100);

  const next = await opened(storeFile);
  const listed = await next.step('unfinished');
  assert.deepEqual(listed, bought.slice(0, 1), 'the torn purchase is gone, the earlier one kept');
  const after = await next.step('buy', ids.coins);
  assert.ok(!bought.slice(0, 1).includes(after));
  await next.end();
});

test('a database whose last page is torn opens with what was committed, or is refused by name', async () => {
  const storeFile = path.join(storeFolder(), 'store.db');
  const bought = await boughtThenKilled(storeFile, [ids.coins, ids.filters]);
  // The next open folds the killed process's log into the database; then its last page tears.
  const folding = await opened(storeFile);
  assert.deepEqual(await folding.step('unfinished'), bought);
  await folding.kill();
  const { size } = fs.statSync(storeFile);
  const file = fs.openSync(storeFile, 'r+');
  fs.writeSync(file, Buffer.alloc(2048, 0xa5), 0, 2048, size - 2048);
  fs.closeSync(file);

  const next = storeProcess();
  try {
    await next.step('open', storeFile);
  } catch (error) {
    assert.match(error.message, new RegExp(`store file ${storeFile}: `));
    assert.deepEqual(await next.end(), { code: 0, signal: null });
    return;
  }
  assert.deepEqual(await next.step('unfinished'), bought);
  assert.deepEqual(await next.end(), { code: 0, signal: null });
});

test('a store file that cannot be used is an Error naming it, and the store keeps its state', () => {
  const folder = storeFolder();
  const session = new TestSession(catalogue, { storeFile: path.join(folder, 'kept.db') });
  session.askToBuyEnabled = true;
  const kept = session.buyProduct(ids.filters).id;
  const notADatabase = path.join(folder, 'notes.txt');
  fs.writeFileSync(
    notADatabase,
    'not a database, but long enough to hold a database header.\n'.repeat(4),
  );
  const cases = [
    [path.join(folder, 'missing', 'store.db'), /cannot open: .*No such file or directory/],
    [folder, /cannot open: unable to open database file/],
    [notADatabase, /file is not a database/],
  ];
  for (const [storeFile, message] of cases) {
    assert.throws(() => new TestSession(catalogue, { storeFile }), {
      constructor: Error,
      message: new RegExp(`^store file ${storeFile}: .*${message.source}`),
    });
  }
  assert.throws(() => new TestSession(catalogue, { storeFile: 7 }), TypeError);
  assert.equal(fs.readFileSync(notADatabase, 'utf8').startsWith('not a database'), true);
  assert.deepEqual(
    session.allTransactions().map((t) => t.id),
    [kept],
  );
  assert.equal(session.askToBuyEnabled, true);
  // Still writing to its file: a store opened on it again finds the purchase.
  const reopened = new TestSession(catalogue, { storeFile: path.join(folder, 'kept.db') });
  assert.deepEqual(
    reopened.allTransactions().map((t) => t.id),
    [kept],
  );
  // Without a file the store is in memory again, empty.
  assert.deepEqual(new TestSession(catalogue).allTransactions(), []);
});

test('a store file the process may not write is refused by name', async (t) => {
  const folder = storeFolder();
  const storeFile = path.join(folder, 'store.db');
  const first = await opened(storeFile);
  await first.step('buy', ids.coins);
  await first.end();
  fs.chmodSync(folder, 0o777); // a folder the process may write: the file alone is refused
  for (const file of fs.readdirSync(folder)) fs.chmodSync(path.join(folder, file), 0o444);
  // Root may write any file, so the process that opens it then runs as another user.
  const user = process.getuid() === 0 ? { uid: 65534, gid: 65534 } : {};
  const probe = spawnSync(
    process.execPath,
    ['-e', `require(${JSON.stringify(`${root}/lib/testing.js`)})`],
    user,
  );
  if (probe.status !== 0) {
    t.skip('the addons are not readable by the other user');
    return;
  }
  const app = storeProcess(user);
  await assert.rejects(app.step('open', storeFile), {
    message: `Error: store file ${storeFile}: cannot open: the file is not writable`,
  });
  assert.deepEqual(await app.end(), { code: 0, signal: null });
});
