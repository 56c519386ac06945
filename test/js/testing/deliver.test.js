'use strict';
// deliverTransaction puts any raw values before the app, so every mapping failure can be shown.
const test = require('node:test');
const assert = require('node:assert/strict');
const { TestSession, catalogue, ids, corvane, eventually } = require('./support');

const session = new TestSession(catalogue);
test.beforeEach(() => session.resetToDefaultState());

test('a delivered result arrives with its fields on the stream it names', async () => {
  const service = corvane().createServiceServer();
  const delivered = session.deliverTransaction(
    {
      id: '9007199254740993',
      productId: ids.filters,
      productType: 'Non-Consumable',
      purchaseDate: 1700000000123,
    },
    { stream: 'currentEntitlements', verificationError: 'invalidSignature' },
  );
  assert.equal(delivered.id, '9007199254740993');
  const [result] = (await service.getEntitlementTransactions({})).result;
  assert.equal(result.type, 'UNVERIFIED');
  assert.equal(result.verificationError.code, 4);
  assert.equal(result.transaction.purchaseDate, 1700000000.123);
  assert.equal(
    JSON.parse(Buffer.from(result.transaction.jsonRepresentation, 'base64')).transactionId,
    '9007199254740993',
  );

  session.deliverTransaction({ id: 41, productId: ids.coins }, { stream: 'updates' });
  await eventually(async () =>
    (await service.queryTransactions({})).results.some((r) => r.transaction.id === 41),
  );

  // A service made after the delivery reads it from the unfinished stream.
  session.deliverTransaction({ id: 42, productId: ids.coins }, { stream: 'unfinished' });
  const later = corvane().createServiceServer();
  await eventually(async () =>
    (await later.queryTransactions({})).results.some((r) => r.transaction.id === 42),
  );
});

test('deviceVerification is its bytes decoded as UTF-8, up to the first zero byte', async () => {
  const service = corvane().createServiceServer();
  const cases = [
    [0x61, 0x62], // ASCII
    [0xc3, 0xa9, 0x61], // two bytes
    [0xf0, 0x9f, 0x98, 0x80, 0x21], // four bytes: a surrogate pair
    [0xff, 0x78, 0xe2, 0x82], // ill-formed, and cut short
    [0xed, 0xa0, 0x80, 0xc0, 0x80], // an encoded surrogate, an overlong NUL
    [0x6f, 0x6b, 0xc3, 0xa9, 0x00, 0xc3, 0xa9], // ends at the zero byte
    [0x00, 0xc3, 0xa9],
    // A digest's bytes, as the store's own purchases carry.
    [...Buffer.from('9f2c01e7a48d5b3c60ff7e1d29ab84c0317d5ee26a90bc4f18d2773e05c1a6b9', 'hex')],
  ];
  for (const bytes of cases) {
    session.resetToDefaultState();
    session.deliverTransaction(
      { productId: ids.filters, productType: 'Non-Consumable', deviceVerification: bytes },
      { stream: 'currentEntitlements' },
    );
    const [result] = (await service.getEntitlementTransactions({})).result;
    const end = bytes.indexOf(0);
    const expected = new TextDecoder().decode(
      Uint8Array.from(end < 0 ? bytes : bytes.slice(0, end)),
    );
    assert.equal(result.transaction.deviceVerification, expected, JSON.stringify(bytes));
  }
});

test('raw values that no mapping knows fail the answer', async () => {
  const cases = [
    [{ productType: 'Tip' }],
    [{ ownershipType: 'X' }],
    [{ offerType: 9 }],
    [{ revocationReason: 7, revocationDate: Date.now() }],
    [{}, { verificationError: 'tooOld' }],
  ];
  for (const [fields, options = {}] of cases) {
    session.resetToDefaultState();
    session.deliverTransaction(
      { productId: ids.coins, ...fields },
      { stream: 'currentEntitlements', ...options },
    );
    await assert.rejects(
      corvane().createServiceServer().getEntitlementTransactions({}),
      (error) =>
        error === 'transactionVerificationResults is nil' ||
        error?.message === 'transactionVerificationResults is nil',
      JSON.stringify([fields, options]),
    );
  }
});

test('bad fields and options are refused with the field named', () => {
  const cases = [
    [[{}], TypeError, /productId/],
    [[{ productId: 1 }], TypeError, /productId/],
    [[{ productId: 'p', id: -5 }], RangeError, /fields\.id/],
    [[{ productId: 'p', id: 2 ** 60 }], RangeError, /fields\.id/],
    [[{ productId: 'p', appAccountToken: 'nope' }], RangeError, /appAccountToken/],
    [[{ productId: 'p', deviceVerification: [300] }], TypeError, /deviceVerification/],
    [[{ productId: 'p' }, { stream: 'sideways' }], RangeError, /stream/],
    [[{ productId: 'p' }, { verificationError: 4 }], TypeError, /verificationError/],
    [['p'], TypeError, /fields/],
  ];
  for (const [args, kind, message] of cases)
    assert.throws(() => session.deliverTransaction(...args), { constructor: kind, message });
});

test('values that JSON cannot carry or 64 bits cannot hold are refused, and use up no id', () => {
  const before = Number(session.buyProduct(ids.coins).id);
  const cases = [
    [[{ productId: 'p\ud800' }], TypeError, /^fields\.productId holds a lone surrogate/],
    [
      [{ productId: 'p', offerId: ['\udfff'] }],
      TypeError,
      /^fields\.offerId\[0\] holds a lone surrogate/,
    ],
    [
      [{ productId: 'p' }, { jwsRepresentation: 'a.b\ud83d' }],
      TypeError,
      /^options\.jwsRepresentation holds/,
    ],
    [
      [{ productId: 'p' }, { verificationError: { code: '\ud800' } }],
      TypeError,
      /^options\.verificationError\.code holds/,
    ],
    [
      [{ productId: 'p', purchaseDate: 1e300 }],
      RangeError,
      /fields\.purchaseDate 1e\+300 is out of range/,
    ],
    [[{ productId: 'p', purchasedQuantity: 2 ** 64 }], RangeError, /fields\.purchasedQuantity/],
    [[{ productId: 'p', revocationReason: 1e19 }], RangeError, /fields\.revocationReason/],
    [[{ productId: 'p', offerType: 2 ** 63 }], RangeError, /fields\.offerType/],
    [[{ productId: 'p', offerType: 1.5 }], TypeError, /fields\.offerType must be an integer/],
    [[{ productId: 'p', deviceVerification: [2 ** 32 + 5] }], TypeError, /deviceVerification/],
  ];
  for (const [args, kind, message] of cases) {
    assert.throws(
      () => session.deliverTransaction(...args),
      { constructor: kind, message },
      message.source,
    );
  }
  assert.equal(
    Number(session.buyProduct(ids.coins).id),
    before + 1,
    'no refused delivery took an id',
  );
  assert.equal(session.allTransactions().length, 2);
});

test('options of the other controls refuse the same values', () => {
  const bought = session.buyProduct(ids.coins);
  const cases = [
    [() => session.buyProduct(ids.coins, { quantity: 2 ** 64 }), RangeError, /options\.quantity/],
    [
      () => session.buyProduct(ids.coins, { appAccountToken: '\ud800' }),
      TypeError,
      /options\.appAccountToken holds/,
    ],
    [() => session.refundTransaction(bought.id, { reason: 1e30 }), RangeError, /options\.reason/],
    [
      () => session.setSimulatedError({ domain: 'storeKit', code: 2 ** 40 }, 'purchase'),
      RangeError,
      /error\.code/,
    ],
    [
      () =>
        session.setSimulatedError(
          { domain: 'storeKit', code: 2, localizedDescription: '\udc00' },
          'purchase',
        ),
      TypeError,
      /error\.localizedDescription holds/,
    ],
  ];
  for (const [call, kind, message] of cases)
    assert.throws(call, { constructor: kind, message }, message.source);
  assert.equal(session.simulatedError('purchase'), null);
  assert.deepEqual(
    session.allTransactions().map((t) => [t.id, t.revocationDate]),
    [[bought.id, null]],
  );
});
