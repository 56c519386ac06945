'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { ids, fresh, genericDescription, assertStoreError } = require('./support');

test('fetchProducts answers the known products in the order asked, with their subscription', async () => {
  const { service } = fresh();
  const answer = await service.fetchProducts({
    identifiers: [ids.monthly, 'com.example.unknown', ids.coins, ids.filters, ids.backupPass],
  });
  assert.equal(answer.type, 'RESULT');
  assert.deepEqual(
    answer.products.map((p) => [p.id, p.type]),
    [
      [ids.monthly, 4],
      [ids.coins, 1],
      [ids.filters, 2],
      [ids.backupPass, 3],
    ],
  );

  const [monthly, coins] = answer.products;
  assert.deepEqual(Object.getOwnPropertyNames(monthly), [
    'jsonRepresentation',
    'id',
    'type',
    'displayName',
    'description',
    'price',
    'displayPrice',
    'priceFormatStyle',
    'isFamilyShareable',
    'subscription',
  ]);
  const storeJson = Buffer.from(monthly.jsonRepresentation, 'base64').toString('utf8');
  assert.ok(
    JSON.stringify(JSON.parse(storeJson)).includes(ids.monthly),
    "the store's JSON, in base64",
  );
  assert.equal(typeof monthly.price, 'number');
  assert.match(monthly.displayPrice, /^\$\d+\.\d\d$/);
  assert.equal(monthly.priceFormatStyle.currencyCode, 'USD');
  const subscription = monthly.subscription;
  assert.equal(subscription.subscriptionGroupId, ids.group);
  assert.deepEqual(
    [subscription.subscriptionPeriod.unit, subscription.subscriptionPeriod.value],
    [3, 1],
  );
  assert.deepEqual(
    [
      subscription.introductoryOffer.type,
      subscription.introductoryOffer.paymentMode,
      subscription.introductoryOffer.id,
    ],
    [1, 1, undefined],
  );
  assert.ok(subscription.promotionalOffers.length >= 1);
  assert.deepEqual(
    subscription.promotionalOffers.map((o) => o.type),
    subscription.promotionalOffers.map(() => 2),
  );
  assert.ok('subscription' in coins);
  assert.equal(coins.subscription, undefined);
  assert.equal(coins.price, 0.99);
  assert.equal(JSON.stringify(answer), '{}');
});

test('fetchProducts with no identifiers, or only unknown ones, is an empty result', async () => {
  const { service } = fresh();
  for (const request of [{}, { identifiers: [] }, { identifiers: ['nope'] }]) {
    const answer = await service.fetchProducts(request);
    assert.equal(answer.type, 'RESULT');
    assert.deepEqual(answer.products, []);
  }
});

test('one product the service cannot represent fails the whole answer', async () => {
  const product = (n, type) => ({
    productID: `p${n}`,
    referenceName: `P${n}`,
    type,
    displayPrice: '1.99',
    familyShareable: false,
    internalID: `I${n}`,
    localizations: [{ locale: 'en_US', displayName: `P${n}`, description: '' }],
  });
  const { service } = fresh({
    version: { major: 4, minor: 0 },
    products: [
      product(1, 'Consumable'),
      product(2, 'Consumable'),
      product(3, 'Subscription Bundle'),
      product(4, 'NonConsumable'),
      product(5, 'Consumable'),
    ],
  });
  const answer = await service.fetchProducts({ identifiers: ['p1', 'p2', 'p3', 'p4', 'p5'] });
  assertStoreError(assert, answer, genericDescription(0));
  assert.equal('products' in answer, false);
});

test("a store failure is an error answer with the store's own text", async () => {
  const { session, service } = fresh();
  session.setSimulatedError(
    {
      domain: 'storeKit',
      code: 'networkError',
      localizedDescription: 'The network connection was lost.',
    },
    'loadProducts',
  );
  assertStoreError(
    assert,
    await service.fetchProducts({ identifiers: [ids.coins] }),
    'SKError: The network connection was lost.',
  );
  session.setSimulatedError(null, 'loadProducts');
  assert.equal((await service.fetchProducts({ identifiers: [ids.coins] })).type, 'RESULT');
});

test('intro-offer eligibility by group and by product follows the history', async () => {
  const { service } = fresh();
  const ask = (type, identifier) => service.getIntroOfferEligibility({ type, identifier });
  assert.deepEqual(
    [(await ask('GROUP', ids.group)).eligible, (await ask('PRODUCT', ids.yearly)).eligible],
    [true, true],
  );
  // A product without a subscription is never eligible; the store is not asked.
  const coins = await ask('PRODUCT', ids.coins);
  assert.deepEqual([coins.type, coins.eligible], ['RESULT', false]);
  assertStoreError(
    assert,
    await ask('PRODUCT', 'com.example.nope'),
    'failedToFindProduct: com.example.nope',
  );
  assert.deepEqual([(await ask('GROUP', 'no-such-group')).type], ['RESULT']);

  assert.equal((await service.purchase({ productId: ids.monthly })).type, 'SUCCESS');
  assert.deepEqual(
    [(await ask('GROUP', ids.group)).eligible, (await ask('PRODUCT', ids.yearly)).eligible],
    [false, false],
  );
});
