'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const v8 = require('node:v8');
const { MessageChannel } = require('node:worker_threads');
const { TestSession, catalogue, ids, corvane } = require('../testing/support');
const { lib } = require('../events/support');

const { toPlain } = require(lib('plain.js'));

const session = new TestSession(catalogue);

// Every own property of `answer`, read by name, nested objects and arrays included.
function readByName(answer) {
  if (answer === null || typeof answer !== 'object') return answer;
  if (Array.isArray(answer)) return answer.map(readByName);
  return Object.fromEntries(
    Object.getOwnPropertyNames(answer).map((name) => [name, readByName(answer[name])]),
  );
}

async function answers() {
  session.resetToDefaultState();
  const service = corvane().createServiceServer();
  const fetched = await service.fetchProducts({ identifiers: [ids.monthly, ids.coins] });
  const bought = await service.purchase({ productId: ids.monthly });
  const listed = await service.queryTransactions({});
  const failed = await service.finishTransaction({ identifier: 1 });
  return { fetched, bought, listed, failed };
}

test('a plain copy keeps every property of an answer, nested ones and undefined ones included', async () => {
  for (const [name, answer] of Object.entries(await answers())) {
    assert.deepEqual(structuredClone(answer), {}, `${name}: an answer itself does not clone`);
    const plain = toPlain(answer);
    assert.deepEqual(plain, readByName(answer), name);
    assert.deepEqual(Object.keys(plain), Object.getOwnPropertyNames(answer), name);
  }
  const { bought } = await answers();
  const plain = toPlain(bought);
  assert.ok('appAccountToken' in plain.result.transaction, 'an absent field stays, as undefined');
  assert.equal(plain.result.transaction.appAccountToken, undefined);
  plain.type = 'changed';
  assert.equal(plain.type, 'changed', 'the copy is an ordinary object');
});

test('a plain copy survives structured clone, v8.serialize, JSON and a MessageChannel', async () => {
  const { fetched, bought, listed } = await answers();
  for (const answer of [fetched, bought, listed]) {
    const plain = toPlain(answer);
    assert.deepEqual(structuredClone(plain), plain);
    assert.deepEqual(v8.deserialize(v8.serialize(plain)), plain);
    assert.deepEqual(
      JSON.parse(JSON.stringify(plain)),
      JSON.parse(JSON.stringify(readByName(answer))),
    );
    const { port1, port2 } = new MessageChannel();
    const received = new Promise((resolve) => port2.once('message', resolve));
    port1.postMessage(plain);
    assert.deepEqual(await received, plain);
    port1.close();
  }
});

test('values that are not objects pass through, arrays stay arrays', () => {
  const cases = [
    [undefined, undefined],
    [null, null],
    ['text', 'text'],
    [4.5, 4.5],
    [false, false],
    [
      [1, [2, { a: 3 }]],
      [1, [2, { a: 3 }]],
    ],
  ];
  for (const [value, expected] of cases) assert.deepEqual(toPlain(value), expected);
});
