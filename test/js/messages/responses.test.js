'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { record, plain, assertShape } = require('./support.js');

const storeFailure = (text) => ({
  type: 'STORE_KIT_ERROR',
  code: 6,
  localizedDescription: text,
  debugDescription: undefined,
});

test('each error kind is its own object, told apart by "type"', () => {
  const cases = [
    ['internalError', { type: 'INTERNAL_ERROR', code: 3 }],
    ['storeKitError', storeFailure('x')],
    [
      'storeKitErrorWithDebug',
      {
        type: 'STORE_KIT_ERROR',
        code: 3,
        localizedDescription: 'offline',
        debugDescription: 'URLError -1009',
      },
    ],
    [
      'purchaseError',
      {
        type: 'PURCHASE_ERROR',
        code: 1,
        localizedDescription: 'bad quantity',
        debugDescription: undefined,
      },
    ],
    ['errorOfUnknownType', undefined],
    ['errorWithoutArm', undefined],
  ];
  for (const [name, expected] of cases) assertShape(record(name), expected, name);
});

test('each response arm is the object the promise resolves with', () => {
  const cases = [
    ['fetchEmpty', { type: 'RESULT', products: [] }],
    ['fetchError', { type: 'ERROR', error: storeFailure('SKError: offline') }],
    ['purchasePending', { type: 'PENDING' }],
    ['purchaseUserCancelled', { type: 'USER_CANCELLED' }],
    [
      'purchaseErrorResponse',
      { type: 'ERROR', error: storeFailure('failedToFindProduct: com.example.none') },
    ],
    ['finishSuccess', { type: 'SUCCESS' }],
    ['finishError', { type: 'ERROR', error: storeFailure('failedToFindTransaction: 42') }],
    ['eligibilityResult', { type: 'RESULT', eligible: true }],
    [
      'eligibilityError',
      { type: 'ERROR', error: storeFailure('failedToFindProduct: com.example.none') },
    ],
    // Impossible unions still give a defined value.
    ['fetchOfUnknownType', undefined],
    ['purchaseWithoutArm', undefined],
  ];
  for (const [name, expected] of cases) assertShape(record(name), expected, name);
});

test('responses nest products and verification results under their own names', () => {
  const fetched = record('fetchResult');
  assert.deepEqual(Object.getOwnPropertyNames(fetched), ['type', 'products']);
  assert.deepEqual(plain(fetched.products), [
    plain(record('subscriptionProduct')),
    plain(record('consumableProduct')),
  ]);

  const purchased = record('purchaseSuccess');
  assert.deepEqual(Object.getOwnPropertyNames(purchased), ['type', 'result']);
  assert.equal(purchased.type, 'SUCCESS');
  assert.deepEqual(plain(purchased.result), plain(record('verified')));

  // The two lists have no "type"; one is "results", the other "result".
  const queried = record('queryTransactions');
  assert.deepEqual(Object.getOwnPropertyNames(queried), ['results']);
  assert.deepEqual(plain(queried.results), [
    plain(record('verified')),
    plain(record('unverified')),
  ]);
  const entitled = record('entitlements');
  assert.deepEqual(Object.getOwnPropertyNames(entitled), ['result']);
  assert.deepEqual(plain(entitled.result), [plain(record('unverified'))]);
});
