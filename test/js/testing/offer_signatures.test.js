'use strict';
// Promotional offer signatures: with an offer key in the configuration the store checks each
// offer's signature as the App Store does; without one it takes any signature.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { TestSession, catalogue, ids, corvane } = require('./support');

const offerId = 'com.example.app.pro.monthly.comeback';
const keyId = 'LOCALKEY01';
const { privateKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
const otherKey = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey;

function configuration(keyPair) {
  const json = JSON.parse(fs.readFileSync(catalogue, 'utf8'));
  if (keyPair) json.subscriptionOffersKeyPair = keyPair;
  return json;
}
const derKey = {
  id: keyId,
  privateKey: privateKey.export({ type: 'pkcs8', format: 'der' }).toString('base64'),
};
const pemKey = { id: keyId, privateKey: privateKey.export({ type: 'pkcs8', format: 'pem' }) };

// The signed text of Apple's promotional offers: seven fields joined by U+2063, the account token
// and the nonce in lower case; the signature is ECDSA over SHA-256, DER, in base64.
function signature(fields, key = privateKey, dsaEncoding = 'der') {
  const text = [
    fields.bundleId,
    fields.keyId,
    fields.productId,
    fields.offerId,
    fields.appAccountToken.toLowerCase(),
    fields.nonce.toLowerCase(),
    String(fields.timestamp),
  ].join('\u2063');
  return crypto.sign('sha256', Buffer.from(text, 'utf8'), { key, dsaEncoding }).toString('base64');
}

// A purchase request and the fields of its signature, each of which a case may change.
function offerPurchase({ request = {}, signed = {}, key, dsaEncoding } = {}) {
  const base = {
    bundleId: 'com.example.app',
    keyId,
    productId: ids.monthly,
    offerId,
    appAccountToken: '6F9619FF-8B86-D011-B42D-00C04FC964FF',
    nonce: crypto.randomUUID().toUpperCase(),
    timestamp: Date.now(),
  };
  const asked = { ...base, ...request };
  const fields = { ...asked, ...signed };
  const purchase = {
    productId: asked.productId,
    promotionalOffer: {
      id: asked.offerId,
      keyId: asked.keyId,
      nonce: asked.nonce,
      signature: signature(fields, key, dsaEncoding),
      timestamp: asked.timestamp,
    },
  };
  if (asked.appAccountToken) purchase.appAccountToken = asked.appAccountToken;
  return purchase;
}

test('with an offer key, a signature of the documented fields buys the offer', async () => {
  for (const keyPair of [derKey, pemKey]) {
    for (const appAccountToken of ['6F9619FF-8B86-D011-B42D-00C04FC964FF', '']) {
      const session = new TestSession(configuration(keyPair));
      const answer = await corvane()
        .createServiceServer()
        .purchase(offerPurchase({ request: { appAccountToken } }));
      assert.equal(
        answer.type,
        'SUCCESS',
        `${keyPair === derKey ? 'DER' : 'PEM'} key, token "${appAccountToken}"`,
      );
      assert.equal(answer.result.transaction.offerType, 2);
      assert.equal(answer.result.transaction.offerId, offerId);
      assert.equal(session.allTransactions().length, 1);
    }
  }
});

test('with an offer key, a signature that does not match the purchase is refused', async () => {
  const dayAgo = Date.now() - 24 * 3600 * 1000 - 60 * 1000;
  const cases = [
    ['signed for another product', { signed: { productId: ids.yearly } }],
    ['signed for another offer', { signed: { offerId: 'com.example.app.pro.yearly.loyalty' } }],
    ['signed for another app', { signed: { bundleId: 'com.example.other' } }],
    [
      'signed for another account',
      { signed: { appAccountToken: '00000000-0000-4000-8000-000000000001' } },
    ],
    ['signed without the account the purchase names', { signed: { appAccountToken: '' } }],
    ['signed with another nonce', { signed: { nonce: crypto.randomUUID() } }],
    ['signed at another time', { signed: { timestamp: Date.now() - 1 } }],
    ['a key id the configuration does not name', { request: { keyId: 'OTHERKEY99' } }],
    ['signed by another key', { key: otherKey }],
    ['signed more than 24 hours ago', { request: { timestamp: dayAgo } }],
    ['R || S in place of DER', { dsaEncoding: 'ieee-p1363' }],
  ];
  const session = new TestSession(configuration(derKey));
  const service = corvane().createServiceServer();
  for (const [name, change] of cases) {
    const answer = await service.purchase(offerPurchase(change));
    assert.equal(answer.type, 'ERROR', name);
    assert.match(
      answer.error.localizedDescription,
      /The signature of the offer "com\.example\.app\.pro\.monthly\.comeback" is not valid/,
      name,
    );
  }
  assert.deepEqual(session.allTransactions(), [], 'nothing was bought');

  // The other offer rules still come first: an unknown offer is named as such.
  const unknown = await service.purchase(
    offerPurchase({ request: { offerId: 'com.example.app.nope' } }),
  );
  assert.match(unknown.error.localizedDescription, /has no offer "com\.example\.app\.nope"/);
});

test('without an offer key, any signature is taken', async () => {
  const session = new TestSession(configuration(null));
  const service = corvane().createServiceServer();
  const unsigned = offerPurchase({ key: otherKey });
  const answer = await service.purchase(unsigned);
  assert.equal(answer.type, 'SUCCESS');
  assert.equal(answer.result.transaction.offerId, offerId);
  assert.equal(session.allTransactions().length, 1);
});

test('an offer key that is not a P-256 private key is refused where it stands', () => {
  const p384 = crypto.generateKeyPairSync('ec', { namedCurve: 'P-384' }).privateKey;
  const cases = [
    [{ privateKey: derKey.privateKey }, /\/subscriptionOffersKeyPair\/id: missing text/],
    [{ id: keyId }, /\/subscriptionOffersKeyPair\/privateKey: missing text/],
    [
      { id: keyId, privateKey: 'not a key' },
      /\/subscriptionOffersKeyPair\/privateKey: not a P-256 private key/,
    ],
    [
      { id: keyId, privateKey: p384.export({ type: 'pkcs8', format: 'der' }).toString('base64') },
      /privateKey: not a P-256/,
    ],
    [
      {
        id: keyId,
        privateKey: privateKey
          .export({ type: 'pkcs8', format: 'pem' })
          .replace('PRIVATE', 'PUBLIC'),
      },
      /privateKey: not a P-256/,
    ],
    ['key', /\/subscriptionOffersKeyPair: expected an object/],
  ];
  for (const [keyPair, message] of cases) {
    assert.throws(() => new TestSession(configuration(keyPair)), message, JSON.stringify(keyPair));
  }
});
