'use strict';
// Purchases made through corvane against the store that TestSession drives.
const test = require('node:test');
const assert = require('node:assert/strict');
const { TestSession, catalogue, ids, corvane, eventually } = require('./support');

const session = new TestSession(catalogue);
let service;

// Each test starts from the catalogue's default state, seen by a new service with an empty cache.
test.beforeEach(() => {
  session.resetToDefaultState();
  service = corvane().createServiceServer();
});

async function purchase(request) {
  return service.purchase(request);
}

async function queried() {
  return (await service.queryTransactions({})).results.map((r) => r.transaction);
}

async function entitled() {
  return (await service.getEntitlementTransactions({})).result.map((r) => r.transaction.productId);
}

test('each product type is bought with the options of the request', async () => {
  const token = '0F3C1A2B-9D8E-4F70-8A6B-5C4D3E2F1A0B';
  const coins = await purchase({ productId: ids.coins, quantity: 4, appAccountToken: token });
  assert.equal(coins.type, 'SUCCESS');
  assert.equal(coins.result.type, 'VERIFIED');
  assert.equal(coins.result.transaction.purchasedQuantity, 4);
  assert.equal(coins.result.transaction.appAccountToken, token);
  assert.equal(coins.result.transaction.productType, 1);

  const filters = await purchase({ productId: ids.filters });
  assert.equal(filters.result.transaction.productType, 2);
  const pass = await purchase({ productId: ids.backupPass });
  assert.equal(pass.result.transaction.productType, 3);
  assert.equal(pass.result.transaction.expirationDate, undefined);
  const monthly = await purchase({ productId: ids.monthly });
  const t = monthly.result.transaction;
  assert.equal(t.productType, 4);
  assert.equal(t.offerType, 1, 'the introductory free week');
  assert.equal(t.subscriptionGroupId, ids.group);
  assert.equal(t.expirationDate - t.purchaseDate, 7 * 24 * 3600);

  const payload = JSON.parse(Buffer.from(t.jsonRepresentation, 'base64').toString());
  assert.equal(payload.type, 'Auto-Renewable Subscription');
  assert.equal(payload.offerDiscountType, 'FREE_TRIAL');

  const history = session.allTransactions();
  assert.deepEqual(
    history.map((h) => h.productId),
    [ids.coins, ids.filters, ids.backupPass, ids.monthly],
  );
  assert.deepEqual(await entitled(), [ids.filters, ids.backupPass, ids.monthly]);
  const eligibility = await service.getIntroOfferEligibility({
    type: 'GROUP',
    identifier: ids.group,
  });
  assert.equal(eligibility.eligible, false);
});

test('purchase errors come from the store: quantities and promotional offers', async () => {
  const offer = (id, signature = 'AAEC') => ({
    id,
    keyId: 'KEY1',
    nonce: '3A0C7E2F-1B4D-4E6F-8A9B-0C1D2E3F4A5B',
    signature,
    timestamp: Date.now(),
  });
  const cases = [
    [{ productId: ids.coins, quantity: 11 }, /SKError: The quantity 11/],
    [{ productId: ids.filters, quantity: 2 }, /SKError: The quantity 2/],
    [
      { productId: ids.monthly, promotionalOffer: offer('com.example.app.nope') },
      /has no offer "com\.example\.app\.nope"/,
    ],
    [
      { productId: ids.monthly, promotionalOffer: offer('com.example.app.pro.monthly.winback') },
      /not eligible/,
    ],
  ];
  for (const [request, description] of cases) {
    const answer = await purchase(request);
    assert.equal(answer.type, 'ERROR', JSON.stringify(request));
    assert.match(answer.error.localizedDescription, description);
  }
  const promoted = await purchase({
    productId: ids.monthly,
    promotionalOffer: offer('com.example.app.pro.monthly.comeback'),
  });
  assert.equal(promoted.result.transaction.offerType, 2);
  assert.equal(promoted.result.transaction.offerId, 'com.example.app.pro.monthly.comeback');
});

test('Ask to Buy: pending, then approval delivers on updates and decline drops the request', async () => {
  session.askToBuyEnabled = true;
  assert.equal((await purchase({ productId: ids.filters })).type, 'PENDING');
  assert.equal((await purchase({ productId: ids.coins })).type, 'PENDING');
  const [forFilters, forCoins] = session.allTransactions();
  assert.equal(forFilters.pendingAskToBuyConfirmation, true);
  assert.deepEqual(await entitled(), []);

  session.approveAskToBuyTransaction(forFilters.id);
  const delivered = await eventually(async () =>
    (await queried()).find((t) => String(t.id) === forFilters.id),
  );
  assert.equal(delivered.productId, ids.filters);
  assert.deepEqual(await entitled(), [ids.filters]);

  session.declineAskToBuyTransaction(forCoins.id);
  assert.deepEqual(
    session.allTransactions().map((t) => t.id),
    [forFilters.id],
  );
  assert.throws(
    () => session.approveAskToBuyTransaction(forFilters.id),
    /not waiting for Ask to Buy/,
  );

  session.askToBuyEnabled = false;
  assert.equal((await purchase({ productId: ids.coins, simulateAskToBuy: true })).type, 'PENDING');
});

test('the purchase sheet can be cancelled, and purchases interrupted then resolved', async () => {
  session.purchaseDialogAnswer = 'cancel';
  assert.equal((await purchase({ productId: ids.coins })).type, 'USER_CANCELLED');
  assert.equal(session.allTransactions().length, 0);

  session.purchaseDialogAnswer = 'confirm';
  session.interruptedPurchasesEnabled = true;
  assert.equal((await purchase({ productId: ids.coins })).type, 'PENDING');
  const [interrupted] = session.allTransactions();
  assert.equal(interrupted.hasPurchaseIssue, true);
  session.resolveIssueForTransaction(interrupted.id);
  await eventually(async () => (await queried()).some((t) => String(t.id) === interrupted.id));
});

test('simulated failures reach the app as store errors and unverified results', async () => {
  session.setSimulatedError(
    { domain: 'storeKit', code: 'networkError', localizedDescription: 'The network is down' },
    'loadProducts',
  );
  const fetched = await service.fetchProducts({ identifiers: [ids.coins] });
  assert.equal(fetched.type, 'ERROR');
  assert.match(fetched.error.localizedDescription, /network is down/);
  session.setSimulatedError(null, 'loadProducts');
  assert.equal((await service.fetchProducts({ identifiers: [ids.coins] })).products.length, 1);

  session.setSimulatedError(
    { domain: 'purchase', code: 'purchaseNotAllowed', localizedDescription: 'Not allowed here' },
    'purchase',
  );
  const refused = await purchase({ productId: ids.coins });
  assert.equal(refused.type, 'ERROR');
  session.setSimulatedError(null, 'purchase');

  session.setSimulatedError({ domain: 'verification', code: 'invalidSignature' }, 'verification');
  const unverified = await purchase({ productId: ids.coins });
  assert.equal(unverified.result.type, 'UNVERIFIED');
  assert.equal(unverified.result.verificationError.code, 4);
});

test('a refund revokes the transaction, arrives on updates and ends the entitlement', async () => {
  const bought = (await purchase({ productId: ids.filters })).result.transaction;
  await service.finishTransaction({ identifier: bought.id });
  session.refundTransaction(String(bought.id), { reason: 'developerIssue' });
  const revoked = await eventually(async () => (await queried()).find((t) => t.id === bought.id));
  assert.equal(revoked.revocationReason, 1);
  assert.ok(revoked.revocationDate >= bought.purchaseDate);
  assert.deepEqual(await entitled(), []);
  assert.ok(session.allTransactions()[0].revocationDate);
});

test('a purchase outside the app arrives on updates; one made in the app does not', async () => {
  const inApp = (await purchase({ productId: ids.coins })).result.transaction;
  await service.finishTransaction({ identifier: inApp.id });
  const outside = session.buyProduct(ids.filters, { familyShared: true });
  const seen = await eventually(async () =>
    (await queried()).find((t) => String(t.id) === outside.id),
  );
  assert.equal(seen.ownershipType, 2);
  assert.deepEqual(
    (await queried()).map((t) => String(t.id)),
    [outside.id],
  );
});

test('failTransactionsEnabled fails purchases with failureError; disableDialogs confirms them', async () => {
  const other = new TestSession(catalogue);
  assert.equal(session.failTransactionsEnabled, false);
  assert.equal(session.failureError.code, 0, 'StoreKitError unknown until set');
  session.failTransactionsEnabled = true;
  assert.equal(other.failTransactionsEnabled, true, 'the store fails them for every session');
  assert.equal((await purchase({ productId: ids.coins })).type, 'ERROR');

  session.failureError = {
    domain: 'purchase',
    code: 'purchaseNotAllowed',
    localizedDescription: 'no',
  };
  assert.deepEqual(session.simulatedError('purchase'), session.failureError, 'set while failing');
  const refused = await purchase({ productId: ids.coins });
  assert.equal(refused.type, 'ERROR');
  assert.match(refused.error.localizedDescription, /\bno$/);
  assert.equal(other.failureError.code, 0, 'each session keeps its own failureError');

  session.failTransactionsEnabled = false;
  assert.equal(session.simulatedError('purchase'), null);
  assert.equal((await purchase({ productId: ids.coins })).type, 'SUCCESS');
  assert.throws(() => (session.failTransactionsEnabled = 1), TypeError);
  assert.throws(() => (session.failureError = { domain: 'nowhere', code: 1 }), RangeError);

  session.purchaseDialogAnswer = 'cancel';
  assert.equal(session.disableDialogs, false);
  session.disableDialogs = true;
  assert.equal(session.purchaseDialogAnswer, 'confirm');
  assert.equal((await purchase({ productId: ids.coins })).type, 'SUCCESS');
  assert.throws(() => (session.disableDialogs = 'yes'), TypeError);
});

test('buyProduct takes a promotional or a win-back offer by id, with its eligibility', () => {
  const comeback = 'com.example.app.pro.monthly.comeback';
  const winBack = 'com.example.app.pro.monthly.winback';
  assert.throws(() => session.buyProduct(ids.monthly, { winBackOffer: winBack }), /not eligible/);

  const promoted = session.buyProduct(ids.monthly, { promotionalOffer: comeback });
  assert.equal(promoted.offerType, 2);
  assert.equal(promoted.offerId, comeback);
  assert.equal(promoted.price, '1.99');
  assert.equal(JSON.parse(promoted.jsonRepresentation).offerPeriod, 'P3M', 'three months');
  session.expireSubscription(ids.monthly);

  const refused = [
    [{ promotionalOffer: winBack }, /has no offer/],
    [{ winBackOffer: comeback }, /has no offer/],
    [{ promotionalOffer: comeback, winBackOffer: winBack }, /one offer/],
    [{ winBackOffer: 7 }, TypeError],
  ];
  for (const [options, error] of refused)
    assert.throws(() => session.buyProduct(ids.monthly, options), error);

  const returned = session.buyProduct(ids.monthly, { winBackOffer: winBack });
  assert.equal(returned.offerType, 4);
  assert.equal(returned.offerId, winBack);
  assert.equal(returned.price, '0.99');
});

test('buyProduct of the running subscription makes no second, overlapping one', () => {
  const first = session.buyProduct(ids.monthly);
  const again = session.buyProduct(ids.monthly);
  assert.equal(again.id, first.id, 'the running subscription');
  assert.equal(session.allTransactions().length, 1);
});
