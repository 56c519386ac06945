'use strict';
// Offer codes redeemed as StoreKit Testing redeems them, buyProduct with the codeOffer option,
// and the simulated failures of every SKTestSession.StoreKitAPI case.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { TestSession, catalogue, ids, corvane, eventually, root } = require('./support');
const { listenForTransactions } = require(path.join(root, 'lib/events.js'));

const spring = 'Spring Half Price';
const loyal = 'Loyal Free Month';

function withCodeOffers() {
  const configuration = JSON.parse(fs.readFileSync(catalogue, 'utf8'));
  const monthly = configuration.subscriptionGroups[0].subscriptions[0];
  assert.equal(monthly.productID, ids.monthly);
  monthly.codeOffers = [
    {
      referenceName: spring,
      paymentMode: 'payAsYouGo',
      displayPrice: '1.49',
      numberOfPeriods: 2,
      subscriptionPeriod: 'P1M',
      eligibility: ['new', 'expired'],
    },
    {
      referenceName: loyal,
      paymentMode: 'free',
      subscriptionPeriod: 'P1M',
      eligibility: ['existing'],
    },
  ];
  return configuration;
}

const session = new TestSession(withCodeOffers());

test('a redeemed offer code reaches the app on updates with offer type code', async () => {
  session.resetToDefaultState();
  const service = corvane().createServiceServer();
  const heard = [];
  const subscription = listenForTransactions(service, (r) => heard.push(r.transaction));

  const redeemed = session.buyProduct(ids.monthly, { codeOffer: spring });
  assert.equal(redeemed.offerType, 3);
  assert.equal(redeemed.offerId, spring);
  const payload = JSON.parse(redeemed.jsonRepresentation);
  assert.equal(payload.offerType, 3);
  assert.equal(payload.offerIdentifier, spring);
  assert.equal(payload.offerDiscountType, 'PAY_AS_YOU_GO');
  assert.equal(payload.price, 1490);

  await eventually(() => heard.length === 1);
  assert.equal(String(heard[0].id), redeemed.id);
  assert.equal(heard[0].offerType, 3);
  assert.equal(heard[0].offerId, spring);
  subscription.unsubscribe();

  // Two periods at the code's price, then the regular one.
  session.forceRenewalOfSubscription(ids.monthly);
  session.forceRenewalOfSubscription(ids.monthly);
  const prices = session
    .allTransactions()
    .map((t) => [t.offerType, JSON.parse(t.jsonRepresentation).price]);
  assert.deepEqual(prices, [
    [3, 1490],
    [3, 1490],
    [null, 2990],
  ]);
});

test('codes are redeemed by eligible customers once, and refused by name otherwise', () => {
  session.resetToDefaultState();
  assert.throws(() => session.buyProduct(ids.monthly, { codeOffer: loyal }), {
    constructor: Error,
    message: /not eligible for the offer code "Loyal Free Month"/,
  });
  session.buyProduct(ids.monthly, { codeOffer: spring });
  session.expireSubscription(ids.monthly);
  assert.throws(() => session.buyProduct(ids.monthly, { codeOffer: spring }), /not eligible/);
  assert.throws(() => session.buyProduct(ids.monthly, { codeOffer: 'Winter' }), {
    constructor: Error,
    message: /"Winter"/,
  });
  assert.throws(() => session.buyProduct(ids.yearly, { codeOffer: spring }), /has no offer code/);
  assert.throws(() => session.buyProduct(ids.monthly, { codeOffer: 7 }), TypeError);
  assert.equal(session.allTransactions().length, 1);
});

test('every StoreKitAPI case takes a simulated error; offer-code redemption fails with its own', () => {
  session.resetToDefaultState();
  const apis = [
    'appStoreSync',
    'appTransaction',
    'loadProducts',
    'manageSubscriptions',
    'offerCodeRedeem',
    'purchase',
    'refundRequest',
    'subscriptionStatus',
  ];
  for (const api of apis) {
    session.setSimulatedError({ domain: 'storeKit', code: 'networkError' }, api);
    assert.deepEqual(session.simulatedError(api), {
      domain: 'storeKit',
      code: 2,
      localizedDescription:
        'The operation couldn’t be completed. (StoreKit.StoreKitError error 2.)',
    });
  }
  assert.throws(() => session.buyProduct(ids.monthly, { codeOffer: spring }), /error 2/);
  session.buyProduct(ids.coins); // a purchase outside the app redeems no code
  for (const api of apis) session.setSimulatedError(null, api);
  assert.equal(session.buyProduct(ids.monthly, { codeOffer: spring }).offerType, 3);
  assert.throws(() => session.setSimulatedError(null, 'OfferCodeRedeem'), RangeError);
});
