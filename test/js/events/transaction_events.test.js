'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { TestSession, catalogue, ids, corvane, eventually } = require('../testing/support');
const { lib, runScript } = require('./support');

const { listenForTransactions } = require(lib('events.js'));
const { toPlain } = require(lib('plain.js'));

const session = new TestSession(catalogue);
test.beforeEach(() => session.resetToDefaultState());

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const idsOf = (results) => results.map((result) => String(result.transaction.id));

test('approvals, renewals, outside purchases and deliveries each reach the listener once, in order', async () => {
  const service = corvane().createServiceServer();
  const heard = [];
  const subscription = listenForTransactions(service, (result) => heard.push(result));

  session.askToBuyEnabled = true;
  assert.equal((await service.purchase({ productId: ids.filters })).type, 'PENDING');
  const [asked] = session.allTransactions();
  session.approveAskToBuyTransaction(asked.id);
  await eventually(() => heard.length === 1);
  session.askToBuyEnabled = false;

  session.clock = 'manual';
  const bought = (await service.purchase({ productId: ids.monthly })).result.transaction;
  session.advanceTime('P8D'); // the free week renews
  session.advanceTime('P1M'); // and so does the month after it
  await eventually(() => heard.length === 3);
  session.expireSubscription(ids.monthly);
  session.advanceTime('P2M'); // no more renewals

  const outside = session.buyProduct(ids.coins);
  const delivered = session.deliverTransaction(
    { productId: ids.backupPass },
    { stream: 'updates' },
  );
  await eventually(() => idsOf(heard).includes(delivered.id));
  await sleep(100);
  subscription.unsubscribe();

  const renewals = session
    .allTransactions()
    .filter((t) => t.productId === ids.monthly && t.transactionReason === 'RENEWAL')
    .map((t) => t.id);
  assert.equal(renewals.length, 2);
  assert.deepEqual(idsOf(heard), [asked.id, ...renewals, outside.id, delivered.id]);

  // The same results, in the same shape and order, as the service lists them; the purchase made
  // through the service is not an event: its promise carried it.
  const { results } = await service.queryTransactions({});
  assert.deepEqual(
    idsOf(results).filter((id) => id !== String(bought.id)),
    idsOf(heard),
  );
  const listed = new Map(results.map((result) => [String(result.transaction.id), result]));
  for (const result of heard)
    assert.deepEqual(toPlain(result), toPlain(listed.get(String(result.transaction.id))));
});

test('the service holds a result before its listener hears of it, so the listener can finish it', async () => {
  const service = corvane().createServiceServer();
  const finished = [];
  const subscription = listenForTransactions(service, async (result) => {
    finished.push((await service.finishTransaction({ identifier: result.transaction.id })).type);
  });
  session.buyProduct(ids.filters);
  session.deliverTransaction({ productId: ids.coins }, { stream: 'updates' });
  await eventually(() => finished.length === 2);
  subscription.unsubscribe();
  assert.deepEqual(finished, ['SUCCESS', 'SUCCESS']);
  assert.deepEqual((await service.queryTransactions({})).results, []);
});

test('unsubscribing stops the listener, even for results that already arrived', async () => {
  const service = corvane().createServiceServer();
  const witness = [];
  const inside = [];
  const outside = [];
  const watching = listenForTransactions(service, (result) => witness.push(result));
  const stopsItself = listenForTransactions(service, (result) => {
    inside.push(result);
    stopsItself.unsubscribe();
  });
  const stopped = listenForTransactions(service, (result) => outside.push(result));

  session.buyProduct(ids.filters);
  session.buyProduct(ids.coins);
  await eventually(() => witness.length === 2);
  stopped.unsubscribe();
  stopped.unsubscribe();
  session.buyProduct(ids.coins);
  await eventually(() => witness.length === 3);
  await sleep(50);
  watching.unsubscribe();

  assert.equal(inside.length, 1);
  assert.equal(outside.length, 2);
});

test('every subscriber of every service hears each result', async () => {
  const [one, two] = [corvane().createServiceServer(), corvane().createServiceServer()];
  const heard = { one: [], two: [], twoAgain: [] };
  const subscriptions = [
    listenForTransactions(one, (r) => heard.one.push(r)),
    listenForTransactions(two, (r) => heard.two.push(r)),
    listenForTransactions(two, (r) => heard.twoAgain.push(r)),
  ];
  const outside = session.buyProduct(ids.filters);
  await eventually(() => Object.values(heard).every((list) => list.length === 1));
  for (const subscription of subscriptions) subscription.unsubscribe();
  for (const list of Object.values(heard)) assert.deepEqual(idsOf(list), [outside.id]);
});

test('listenForTransactions refuses what is not a service or not a listener', () => {
  const service = corvane().createServiceServer();
  const notAService = {
    name: 'TypeError',
    message: 'Expected a CorvaneService as the first argument',
  };
  const notAListener = { name: 'TypeError', message: 'Expected a function as the listener' };
  const cases = [
    [undefined, () => {}, notAService],
    [null, () => {}, notAService],
    [{}, () => {}, notAService],
    [Object.create(Object.getPrototypeOf(service)), () => {}, notAService],
    [Object.getPrototypeOf(service), () => {}, notAService],
    [service, undefined, notAListener],
    [service, {}, notAListener],
  ];
  for (const [target, listener, expected] of cases) {
    assert.throws(() => listenForTransactions(target, listener), expected);
  }
});

// Each script must end on its own, with this output, well before the runner's timeout.
const lifetimes = [
  {
    name: 'a subscription alone lets the process exit',
    script: `
      listenForTransactions(createServiceServer(), () => {});
      console.log('subscribed');`,
    stdout: 'subscribed\n',
  },
  {
    name: 'keepAlive holds the process until the listener unsubscribes',
    script: `
      const session = new TestSession(catalogue);
      const subscription = listenForTransactions(createServiceServer(), (result) => {
        console.log(result.transaction.productId);
        subscription.unsubscribe();
      }, { keepAlive: true });
      setTimeout(() => session.buyProduct('com.example.app.filters'), 100);`,
    stdout: 'com.example.app.filters\n',
  },
  {
    name: 'ref() and unref() turn the hold on and off',
    script: `
      const session = new TestSession(catalogue);
      const subscription = listenForTransactions(createServiceServer(), (result) => {
        console.log(result.transaction.productId);
        subscription.unref();
      }).ref();
      setTimeout(() => session.buyProduct('com.example.app.coins100'), 100);`,
    stdout: 'com.example.app.coins100\n',
  },
  {
    name: 'a subscription holds its service until it unsubscribes, then lets it go',
    args: ['--expose-gc'],
    script: `
      const session = new TestSession(catalogue);
      let service = createServiceServer();
      const held = new WeakRef(service);
      const subscription = listenForTransactions(service, (result) => {
        console.log(result.transaction.productId);
        subscription.unsubscribe();
        setTimeout(() => { gc(); console.log(held.deref() ? 'still held' : 'released'); }, 10);
      }, { keepAlive: true });
      service = null;
      setTimeout(() => { gc(); session.buyProduct('com.example.app.filters'); }, 10);`,
    stdout: 'com.example.app.filters\nreleased\n',
  },
  {
    name: 'a throwing listener is the uncaught exception, and later results still come',
    script: `
      const session = new TestSession(catalogue);
      process.on('uncaughtException', (error) => console.log('uncaught', error.message));
      let calls = 0;
      const subscription = listenForTransactions(createServiceServer(), () => {
        if (++calls === 1) throw new Error('listener failed');
        console.log('second');
        subscription.unsubscribe();
      }, { keepAlive: true });
      session.buyProduct('com.example.app.filters');
      session.buyProduct('com.example.app.coins100');`,
    stdout: 'uncaught listener failed\nsecond\n',
  },
  {
    name: 'without a handler a throwing listener ends the process with its error',
    script: `
      const session = new TestSession(catalogue);
      listenForTransactions(createServiceServer(), () => { throw new Error('listener failed'); },
        { keepAlive: true });
      session.buyProduct('com.example.app.filters');`,
    stdout: '',
    status: 1,
    stderr: /Error: listener failed/,
  },
  {
    name: 'Workers that subscribe end cleanly, terminated or on their own',
    script: `
      const { Worker } = require('node:worker_threads');
      const session = new TestSession(catalogue);
      const body = (keepAlive) => \`
        const { parentPort } = require('node:worker_threads');
        const { createServiceServer } = require(\${JSON.stringify(${JSON.stringify(lib('corvane.js'))})});
        const { listenForTransactions } = require(\${JSON.stringify(${JSON.stringify(lib('events.js'))})});
        const { toPlain } = require(\${JSON.stringify(${JSON.stringify(lib('plain.js'))})});
        const subscription = listenForTransactions(createServiceServer(), (result) => {
          parentPort.postMessage(toPlain(result));
          if (!\${keepAlive}) subscription.unsubscribe();
        }, { keepAlive: true });
        parentPort.postMessage('ready');\`;
      const start = (keepAlive) => new Promise((resolve) => {
        const worker = new Worker(body(keepAlive), { eval: true });
        worker.on('message', (message) => {
          if (message === 'ready') return resolve(worker);
          console.log(keepAlive ? 'held' : 'own', message.transaction.productId);
          if (keepAlive) worker.terminate();
        });
      });
      (async () => {
        const workers = [await start(true), await start(false)];
        const exits = workers.map((worker) => new Promise((resolve) => worker.on('exit', resolve)));
        session.buyProduct('com.example.app.filters');
        console.log('exits', (await Promise.all(exits)).join(' '));
        session.buyProduct('com.example.app.coins100');  // no Worker left to hear it
        await new Promise((resolve) => setTimeout(resolve, 100));
      })();`,
    stdout:
      /^(held com.example.app.filters\nown com.example.app.filters\n|own com.example.app.filters\nheld com.example.app.filters\n)exits 1 0\n$/,
  },
];

for (const { name, script, args, stdout, status = 0, stderr } of lifetimes) {
  test(name, () => {
    const run = runScript(script, { args });
    assert.equal(run.error, undefined, `did not end: ${run.stderr}`);
    assert.equal(run.status, status, run.stderr);
    if (stdout instanceof RegExp) assert.match(run.stdout, stdout);
    else assert.equal(run.stdout, stdout);
    if (stderr) assert.match(run.stderr, stderr);
  });
}
