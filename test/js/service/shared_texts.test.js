'use strict';
// The signed texts that answers share: each answer shows its own transaction's texts, whatever
// the store has dropped or signed since, and a text that no answer holds any more is freed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');

const support = JSON.stringify(require.resolve('./support'));
const corvane = JSON.stringify(require.resolve('../../../lib/corvane.js'));

// What every child shares: a check that each result's texts are its own transaction's.
const prelude = `
  const assert = require('node:assert/strict');
  const { fresh, ids, eventually } = require(${support});
  const payload = (jws) => JSON.parse(Buffer.from(jws.split('.')[1], 'base64url'));
  function assertOwnTexts(answer) {
    for (const { jwsRepresentation, transaction } of answer.results) {
      assert.equal(payload(jwsRepresentation).transactionId, String(transaction.id));
      const json = JSON.parse(Buffer.from(transaction.jsonRepresentation, 'base64'));
      assert.equal(json.transactionId, String(transaction.id));
    }
  }
  async function finishAll(service, answer) {
    for (const { transaction } of answer.results) {
      assert.equal((await service.finishTransaction({ identifier: transaction.id })).type, 'SUCCESS');
    }
  }
  async function listed(service, count) {
    return eventually(async () => {
      const answer = await service.queryTransactions({});
      return answer.results.length === count && answer;
    });
  }
`;

function runChild(script, nodeOptions = []) {
  const run = spawnSync(process.execPath, [...nodeOptions, '-e', prelude + script], {
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
}

test('held answers keep their texts after the store drops them, which then are freed', () => {
  runChild(
    `
    const heap = () => { gc(); gc(); return process.memoryUsage().heapUsed; };
    (async () => {
      const { session, service } = fresh();
      const count = 500;
      for (let i = 0; i < count; i++) session.buyProduct(ids.coins);
      const empty = heap();
      await listed(service, count);
      let held = await Promise.all([service.queryTransactions({}), service.queryTransactions({})]);
      let texts = held[0].results.map((result) => result.jwsRepresentation);
      const kept = heap() - empty;

      // Finished, dropped by the store, and followed by records signed since.
      await finishAll(service, held[0]);
      session.clearTransactions();
      for (let i = 0; i < count; i++) session.buyProduct(ids.coins);
      let later = await listed(service, count);
      assertOwnTexts(later);
      held.forEach(assertOwnTexts);
      assert.deepEqual(held[1].results.map((result) => result.jwsRepresentation), texts);
      assert.notDeepEqual(later.results.map((result) => result.jwsRepresentation), texts);

      // No answer holds any of them now.
      await finishAll(service, later);
      session.clearTransactions();
      await listed(service, 0);
      held = later = texts = null;
      // Their strings go a few hundred a loop turn.
      for (let turn = 0; turn < 20; turn++) await new Promise(setImmediate);
      const left = heap() - empty;
      assert.ok(kept > count * 4000, \`the answers held \${kept} bytes\`);
      assert.ok(left < kept / 4, \`\${left} of \${kept} bytes left\`);
    })().catch((error) => { console.error(error); process.exit(1); });
    `,
    ['--expose-gc'],
  );
});

test('Workers show the same texts, and ending them with a call pending leaves ours intact', () => {
  runChild(`
    const { Worker } = require('node:worker_threads');
    // Lists the texts, reports them and is terminated with a call pending.
    const body = ${JSON.stringify(`
      const { parentPort, workerData } = require('node:worker_threads');
      ${prelude}
      const { createServiceServer } = require(${corvane});
      (async () => {
        const service = createServiceServer();
        const answer = await listed(service, workerData.count);
        assertOwnTexts(answer);
        parentPort.postMessage(answer.results.map((result) => result.jwsRepresentation));
        service.queryTransactions({});
        setInterval(() => {}, 1000);
      })();
    `)};
    (async () => {
      const { session, service } = fresh();
      const count = 50;
      for (let i = 0; i < count; i++) session.buyProduct(ids.coins);
      const mine = await listed(service, count);
      const texts = mine.results.map((result) => result.jwsRepresentation);
      for (let round = 0; round < 3; round++) {
        const workers = [0, 1].map(() => new Worker(body, { eval: true, workerData: { count } }));
        // Listened to from the start: a message that comes before its listener is lost.
        const reports = workers.map(
          (worker) =>
            new Promise((resolve, reject) => {
              worker.once('message', resolve);
              worker.once('error', reject);
            }),
        );
        for (const theirs of await Promise.all(reports)) assert.deepEqual(theirs, texts);
        await Promise.all(workers.map((worker) => worker.terminate()));
        const again = await service.queryTransactions({});
        assertOwnTexts(again);
        assert.deepEqual(again.results.map((result) => result.jwsRepresentation), texts);
      }
    })().catch((error) => { console.error(error); process.exit(1); });
  `);
});
