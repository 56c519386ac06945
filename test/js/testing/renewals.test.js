'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { TestSession, catalogue, ids, corvane, eventually } = require('./support');

const day = 24 * 3600 * 1000;
const session = new TestSession(catalogue);
test.beforeEach(() => session.resetToDefaultState());

const renewalsOf = (productId) =>
  session
    .allTransactions()
    .filter((t) => t.productId === productId && t.transactionReason === 'RENEWAL');

// Store time comes up to `due` 5 ms from now: the manual clock moves it to just before, then the
// system clock runs on from there, so what falls due happens on the store's timer thread without
// the test waiting out a period.
function bringDueSoon(due) {
  session.clock = 'manual';
  const now = session.buyProduct(ids.coins).purchaseDate; // store time, as a purchase is dated
  session.advanceTime(Math.max(0, due - 5 - now));
  session.clock = 'system';
}

test('with an accelerated time rate a subscription renews on time and reaches the app', async () => {
  session.timeRate = 86400; // the largest factor, a day a second: a month in 30 s
  const service = corvane().createServiceServer();
  const first = (await service.purchase({ productId: ids.monthly })).result.transaction;
  bringDueSoon(Math.round(first.expirationDate * 1000)); // the end of the free week
  const [one] = await eventually(
    () => renewalsOf(ids.monthly).length >= 1 && renewalsOf(ids.monthly),
  );
  bringDueSoon(one.expirationDate);
  const [, two] = await eventually(
    () => renewalsOf(ids.monthly).length >= 2 && renewalsOf(ids.monthly),
  );
  assert.equal(one.originalId, String(first.id));
  assert.equal(one.purchaseDate, Math.round(first.expirationDate * 1000));
  assert.equal(one.offerType, null, 'the free week is over');
  assert.equal(two.purchaseDate, one.expirationDate);
  assert.equal(two.expirationDate - two.purchaseDate, 30000);

  // Renewals are delivered on updates, so the app's cache lists them.
  const cached = await eventually(async () => {
    const listed = (await service.queryTransactions({})).results.map((r) =>
      String(r.transaction.id),
    );
    return listed.includes(one.id) && listed;
  });
  assert.ok(cached.includes(String(first.id)));

  session.expireSubscription(ids.monthly);
  const count = session.allTransactions().length;
  session.clock = 'manual';
  session.advanceTime(90000); // three months at this rate
  assert.equal(session.allTransactions().length, count, 'no renewal after expiry');
  assert.equal((await service.getEntitlementTransactions({})).result.length, 0);
  assert.equal(
    (await service.getIntroOfferEligibility({ type: 'GROUP', identifier: ids.group })).eligible,
    false,
  );
});

test('forceRenewalOfSubscription renews now, at real time', async () => {
  const bought = session.buyProduct(ids.yearly);
  assert.equal(bought.offerType, 1, 'the introductory price');
  session.forceRenewalOfSubscription(ids.yearly);
  const [renewal] = renewalsOf(ids.yearly);
  assert.equal(renewal.originalId, bought.id);
  assert.equal(renewal.offerType, 1, 'the second of three introductory months');
  assert.ok(renewal.expirationDate - renewal.purchaseDate >= 28 * day);
  assert.throws(() => session.forceRenewalOfSubscription(ids.filters), /No renewing subscription/);
});

test('a named rate sets period lengths as StoreKit Testing does', () => {
  session.timeRate = 'monthlyRenewalEveryThirtySeconds';
  const t = session.buyProduct(ids.yearly); // three introductory months first
  assert.equal(t.expirationDate - t.purchaseDate, 30000);
  session.timeRate = 'oneRenewalEveryMinute';
  session.forceRenewalOfSubscription(ids.yearly);
  const [renewal] = renewalsOf(ids.yearly);
  assert.equal(renewal.expirationDate - renewal.purchaseDate, 60000);
  session.expireSubscription(ids.yearly);
});
