'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { TestSession, catalogue, ids, corvane, eventually } = require('./support');

const { listenForTransactions } = require('../../../lib/events.js');

const day = 24 * 3600 * 1000;
const session = new TestSession(catalogue);
test.beforeEach(() => session.resetToDefaultState());

// One calendar month later in UTC, the day kept or the month's last day taken.
function nextMonth(ms) {
  const date = new Date(ms);
  const year = date.getUTCFullYear();
  const month = date.getUTCMonth() + 1;
  const last = new Date(Date.UTC(year, month + 1, 0)).getUTCDate();
  const later = new Date(ms);
  later.setUTCDate(1);
  later.setUTCMonth(month % 12);
  if (month === 12) later.setUTCFullYear(year + 1);
  later.setUTCDate(Math.min(date.getUTCDate(), last));
  return later.getTime();
}

test('clock and advanceTime refuse what they do not take, and keep the clock', () => {
  assert.equal(session.clock, 'system');
  assert.throws(() => session.advanceTime('P1D'), /manual clock/);
  for (const value of ['real', '', 'Manual']) {
    assert.throws(() => {
      session.clock = value;
    }, RangeError);
  }
  assert.throws(() => {
    session.clock = 1;
  }, TypeError);
  session.clock = 'manual';
  const cases = [
    [{}, TypeError],
    [null, TypeError],
    [-1, RangeError],
    [1.5, RangeError],
    [Number.POSITIVE_INFINITY, RangeError],
    ['1 day', RangeError],
    ['P', RangeError],
    ['PT', RangeError],
    ['P1H', RangeError],
    ['P1D1Y', RangeError],
    ['P20000Y', RangeError],
  ];
  const before = session.buyProduct(ids.coins).purchaseDate;
  for (const [duration, error] of cases)
    assert.throws(() => session.advanceTime(duration), error, String(duration));
  assert.equal(session.buyProduct(ids.coins).purchaseDate, before, 'store time stood still');
  assert.equal(session.clock, 'manual');
});

test('a year of monthly renewals under the manual clock reaches a listener in order', async () => {
  session.clock = 'manual';
  const service = corvane().createServiceServer();
  const heard = [];
  const subscription = listenForTransactions(service, (result) => heard.push(result));
  const bought = (await service.purchase({ productId: ids.monthly })).result.transaction;
  const purchased = Math.round(bought.purchaseDate * 1000);

  session.advanceTime('P1Y');

  // The free week, then eleven months fit in the year, the twelfth month does not.
  await eventually(() => heard.length >= 12);
  await new Promise(setImmediate);
  subscription.unsubscribe();
  const renewals = heard.map((result) => result.transaction);
  assert.equal(renewals.length, 12);
  let start = purchased + 7 * day;
  let previousId = BigInt(bought.id);
  for (const renewal of renewals) {
    assert.equal(renewal.productId, ids.monthly);
    assert.equal(String(renewal.originalId), String(bought.id));
    assert.ok(BigInt(renewal.id) > previousId, 'in id order');
    assert.equal(Math.round(renewal.purchaseDate * 1000), start);
    assert.equal(Math.round(renewal.expirationDate * 1000), nextMonth(start));
    assert.equal(Math.round(renewal.signedDate * 1000), start, 'signed when it fell due');
    previousId = BigInt(renewal.id);
    start = nextMonth(start);
  }
});

test('store time moves only with advanceTime, and the system clock goes on from it', () => {
  session.clock = 'manual';
  const first = session.buyProduct(ids.coins).purchaseDate;
  assert.equal(session.buyProduct(ids.coins).purchaseDate, first);
  session.advanceTime(1500);
  assert.equal(session.buyProduct(ids.coins).purchaseDate, first + 1500);
  session.advanceTime('P2DT3H');
  const moved = first + 1500 + 2 * day + 3 * 3600 * 1000;
  assert.equal(session.buyProduct(ids.coins).purchaseDate, moved);

  session.clock = 'system';
  const running = session.buyProduct(ids.coins).purchaseDate;
  assert.ok(running >= moved, 'never back');
  assert.ok(running < moved + day, 'from where it stood, not a jump');
  session.clock = 'manual';
  assert.ok(session.buyProduct(ids.coins).purchaseDate >= running);

  // A reset and a new session return to the system clock, again from where store time stands.
  session.advanceTime('P30D');
  session.resetToDefaultState();
  assert.equal(session.clock, 'system');
  assert.ok(session.buyProduct(ids.coins).purchaseDate >= running + 30 * day);
  session.clock = 'manual';
  const fresh = new TestSession(catalogue);
  assert.equal(fresh.clock, 'system');
  assert.ok(fresh.buyProduct(ids.coins).purchaseDate >= running + 30 * day);
});

test('billing retry and its grace period play out in date order under the manual clock', () => {
  session.clock = 'manual';
  session.shouldEnterBillingRetryOnRenewal = true;
  session.billingGracePeriodIsEnabled = true;
  const bought = session.buyProduct(ids.monthly);
  session.advanceTime('P7D');
  const inRetry = session.renewalInfo(bought.id);
  assert.equal(inRetry.isInBillingRetry, true);
  assert.ok(inRetry.gracePeriodExpirationDate > bought.expirationDate);
  session.advanceTime('P1Y');
  const ended = session.renewalInfo(bought.id);
  assert.equal(ended.isInBillingRetry, false);
  assert.equal(ended.willAutoRenew, false);
  assert.equal(
    session.allTransactions().filter((t) => t.transactionReason === 'RENEWAL').length,
    0,
    'no renewal while the billing issue remains',
  );
});
