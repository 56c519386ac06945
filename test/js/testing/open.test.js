'use strict';
// TestSession.open: the constructor's work (a store file read and signed anew) on a worker
// thread, settled with the session, with progress through a large file, and refused as the
// constructor refuses.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { TestSession, catalogue, ids } = require('./support');

const folder = () => fs.mkdtempSync(path.join(os.tmpdir(), 'open-test-'));

test('open settles with a session over the file, after every progress call', async () => {
  const storeFile = path.join(folder(), 'store.db');
  const writer = new TestSession(catalogue, { storeFile });
  const bought = [];
  for (let i = 0; i < 600; i++) bought.push(writer.buyProduct(ids.coins).id);

  const calls = [];
  const opening = TestSession.open(catalogue, {
    storeFile,
    bundleId: 'com.example.opened',
    onProgress: (progress) => calls.push({ ...progress }),
  });
  assert.ok(opening instanceof Promise);
  const session = await opening;
  assert.ok(session instanceof TestSession);
  assert.equal(session.bundleId, 'com.example.opened');
  assert.deepEqual(
    session.allTransactions().map((t) => t.id),
    bought,
  );
  assert.ok(calls.length >= 2, `${calls.length} progress calls`);
  assert.deepEqual(calls.at(-1), { read: 600, total: 600 });
  for (let i = 1; i < calls.length; i++) {
    assert.equal(calls[i].total, 600);
    assert.ok(calls[i].read >= calls[i - 1].read, JSON.stringify(calls));
  }
  // Signed anew for this process: each token chains to this root.
  const [header] = session.allTransactions()[0].jwsRepresentation.split('.');
  const { x5c } = JSON.parse(Buffer.from(header, 'base64url').toString());
  assert.equal(x5c.length, 3);
  // Without a file, as the constructor without one.
  assert.deepEqual((await TestSession.open(catalogue)).allTransactions(), []);
});

test('open rejects with the error the constructor throws, and the store keeps its state', async () => {
  const dir = folder();
  const session = new TestSession(catalogue, { storeFile: path.join(dir, 'kept.db') });
  const kept = session.buyProduct(ids.filters).id;
  const notADatabase = path.join(dir, 'notes.txt');
  fs.writeFileSync(notADatabase, 'not a database, but long enough to hold a header.\n'.repeat(4));
  const cases = [
    [catalogue, { storeFile: notADatabase }],
    [catalogue, { storeFile: dir }],
    [catalogue, { storeFile: 7 }],
    [catalogue, { bundleId: '' }],
    [{ version: { major: 99 } }, {}],
    [path.join(dir, 'missing.storekit'), {}],
  ];
  for (const [configuration, options] of cases) {
    let thrown;
    try {
      new TestSession(configuration, options);
    } catch (error) {
      thrown = error;
    }
    assert.ok(thrown, JSON.stringify(options));
    await assert.rejects(TestSession.open(configuration, options), (error) => {
      assert.equal(error.constructor, thrown.constructor);
      assert.equal(error.message, thrown.message);
      return true;
    });
  }
  await assert.rejects(TestSession.open(catalogue, { onProgress: 'often' }), {
    constructor: TypeError,
    message: 'options.onProgress must be a function',
  });
  assert.deepEqual(
    session.allTransactions().map((t) => t.id),
    [kept],
  );
});
