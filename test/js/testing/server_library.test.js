'use strict';
// Apple's App Store Server Library, as a server runs it, verifies the store's signed transactions
// when given rootCertificate as its one trusted root.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const {
  SignedDataVerifier,
  Environment,
  VerificationStatus,
} = require('@apple/app-store-server-library');
const { TestSession, catalogue, ids, corvane } = require('./support');

const bundleId = 'com.example.app';

function verifier(rootDer, environment) {
  return new SignedDataVerifier([rootDer], false, environment, bundleId);
}

function forge(jws, change) {
  const [header, payload, signature] = jws.split('.');
  const changed = { ...JSON.parse(Buffer.from(payload, 'base64url')), ...change };
  return `${header}.${Buffer.from(JSON.stringify(changed)).toString('base64url')}.${signature}`;
}

test('a server verifies Sandbox tokens against the store root, chain and signature alike', async () => {
  const session = new TestSession(catalogue);
  session.environment = 'Sandbox';
  const root = new crypto.X509Certificate(session.rootCertificate).raw;
  const sandbox = verifier(root, Environment.SANDBOX);
  const answer = await corvane().createServiceServer().purchase({ productId: ids.monthly });
  const external = session.buyProduct(ids.coins);
  for (const jws of [answer.result.jwsRepresentation, external.jwsRepresentation]) {
    const decoded = await sandbox.verifyAndDecodeTransaction(jws);
    assert.equal(decoded.environment, Environment.SANDBOX);
    assert.equal(decoded.bundleId, bundleId);
  }
  assert.equal(
    (await sandbox.verifyAndDecodeTransaction(external.jwsRepresentation)).productId,
    ids.coins,
  );

  // What the server must refuse: a changed payload, another trusted root, another environment.
  const intermediate = Buffer.from(
    JSON.parse(Buffer.from(external.jwsRepresentation.split('.')[0], 'base64url')).x5c[1],
    'base64',
  );
  const refusals = [
    [
      'a changed payload',
      sandbox,
      forge(external.jwsRepresentation, { quantity: 9 }),
      VerificationStatus.VERIFICATION_FAILURE,
    ],
    [
      'a root it does not trust',
      verifier(intermediate, Environment.SANDBOX),
      external.jwsRepresentation,
      VerificationStatus.VERIFICATION_FAILURE,
    ],
    [
      'a production server',
      new SignedDataVerifier([root], false, Environment.PRODUCTION, bundleId, 1234),
      external.jwsRepresentation,
      VerificationStatus.INVALID_ENVIRONMENT,
    ],
    [
      'another app',
      new SignedDataVerifier([root], false, Environment.SANDBOX, 'com.example.other'),
      external.jwsRepresentation,
      VerificationStatus.INVALID_APP_IDENTIFIER,
    ],
  ];
  for (const [name, server, jws, status] of refusals) {
    await assert.rejects(
      server.verifyAndDecodeTransaction(jws),
      (error) => error.status === status,
      name,
    );
  }
});

test('Xcode tokens decode for a server of the Xcode environment and are refused by a Sandbox one', async () => {
  const session = new TestSession(catalogue);
  const root = new crypto.X509Certificate(session.rootCertificate).raw;
  const external = session.buyProduct(ids.coins);
  assert.equal(
    (await verifier(root, Environment.XCODE).verifyAndDecodeTransaction(external.jwsRepresentation))
      .environment,
    Environment.XCODE,
  );
  await assert.rejects(
    verifier(root, Environment.SANDBOX).verifyAndDecodeTransaction(external.jwsRepresentation),
    (error) => error.status === VerificationStatus.INVALID_ENVIRONMENT,
  );
});

test("payloads are signed for the session's app, and a verifier for another app refuses them", async () => {
  const session = new TestSession(catalogue, { bundleId: 'org.example.notes', appAppleId: 4242 });
  session.environment = 'Sandbox';
  assert.equal(session.bundleId, 'org.example.notes');
  assert.equal(session.appAppleId, 4242);
  const root = new crypto.X509Certificate(session.rootCertificate).raw;
  const own = new SignedDataVerifier([root], false, Environment.SANDBOX, 'org.example.notes');
  const bought = session.buyProduct(ids.monthly);
  const renewal = session.renewalInfo(ids.monthly);
  const app = session.appTransaction();

  const transaction = await own.verifyAndDecodeTransaction(bought.jwsRepresentation);
  assert.equal(transaction.bundleId, 'org.example.notes');
  assert.equal(transaction.storefront, 'USA');
  assert.equal(transaction.storefrontId, '143441');
  assert.match(transaction.appTransactionId, /^[1-9][0-9]{16}$/);

  const info = await own.verifyAndDecodeRenewalInfo(renewal.signedRenewalInfo);
  assert.equal(info.originalTransactionId, bought.originalId);
  assert.equal(info.autoRenewProductId, ids.monthly);
  assert.equal(info.autoRenewStatus, 1);
  assert.equal(info.isInBillingRetryPeriod, false);
  assert.equal(info.renewalDate, transaction.expiresDate);
  assert.equal(info.recentSubscriptionStartDate, transaction.purchaseDate);
  assert.equal(info.environment, Environment.SANDBOX);
  assert.equal(info.appTransactionId, transaction.appTransactionId);

  const decodedApp = await own.verifyAndDecodeAppTransaction(app.jwsRepresentation);
  assert.equal(decodedApp.bundleId, 'org.example.notes');
  assert.equal(decodedApp.appAppleId, 4242);
  assert.equal(decodedApp.receiptType, Environment.SANDBOX);
  assert.equal(decodedApp.appTransactionId, transaction.appTransactionId);
  assert.ok(decodedApp.originalPurchaseDate <= transaction.purchaseDate);

  const other = verifier(root, Environment.SANDBOX);
  await assert.rejects(
    other.verifyAndDecodeTransaction(bought.jwsRepresentation),
    (error) => error.status === VerificationStatus.INVALID_APP_IDENTIFIER,
  );
  await assert.rejects(
    other.verifyAndDecodeAppTransaction(app.jwsRepresentation),
    (error) => error.status === VerificationStatus.INVALID_APP_IDENTIFIER,
  );
});

test('renewal info follows the subscription: auto-renew off, then expired', async () => {
  const session = new TestSession(catalogue);
  session.environment = 'Sandbox';
  const root = new crypto.X509Certificate(session.rootCertificate).raw;
  const sandbox = verifier(root, Environment.SANDBOX);
  const bought = session.buyProduct(ids.monthly);
  session.disableAutoRenewForTransaction(bought.id);
  const off = await sandbox.verifyAndDecodeRenewalInfo(
    session.renewalInfo(bought.id).signedRenewalInfo,
  );
  assert.equal(off.autoRenewStatus, 0);
  assert.equal(off.renewalDate, undefined);
  session.expireSubscription(ids.monthly);
  const expired = await sandbox.verifyAndDecodeRenewalInfo(
    session.renewalInfo(bought.id).signedRenewalInfo,
  );
  assert.equal(expired.expirationIntent, 1);
  assert.throws(() => new TestSession(catalogue, { bundleId: '' }), RangeError);
  assert.throws(() => new TestSession(catalogue, { appAppleId: 1.5 }), RangeError);
});
