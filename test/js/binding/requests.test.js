'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { inspect } = require('node:util');
const { corvane, fixture } = require('./addons.js');

const { parse } = fixture();
// The fields a reader produced, without the description.
const fields = (kind, value) => {
  const result = parse(kind, value);
  if (result === null) return null;
  const { description, ...rest } = result;
  return rest;
};

const offer = { id: 'o', keyId: 'k', nonce: 'n', signature: 's', timestamp: 5 };

test('fetchProducts reads identifiers as a list of texts', () => {
  const cases = [
    [{ identifiers: ['a', 'b'] }, ['a', 'b']],
    [{ identifiers: ['a', 'a'] }, ['a', 'a']],
    [{ identifiers: [] }, []],
    [{}, []],
    [[], []],
    [{ identifiers: 'ab' }, []],
    [{ identifiers: { 0: 'a', length: 1 } }, []],
    [{ identifiers: null }, []],
    [{ identifiers: ['a\0b', 'é'] }, ['a', 'é']],
  ];
  for (const [request, identifiers] of cases) {
    assert.deepEqual(fields('fetchProducts', request), { identifiers }, inspect(request));
  }
  // biome-ignore lint/suspicious/noSparseArray: a hole in the list is one of the cases
  for (const identifiers of [[1], ['a', null], ['a', undefined], [, 'b'], [['a']]]) {
    assert.equal(parse('fetchProducts', { identifiers }), null, String(identifiers));
  }
});

test('purchase: only undefined leaves an optional field absent', () => {
  const cases = [
    [{ productId: 'p' }, { productId: 'p' }],
    [{ productId: 'p', quantity: undefined, simulateAskToBuy: undefined }, { productId: 'p' }],
    [
      { productId: 'p', quantity: 2.9 },
      { productId: 'p', quantity: 2 },
    ],
    [
      { productId: 'p', quantity: -2.9 },
      { productId: 'p', quantity: -2 },
    ],
    [
      { productId: 'p', quantity: 0 },
      { productId: 'p', quantity: 0 },
    ],
    [
      { productId: 'p', quantity: NaN },
      { productId: 'p', quantity: 0 },
    ],
    [
      { productId: 'p', simulateAskToBuy: false },
      { productId: 'p', simulateAskToBuy: false },
    ],
    [
      { productId: 'p', appAccountToken: '' },
      { productId: 'p', appAccountToken: '' },
    ],
    [
      { productId: 'p', promotionalOffer: { ...offer, offerId: 'ignored' } },
      {
        productId: 'p',
        promotionalOffer: { offerId: 'o', keyId: 'k', nonce: 'n', signature: 's', timestamp: 5 },
      },
    ],
  ];
  for (const [request, expected] of cases) {
    assert.deepEqual(fields('purchase', request), expected, inspect(request));
  }
});

test('purchase: a present field of the wrong type fails the whole request', () => {
  const refused = [
    {},
    { productId: null },
    { productId: 7 },
    { productId: 'p', quantity: null },
    { productId: 'p', quantity: '2' },
    { productId: 'p', quantity: 2n },
    { productId: 'p', appAccountToken: null },
    { productId: 'p', simulateAskToBuy: null },
    { productId: 'p', simulateAskToBuy: 1 },
    { productId: 'p', promotionalOffer: null },
    { productId: 'p', promotionalOffer: 'offer' },
    { productId: 'p', promotionalOffer: { ...offer, id: undefined } },
    { productId: 'p', promotionalOffer: { ...offer, timestamp: '5' } },
    { productId: 'p', promotionalOffer: { ...offer, signature: null } },
  ];
  for (const request of refused) {
    assert.equal(parse('purchase', request), null, inspect(request));
  }
});

// A request whose property reads, nested offer included, are written to `reads`.
function recorded(request, reads, prefix = '') {
  return new Proxy(request, {
    get(target, key) {
      reads.push(prefix + String(key));
      const value = target[key];
      return value !== null && typeof value === 'object'
        ? recorded(value, reads, `${String(key)}.`)
        : value;
    },
  });
}

test("purchase reads its five properties first and the offer's after them, in order", () => {
  const top = ['productId', 'quantity', 'promotionalOffer', 'appAccountToken', 'simulateAskToBuy'];
  const nested = ['id', 'keyId', 'nonce', 'signature', 'timestamp'].map(
    (key) => `promotionalOffer.${key}`,
  );
  const cases = [
    [{ productId: 'p', promotionalOffer: offer, appAccountToken: 't' }, [...top, ...nested]],
    [{ productId: 'p', promotionalOffer: { ...offer, keyId: 1 } }, [...top, ...nested.slice(0, 2)]],
    // A request that fails on its own fields still reads all five, and no offer field.
    [{ productId: 7, promotionalOffer: offer }, top],
    [{ productId: 'p' }, top],
  ];
  for (const [request, expected] of cases) {
    const reads = [];
    parse('purchase', recorded(request, reads));
    assert.deepEqual(reads, expected, inspect(request));
  }
});

test('purchase reads a promotional offer from a function as from an object', () => {
  const asFunction = Object.assign(function promotionalOffer() {}, offer);
  assert.deepEqual(fields('purchase', { productId: 'p', promotionalOffer: asFunction }), {
    productId: 'p',
    promotionalOffer: { offerId: 'o', keyId: 'k', nonce: 'n', signature: 's', timestamp: 5 },
  });
  const incomplete = Object.assign(() => {}, offer, { nonce: undefined });
  assert.equal(parse('purchase', { productId: 'p', promotionalOffer: incomplete }), null);
});

test('finishTransaction reads identifier as an integer', () => {
  const cases = [
    [7, 7],
    [-1, -1],
    [4.9, 4],
    [-4.9, -4],
    [Infinity, 0],
    [2 ** 53, 2 ** 53],
  ];
  for (const [identifier, expected] of cases) {
    assert.deepEqual(fields('finishTransaction', { identifier }), { identifier: expected });
  }
  for (const identifier of [undefined, null, '7', 7n, true]) {
    assert.equal(parse('finishTransaction', { identifier }), null, String(identifier));
  }
});

test('getIntroOfferEligibility takes type and identifier side by side', () => {
  assert.deepEqual(fields('getIntroOfferEligibility', { type: 'GROUP', identifier: 'g' }), {
    requestType: 1,
    group: { identifier: 'g' },
  });
  assert.deepEqual(fields('getIntroOfferEligibility', { type: 'PRODUCT', identifier: 'p' }), {
    requestType: 2,
    product: { identifier: 'p' },
  });
  const refused = [
    { type: 'group', identifier: 'g' },
    { type: 'Product', identifier: 'p' },
    { type: ' GROUP', identifier: 'g' },
    { type: '', identifier: 'g' },
    { identifier: 'g' },
    { type: 1, identifier: 'g' },
    { type: 'GROUP' },
    { type: 'PRODUCT', identifier: null },
    { type: 'GROUP', group: { identifier: 'g' } },
  ];
  for (const request of refused) {
    assert.equal(parse('getIntroOfferEligibility', request), null, inspect(request));
  }
});

test('requests without fields accept any object', () => {
  for (const kind of ['queryTransactions', 'getEntitlementTransactions', 'getReceipt']) {
    for (const request of [{}, [], { anything: null }]) {
      assert.deepEqual(parse(kind, request), {}, kind);
    }
  }
});

test('descriptions name the class, the address and the fields', () => {
  const address = '0x[0-9a-f]+';
  assert.match(
    parse('fetchProducts', { identifiers: ['a', 'b'] }).description,
    new RegExp(`^<FetchProductsRequest: ${address}, \\{identifiers = \\("a", "b"\\);\\}>$`),
  );
  assert.match(
    parse('purchase', { productId: 'p', promotionalOffer: offer }).description,
    new RegExp(
      `^<PurchaseRequest: ${address}, \\{productId = "p"; quantity = \\(null\\); ` +
        `promotionalOffer = <PurchaseRequestPromotionalOffer: ${address}, \\{offerId = "o"; ` +
        `keyId = "k"; nonce = "n"; signature = "s"; timestamp = 5;\\}>; ` +
        `appAccountToken = \\(null\\); simulateAskToBuy = \\(null\\);\\}>$`,
    ),
  );
});

test('an identifier list that claims more elements than it holds fails without growing', () => {
  // A sparse array of the longest length: reading must stop at its first hole, not make room
  // for four billion texts first.
  const huge = [];
  huge.length = 2 ** 32 - 1;
  huge[0] = 'a';
  const service = corvane().createServiceServer();
  for (const identifiers of [huge, Object.assign(new Array(2 ** 31), { 5: 'b' })]) {
    assert.equal(parse('fetchProducts', { identifiers }), null);
    assert.throws(() => service.fetchProducts({ identifiers }), {
      constructor: Error,
      message: 'failed to parse request',
    });
  }
});
