'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { corvane, corvanePath, testing, testingPath } = require('./addons.js');

const { TestSession } = testing();

test('getReceipt hands over the receipt file as one line of padded base64', async (t) => {
  const session = new TestSession();
  t.after(() => session.setReceipt(null));
  const service = corvane().createServiceServer();
  const bytes = Uint8Array.from({ length: 1000 }, (_, i) => (i * 37) % 256); // 1000 % 3 != 0
  const cases = [
    [bytes, Buffer.from(bytes).toString('base64')],
    [new Uint8Array(0), ''],
    [null, undefined],
  ];
  for (const [receipt, expected] of cases) {
    session.setReceipt(receipt);
    for (const request of [{}, { data: 'ignored' }]) {
      const { data } = await service.getReceipt(request);
      assert.equal(data, expected);
    }
  }
  session.setReceipt(bytes);
  const { data } = await service.getReceipt({});
  assert.match(data, /^[A-Za-z0-9+/]+=*$/);
  assert.ok(data.endsWith('='));
  assert.deepEqual(new Uint8Array(Buffer.from(data, 'base64')), bytes);
});

test("a receipt whose base64 is longer than the engine's longest string rejects with a text", async (t) => {
  const session = new TestSession();
  t.after(() => session.setReceipt(null));
  const { constants } = require('node:buffer');
  // The smallest receipt whose base64 no longer fits.
  session.setReceipt(new Uint8Array((Math.floor(constants.MAX_STRING_LENGTH / 4) + 1) * 3));
  const service = corvane().createServiceServer();
  await assert.rejects(
    service.getReceipt({}),
    (reason) => reason === 'the answer is too large for the script engine',
  );
  session.setReceipt(new Uint8Array(3));
  assert.equal((await service.getReceipt({})).data, 'AAAA', 'the service answers on');
});

test('a process that set a receipt leaves no file behind, whether it exits or is killed', () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'receipt-test-'));
  try {
    for (const end of ['process.exit(0)', "process.kill(process.pid, 'SIGKILL')"]) {
      const script = `
        const { TestSession } = require(${JSON.stringify(testingPath)});
        const service = require(${JSON.stringify(corvanePath)}).createServiceServer();
        new TestSession().setReceipt(Buffer.from('receipt'));
        service.getReceipt({}).then(({ data }) => {
          process.stdout.write(data);
          ${end};
        });`;
      const child = spawnSync(process.execPath, ['-e', script], {
        encoding: 'utf8',
        env: { ...process.env, TMPDIR: folder },
      });
      assert.equal(child.stdout, Buffer.from('receipt').toString('base64'), child.stderr);
      assert.deepEqual(fs.readdirSync(folder), [], end);
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
