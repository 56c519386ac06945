'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { TestSession, catalogue, ids, corvane, eventually } = require('./support');

const { listenForTransactions } = require('../../../lib/events.js');

const minute = 60 * 1000;
const session = new TestSession(catalogue);
test.beforeEach(() => {
  session.resetToDefaultState();
  session.clock = 'manual';
  // Every period, the free week included, lasts a minute.
  session.timeRate = 'oneRenewalEveryMinute';
});

// Store time, read from a purchase made now.
function storeNow() {
  const t = session.buyProduct(ids.coins);
  session.deleteTransaction(t.id);
  return t.purchaseDate;
}

test('a back-dated subscription renews at each period end until now, each renewal on updates', async () => {
  const now = storeNow();
  const date = now - 5.5 * minute;
  const service = corvane().createServiceServer();
  const heard = [];
  const subscription = listenForTransactions(service, (result) => heard.push(result));

  const bought = session.buyProduct(ids.monthly, { purchaseDate: new Date(date) });

  assert.equal(bought.purchaseDate, date);
  assert.equal(bought.originalPurchaseDate, date);
  assert.equal(bought.signedDate, now, 'signed when made');
  const history = session.allTransactions();
  assert.deepEqual(
    history.map((t) => [t.transactionReason, t.purchaseDate - date, t.expirationDate - date]),
    [0, 1, 2, 3, 4, 5].map((k) => [k ? 'RENEWAL' : 'PURCHASE', k * minute, (k + 1) * minute]),
  );
  for (const t of history) {
    assert.equal(t.originalId, bought.id);
    assert.equal(t.signedDate, now);
  }
  assert.equal(session.renewalInfo(ids.monthly).state, 1, 'subscribed, renewing');

  await eventually(() => heard.length >= history.length);
  await new Promise(setImmediate);
  subscription.unsubscribe();
  assert.deepEqual(
    heard.map((result) => String(result.transaction.id)),
    history.map((t) => t.id),
    'the purchase, then each renewal in order',
  );
});

test('cancelImmediately leaves a back-dated subscription with its first period alone', () => {
  const status = () => {
    const info = session.renewalInfo(ids.monthly);
    return [info.state, info.willAutoRenew, info.expirationReason];
  };
  const cases = [
    // Its period over: expired, cancelled by the customer (autoRenewDisabled).
    { ago: 3 * minute, now: [2, false, 1] },
    // Its period still running: it runs out without renewing.
    { ago: 0.5 * minute, now: [1, false, null] },
  ];
  for (const { ago, now: expected } of cases) {
    session.clearTransactions();
    const now = storeNow();
    const options = { purchaseDate: now - ago, cancelImmediately: true };
    const bought = session.buyProduct(ids.monthly, options);
    assert.equal(bought.expirationDate, now - ago + minute);
    assert.equal(session.allTransactions().length, 1, 'no renewal');
    assert.deepEqual(status(), expected);
    session.advanceTime('PT5M');
    assert.equal(session.allTransactions().length, 1, 'none later either');
    assert.deepEqual(status(), [2, false, 1]);
  }
  // renewUntilNow: false says the same.
  session.clearTransactions();
  session.buyProduct(ids.monthly, { purchaseDate: storeNow() - 3 * minute, renewUntilNow: false });
  assert.equal(session.allTransactions().length, 1);
});

test('other products are made at the purchase date, signed now', () => {
  const now = storeNow();
  for (const id of [ids.coins, ids.filters, ids.backupPass]) {
    const bought = session.buyProduct(id, { purchaseDate: now - 10 * minute });
    assert.deepEqual([bought.purchaseDate, bought.signedDate], [now - 10 * minute, now], id);
    assert.equal(JSON.parse(bought.jsonRepresentation).purchaseDate, now - 10 * minute);
  }
  const atNow = session.buyProduct(ids.coins, { purchaseDate: now });
  assert.equal(atNow.purchaseDate, now, 'the present is no future date');
});

test('a date in the future or invalid is a RangeError, conflicting options a TypeError', () => {
  const now = storeNow();
  const cases = [
    [{ purchaseDate: now + 1 }, RangeError, /later than store time/],
    [{ purchaseDate: new Date(Number.NaN) }, RangeError, /invalid Date/],
    [{ purchaseDate: -1 }, RangeError, /purchaseDate/],
    [{ purchaseDate: 1.5 }, RangeError, /purchaseDate/],
    [{ purchaseDate: '2026-01-01' }, TypeError, /purchaseDate/],
    [{ purchaseDate: now, renewUntilNow: true, cancelImmediately: true }, TypeError, /conflict/],
    [{ purchaseDate: now, renewUntilNow: false, cancelImmediately: false }, TypeError, /conflict/],
    [{ renewUntilNow: true }, TypeError, /purchaseDate/],
    [{ cancelImmediately: true }, TypeError, /purchaseDate/],
    [{ purchaseDate: now, cancelImmediately: 'yes' }, TypeError, /boolean/],
  ];
  for (const [options, kind, message] of cases)
    assert.throws(() => session.buyProduct(ids.monthly, options), { constructor: kind, message });
  assert.equal(session.allTransactions().length, 0, 'a refused purchase buys nothing');
});

test('a back-dated subscription may not overlap what its group holds after that date', () => {
  const now = storeNow();
  session.buyProduct(ids.monthly, { purchaseDate: now - 2 * minute });
  const count = session.allTransactions().length;
  for (const id of [ids.monthly, ids.yearly])
    assert.throws(() => session.buyProduct(id, { purchaseDate: now - 3 * minute }), {
      constructor: Error,
      message: /subscription group holds a subscription after it/,
    });
  assert.equal(session.allTransactions().length, count);
  // Once the group's subscription has ended, a purchase dated after its end is a resubscription.
  session.expireSubscription(ids.monthly);
  session.advanceTime('PT1M');
  const again = session.buyProduct(ids.yearly, { purchaseDate: storeNow() - 0.5 * minute });
  assert.equal(again.originalId, session.allTransactions()[0].id, 'the group keeps its original');
});
