'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { ids, fresh, eventually, assertStoreError, genericDescription } = require('./support');

const uuid = '6f2b1c3e-0d4a-4b5c-9e8f-112233445566';

test('a successful purchase answers its verified transaction', async () => {
  const { service } = fresh();
  const answer = await service.purchase({ productId: ids.monthly, appAccountToken: uuid });
  assert.deepEqual(Object.getOwnPropertyNames(answer), ['type', 'result']);
  assert.equal(answer.type, 'SUCCESS');
  const { result } = answer;
  assert.deepEqual(Object.getOwnPropertyNames(result), [
    'type',
    'jwsRepresentation',
    'transaction',
  ]);
  assert.equal(result.type, 'VERIFIED');
  assert.equal(result.jwsRepresentation.split('.').length, 3);
  const t = result.transaction;
  assert.equal(t.productId, ids.monthly);
  assert.equal(t.productType, 4);
  assert.equal(t.subscriptionGroupId, ids.group);
  assert.equal(t.appAccountToken, uuid.toUpperCase());
  assert.match(
    t.deviceVerificationNonce,
    /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/,
  );
  assert.equal(t.ownershipType, 1);
  assert.ok(t.expirationDate > t.purchaseDate);
  assert.ok(Math.abs(t.purchaseDate - Date.now() / 1000) < 60, 'dates are seconds since 1970');
  assert.equal(t.offerType, 1, 'the introductory offer applies to the first subscription');
});

test('pending, cancelled and failed purchases resolve; none rejects', async () => {
  const { session, service } = fresh();
  const pending = await service.purchase({ productId: ids.filters, simulateAskToBuy: true });
  assert.deepEqual(Object.getOwnPropertyNames(pending), ['type']);
  assert.equal(pending.type, 'PENDING');

  session.purchaseDialogAnswer = 'cancel';
  assert.equal((await service.purchase({ productId: ids.coins })).type, 'USER_CANCELLED');
  session.purchaseDialogAnswer = 'confirm';

  assertStoreError(
    assert,
    await service.purchase({ productId: 'com.example.nope' }),
    'failedToFindProduct: com.example.nope',
  );
  session.setSimulatedError(
    {
      domain: 'purchase',
      code: 'purchaseNotAllowed',
      localizedDescription: 'Purchases are not allowed.',
    },
    'purchase',
  );
  assertStoreError(
    assert,
    await service.purchase({ productId: ids.coins }),
    'SKError: Purchases are not allowed.',
  );
  session.setSimulatedError(null, 'purchase');
  // Neither the pending nor the cancelled purchase entered the list.
  assert.deepEqual((await service.queryTransactions({})).results, []);
});

test('an approved ask-to-buy purchase arrives later on the update stream', async () => {
  const { session, service } = fresh();
  session.askToBuyEnabled = true;
  assert.equal((await service.purchase({ productId: ids.filters })).type, 'PENDING');
  const [waiting] = session.allTransactions();
  session.approveAskToBuyTransaction(waiting.id);
  const { results } = await eventually(async () => {
    const listed = await service.queryTransactions({});
    return listed.results.length === 1 && listed;
  });
  assert.equal(results[0].transaction.productId, ids.filters);
});

test("an unverified success is a success with the store's reason", async () => {
  const { session, service } = fresh();
  session.setSimulatedError(
    { code: 'invalidSignature', localizedDescription: 'The signature is invalid.' },
    'verification',
  );
  const answer = await service.purchase({ productId: ids.coins });
  assert.equal(answer.type, 'SUCCESS');
  assert.equal(answer.result.type, 'UNVERIFIED');
  const { verificationError } = answer.result;
  assert.deepEqual(
    [
      verificationError.code,
      verificationError.localizedDescription,
      verificationError.debugDescription,
    ],
    [4, 'The signature is invalid.', undefined],
  );
  assert.equal((await service.queryTransactions({})).results[0].type, 'UNVERIFIED');
});

test('malformed offer values and account tokens are left out; the purchase goes ahead', async () => {
  const offer = (fields) => ({
    id: 'com.example.app.pro.yearly.loyalty',
    keyId: 'KEY1',
    nonce: uuid,
    signature: Buffer.from('signature').toString('base64'),
    timestamp: Date.now(),
    ...fields,
  });
  const cases = [
    ['nonce "abc"', { promotionalOffer: offer({ nonce: 'abc' }) }, undefined],
    [
      'signature with a line break',
      { promotionalOffer: offer({ signature: 'c2ln\nbmF0dXJl' }) },
      undefined,
    ],
    ['account token not a UUID', { appAccountToken: 'not-a-uuid' }, undefined],
    ['upper-case nonce', { promotionalOffer: offer({ nonce: uuid.toUpperCase() }) }, 2],
    ['lower-case nonce', { promotionalOffer: offer() }, 2],
  ];
  for (const [name, fields, offerType] of cases) {
    const { service } = fresh();
    // A first purchase in the group, so that the yearly subscription takes no introductory offer.
    await service.purchase({ productId: ids.monthly });
    const answer = await service.purchase({ productId: ids.yearly, ...fields });
    assert.equal(answer.type, 'SUCCESS', name);
    const t = answer.result.transaction;
    assert.equal(t.offerType, offerType, name);
    assert.equal(t.offerId, offerType ? 'com.example.app.pro.yearly.loyalty' : undefined, name);
    assert.equal(t.appAccountToken, undefined, name);
  }
});

test("a well-formed offer the store does not know fails with the store's purchase error", async () => {
  const { service } = fresh();
  const answer = await service.purchase({
    productId: ids.yearly,
    promotionalOffer: {
      id: 'no-such-offer',
      keyId: 'KEY1',
      nonce: uuid,
      signature: 'c2ln',
      timestamp: 1,
    },
  });
  assert.equal(answer.type, 'ERROR');
  assert.match(answer.error.localizedDescription, /^SKError: ./);
});

test('a purchase whose transaction cannot be represented is an error answer, yet it is recorded', async () => {
  const { service } = fresh({
    version: { major: 4, minor: 0 },
    products: [
      {
        productID: 'bundle',
        referenceName: 'Bundle',
        type: 'Subscription Bundle',
        displayPrice: '1.99',
        familyShareable: false,
        internalID: 'B1',
        localizations: [{ locale: 'en_US', displayName: 'Bundle', description: '' }],
      },
    ],
  });
  assertStoreError(assert, await service.purchase({ productId: 'bundle' }), genericDescription(0));
  // The store took the purchase and the service cached it: listing it fails the same way.
  await assert.rejects(
    service.queryTransactions({}),
    (text) => text === 'Can not convert transactions',
  );
});
