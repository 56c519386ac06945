'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { fixture, runNode, testingPath } = require('./addons.js');

const catalogue = path.resolve(__dirname, '../../../examples/Products.storekit');

const { complete } = fixture();
const settle = (promise) =>
  promise.then(
    (value) => ({ resolved: { data: value.data, keys: Reflect.ownKeys(value) } }),
    (reason) => ({ rejected: reason }),
  );

test('the completion decides how the promise settles, from either thread', async () => {
  const cases = [
    [{ response: { data: 'x' } }, { resolved: { data: 'x', keys: ['data'] } }],
    [{ response: {} }, { resolved: { data: undefined, keys: ['data'] } }],
    [{ response: { data: 'x' }, error: 'dropped' }, { resolved: { data: 'x', keys: ['data'] } }],
    [{ error: 'boom' }, { rejected: 'boom' }],
    [{ error: '' }, { rejected: '' }],
    [{ error: 'a\0b' }, { rejected: 'a' }],
    [{}, { rejected: undefined }],
    [
      { response: { failure: 'cannot build the response' } },
      { rejected: 'cannot build the response' },
    ],
  ];
  for (const thread of ['script', 'background']) {
    for (const [outcome, expected] of cases) {
      const actual = await settle(complete('getReceipt', outcome, { thread, delayMs: 1 }));
      assert.deepEqual(actual, expected, `${thread} ${JSON.stringify(outcome)}`);
    }
  }
});

test('a completion called during the call still settles on a later loop turn', async () => {
  let settled = false;
  const promise = complete('getReceipt', { response: { data: 'x' } });
  promise.then(() => (settled = true));
  for (let i = 0; i < 20; i++) await null;
  assert.equal(settled, false);
  assert.equal((await promise).data, 'x');
});

test('only the first completion counts; later ones touch nothing', async () => {
  const cases = [
    { thread: 'script', again: { response: { data: 'late' } } },
    { thread: 'background', again: { response: { data: 'late' } } },
    { thread: 'background', again: { error: 'late' }, againDelayMs: 50 },
  ];
  for (const options of cases) {
    assert.deepEqual(await settle(complete('getReceipt', { error: 'first' }, options)), {
      rejected: 'first',
    });
  }
  await new Promise((resolve) => setTimeout(resolve, 100));
});

test('a completion let go without being called rejects its promise and logs nil', () => {
  // What happens when the work holding the completion fails on a worker thread.
  const result = runNode(`
    (async () => {
      for (const thread of ['script', 'background']) {
        const outcome = await fixture
          .complete('getReceipt', { response: {} }, { thread, delayMs: 20, drop: true })
          .then(() => 'resolved', (reason) => 'rejected: ' + reason);
        console.log(outcome);
      }
    })();
  `);
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout, 'rejected: the operation ended without an answer\n'.repeat(2));
  const lines = result.stderr.split('\n').filter((line) => line.includes('response is:'));
  assert.equal(lines.length, 2, result.stderr);
  assert.ok(
    lines.every((line) => line.endsWith('GetReceiptResponse response is: nil')),
    lines.join('\n'),
  );
});

test('a start that throws leaves no promise and no handle behind', () => {
  const result = runNode(`
    for (const thread of ['script', 'background']) {
      try {
        fixture.complete('getReceipt', { response: {} }, { thread, delayMs: 50, throwOnStart: 'start failed' });
        console.log('no throw');
      } catch (e) { console.log(e.constructor.name + ': ' + e.message); }
    }
  `);
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout, 'Error: start failed\nError: start failed\n');
});

test('each settle is a full script callback: await resumes in its loop turn', () => {
  const result = runNode(`
    const order = [];
    const started = Date.now();
    setTimeout(() => order.push('timer'), 200);
    (async () => {
      await corvane.createServiceServer().getReceipt({});
      order.push('receipt');
      await fixture.complete('purchase', { response: {} }, { thread: 'background', delayMs: 20 });
      order.push('background', Date.now() - started < 150 ? 'early' : 'late');
      // Two calls settle in one loop turn: the first one's next-tick queue has run before the
      // second one's continuation.
      const service = corvane.createServiceServer();
      const first = service.getReceipt({});
      const second = service.getReceipt({});
      let ticked = false;
      first.then(() => process.nextTick(() => (ticked = true)));
      await second;
      order.push(ticked ? 'ticks drained' : 'ticks pending');
    })();
    setTimeout(() => console.log(JSON.stringify(order)), 300);
  `);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), [
    'receipt',
    'background',
    'early',
    'ticks drained',
    'timer',
  ]);
});

test('calls completed together settle one at a time, their answers whole after collections', () => {
  // The script thread is held until every call has completed, so they settle together, more of
  // them than one handle scope takes. Each continuation collects the heap and checks that the
  // call settled before it has had its next-tick queue drained.
  const result = runNode(
    `
    const { TestSession } = require(${JSON.stringify(testingPath)});
    new TestSession(${JSON.stringify(catalogue)});
    const service = corvane.createServiceServer();
    const shape = (value) =>
      value && typeof value === 'object'
        ? Object.fromEntries(Reflect.ownKeys(value).map((key) => [key, shape(value[key])]))
        : typeof value;
    const calls = {
      purchase: () => service.purchase({ productId: 'com.example.app.coins100' }),
      fetchProducts: () => service.fetchProducts({ identifiers: ['com.example.app.pro.monthly'] }),
    };
    (async () => {
      const expected = {};
      for (const [name, call] of Object.entries(calls)) expected[name] = shape(await call());
      let settled = 0;
      let ticked = 0;
      const faults = [];
      const pending = [];
      for (let i = 0; i < 40; i++) {
        for (const [name, call] of Object.entries(calls)) {
          pending.push(
            call().then((answer) => {
              if (ticked !== settled) faults.push('settled before the last ticks ran');
              settled++;
              process.nextTick(() => ticked++);
              gc();
              if (JSON.stringify(shape(answer)) !== JSON.stringify(expected[name])) {
                faults.push(name + ': ' + JSON.stringify(shape(answer)));
              }
            }),
          );
        }
      }
      const until = Date.now() + 300;
      while (Date.now() < until);
      await Promise.all(pending);
      console.log(JSON.stringify({ settled, faults: faults.slice(0, 3) }));
    })();
  `,
    { args: ['--expose-gc'] },
  );
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), { settled: 80, faults: [] });
});

test('a burst of completions settles over several loop turns, in the order they completed', () => {
  // Each continuation holds the script thread for a millisecond, far more in all than one loop
  // turn spends settling, so an immediate queued before the burst runs before its last call.
  const result = runNode(`
    const COUNT = 200;
    const promises = fixture.completeInOrder(COUNT);
    const order = [];
    promises.forEach((promise, i) =>
      promise.then((answer) => {
        order.push(answer.data === String(i) ? i : 'call ' + i + ' answered ' + answer.data);
        const until = performance.now() + 1;
        while (performance.now() < until);
      }),
    );
    // Held until the thread has completed every call, so that they arrive as one burst.
    const until = Date.now() + 200;
    while (Date.now() < until);
    setImmediate(() => order.push('immediate'));
    Promise.all(promises).then(() => console.log(JSON.stringify(order)));
  `);
  assert.equal(result.status, 0, result.stderr);
  const order = JSON.parse(result.stdout);
  assert.deepEqual(
    order.filter((entry) => entry !== 'immediate'),
    Array.from({ length: 200 }, (_, i) => i),
  );
  const immediate = order.indexOf('immediate');
  assert.ok(immediate > 0 && immediate < 100, `the immediate ran after ${immediate} calls`);
});

test('a pending call keeps the loop alive, and a settled one lets it go', () => {
  const result = runNode(
    `
    fixture.complete('getReceipt', { response: { data: 'x' } }, { thread: 'background', delayMs: 300 })
      .then((response) => console.log('settled', response.data));
    corvane.createServiceServer().getReceipt({});
  `,
    { timeout: 10000 },
  );
  assert.equal(result.signal, null, 'the process did not exit on its own');
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout, 'settled x\n');
  assert.ok(result.elapsed >= 300, `exited after ${result.elapsed} ms`);
});

test("continuations keep the caller's AsyncLocalStorage store", async () => {
  const { AsyncLocalStorage } = require('node:async_hooks');
  const storage = new AsyncLocalStorage();
  const seen = await Promise.all(
    ['a', 'b'].map((store) =>
      storage.run(store, async () => {
        await complete('purchase', { response: {} }, { thread: 'background', delayMs: 5 });
        const afterBackground = storage.getStore();
        await complete('getReceipt', { error: 'x' }).catch(() => {});
        return [afterBackground, storage.getStore()];
      }),
    ),
  );
  assert.deepEqual(seen, [
    ['a', 'a'],
    ['b', 'b'],
  ]);
});

test('script code that throws while an answer is built makes the call reject with a bare text', () => {
  // Array elements are written with [[Set]], so an indexed setter on Array.prototype runs inside
  // the build; it throws only for the answer's own elements, not for Node's.
  const result = runNode(`
    const { TestSession } = require(${JSON.stringify(testingPath)});
    new TestSession(${JSON.stringify(catalogue)});
    const service = corvane.createServiceServer();
    process.on('uncaughtException', (e) => console.log(JSON.stringify(['uncaught', String(e)])));
    (async () => {
      await service.purchase({ productId: 'com.example.app.filters' });
      Object.defineProperty(Array.prototype, 0, {
        configurable: true,
        set(value) {
          if (value && typeof value === 'object' && ('id' in value || 'transaction' in value)) {
            throw new Error('setter');
          }
          Object.defineProperty(this, 0, { value, writable: true, enumerable: true, configurable: true });
        },
      });
      const outcomes = [];
      for (const call of [
        () => service.fetchProducts({ identifiers: ['com.example.app.filters'] }),
        () => service.queryTransactions({}),
        () => service.getEntitlementTransactions({}),
      ]) {
        outcomes.push(await call().then(() => 'resolved', (reason) => [typeof reason, reason]));
      }
      console.log(JSON.stringify(outcomes));
    })();
  `);
  assert.equal(result.status, 0, result.stderr);
  const text = 'the response could not be built: script code threw while it was built';
  assert.deepEqual(JSON.parse(result.stdout), [
    ['string', text],
    ['string', text],
    ['string', text],
  ]);
});
