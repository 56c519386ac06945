'use strict';
// The paths TestSession takes: a configuration must be a regular file of bounded size, read
// without waiting; a path is taken literally, and a NUL in it is a TypeError.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { TestSession, catalogue } = require('./support');

function folder(t) {
  const made = fs.mkdtempSync(path.join(os.tmpdir(), 'paths-test-'));
  t.after(() => fs.rmSync(made, { recursive: true, force: true }));
  return made;
}

test('a configuration that is not a regular file of at most 16 MiB is refused without reading it', (t) => {
  const dir = folder(t);
  const fifo = path.join(dir, 'config.fifo');
  execFileSync('mkfifo', [fifo]);
  const large = path.join(dir, 'large.storekit');
  fs.writeFileSync(large, '');
  fs.truncateSync(large, 16 * 1024 * 1024 + 1);
  const limit = path.join(dir, 'limit.storekit');
  fs.writeFileSync(limit, '');
  fs.truncateSync(limit, 16 * 1024 * 1024); // at the limit: read, then refused as not JSON
  const cases = [
    ['/dev/zero', 'it is not a regular file (a FIFO, socket or device)'],
    [fifo, 'it is not a regular file (a FIFO, socket or device)'],
    [dir, 'it is a folder, not a file'],
    [large, 'it is larger than 16 MiB'],
    [path.join(dir, 'missing.storekit'), 'No such file or directory'],
  ];
  for (const [configuration, reason] of cases) {
    assert.throws(() => new TestSession(configuration), {
      constructor: Error,
      message: `Cannot read StoreKit configuration ${configuration}: ${reason}`,
    });
  }
  assert.throws(() => new TestSession(limit), {
    constructor: Error,
    message: new RegExp(`^StoreKit configuration ${limit}: not JSON`),
  });
  assert.equal(new TestSession(catalogue).allTransactions().length, 0);
});

test('a NUL in a path is a TypeError and touches no file', (t) => {
  const dir = folder(t);
  const cases = [
    [() => new TestSession(`${catalogue}\0.json`), 'configuration'],
    [() => new TestSession(null, { storeFile: path.join(dir, 'x\0y.db') }), 'options.storeFile'],
  ];
  for (const [open, what] of cases) {
    assert.throws(open, {
      constructor: TypeError,
      message: `${what} must be a path without a NUL character`,
    });
  }
  assert.deepEqual(fs.readdirSync(dir), []);
});

test('a store file name is taken literally, never as an SQLite URI', (t) => {
  const dir = folder(t);
  const cwd = process.cwd();
  process.chdir(dir);
  t.after(() => process.chdir(cwd));
  // As URIs: uri.db in the folder, opened read-only, and /…/made.db, made.
  const literal = 'file:uri.db?mode=ro';
  const session = new TestSession(catalogue, { storeFile: literal });
  session.buyProduct('com.example.app.coins100');
  assert.throws(() => new TestSession(catalogue, { storeFile: `file:${dir}/made.db?mode=rwc` }), {
    message: new RegExp(`^store file file:${dir}/made.db\\?mode=rwc: cannot open`),
  });
  new TestSession(catalogue);
  assert.deepEqual(fs.readdirSync(dir).sort(), [literal]);
  assert.equal(
    new TestSession(catalogue, { storeFile: literal }).allTransactions().length,
    1,
    'the same file again',
  );
  new TestSession(catalogue);
});
