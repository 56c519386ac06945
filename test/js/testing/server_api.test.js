'use strict';
// The App Store Server API on loopback, called by Apple's own client library as a server calls
// the App Store.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const {
  AppStoreServerAPIClient,
  APIException,
  Environment,
  GetTransactionHistoryVersion,
  Order,
  ProductType,
  SignedDataVerifier,
} = require('@apple/app-store-server-library');
const { TestSession, catalogue, ids } = require('./support');

const bundleId = 'org.example.server';

function apiKey(session, keyId = 'KEY1234567', issuerId = 'issuer-1') {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
  session.addServerAPIKey({
    keyId,
    issuerId,
    publicKey: publicKey.export({ type: 'spki', format: 'pem' }),
  });
  return { keyId, issuerId, privateKey: privateKey.export({ type: 'pkcs8', format: 'pem' }) };
}

function client(url, key, bundle = bundleId) {
  const api = new AppStoreServerAPIClient(
    key.privateKey,
    key.keyId,
    key.issuerId,
    bundle,
    Environment.SANDBOX,
  );
  api.urlBase = url;
  return api;
}

async function served(t) {
  const session = new TestSession(catalogue, { bundleId });
  session.environment = 'Sandbox';
  const server = await session.serve();
  t.after(() => server.close());
  const root = new crypto.X509Certificate(session.rootCertificate).raw;
  const verifier = new SignedDataVerifier([root], false, Environment.SANDBOX, bundleId);
  return { session, server, verifier };
}

async function apiError(promise) {
  const error = await promise.then(
    () => assert.fail('expected an API error'),
    (e) => e,
  );
  assert.ok(error instanceof APIException, String(error));
  return error;
}

test('serve() answers on loopback with the endpoints a server calls', async (t) => {
  const { session, server, verifier } = await served(t);
  assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+$/);
  const api = client(server.url, apiKey(session));
  const monthly = session.buyProduct(ids.monthly);
  const coins = session.buyProduct(ids.coins);
  const filters = session.buyProduct(ids.filters);
  session.refundTransaction(filters.id);

  const info = await api.getTransactionInfo(monthly.id);
  assert.equal(
    (await verifier.verifyAndDecodeTransaction(info.signedTransactionInfo)).productId,
    ids.monthly,
  );

  const statuses = await api.getAllSubscriptionStatuses(coins.id);
  assert.equal(statuses.bundleId, bundleId);
  assert.equal(statuses.environment, Environment.SANDBOX);
  const [group] = statuses.data;
  assert.equal(group.subscriptionGroupIdentifier, ids.group);
  assert.equal(group.lastTransactions[0].status, 1);
  const renewal = await verifier.verifyAndDecodeRenewalInfo(
    group.lastTransactions[0].signedRenewalInfo,
  );
  assert.equal(renewal.autoRenewProductId, ids.monthly);

  const order = await api.lookUpOrderId(monthly.orderId);
  assert.equal(order.status, 0);
  assert.equal(
    (await verifier.verifyAndDecodeTransaction(order.signedTransactions[0])).transactionId,
    monthly.id,
  );
  assert.equal((await api.lookUpOrderId('MZZZZZZZZZ')).status, 1);

  const refunds = await api.getRefundHistory(monthly.id, null);
  assert.equal(refunds.signedTransactions.length, 1);
  assert.equal(
    (await verifier.verifyAndDecodeTransaction(refunds.signedTransactions[0])).transactionId,
    filters.id,
  );

  const token = crypto.randomUUID();
  await api.setAppAccountToken(monthly.id, { appAccountToken: token });
  const retokened = await api.getTransactionInfo(monthly.id);
  assert.equal(
    (await verifier.verifyAndDecodeTransaction(retokened.signedTransactionInfo)).appAccountToken,
    token,
  );

  const before = (await verifier.verifyAndDecodeTransaction(retokened.signedTransactionInfo))
    .expiresDate;
  const extended = await api.extendSubscriptionRenewalDate(monthly.id, {
    extendByDays: 3,
    extendReasonCode: 1,
    requestIdentifier: crypto.randomUUID(),
  });
  assert.equal(extended.success, true);
  assert.equal(extended.effectiveDate, before + 3 * 86400000);

  const requestIdentifier = crypto.randomUUID();
  await api.extendRenewalDateForAllActiveSubscribers({
    requestIdentifier,
    extendByDays: 1,
    extendReasonCode: 0,
    productId: ids.monthly,
  });
  const mass = await api.getStatusOfSubscriptionRenewalDateExtensions(
    requestIdentifier,
    ids.monthly,
  );
  assert.deepEqual([mass.complete, mass.succeededCount, mass.failedCount], [true, 1, 0]);

  await api.sendConsumptionData(coins.id, {
    customerConsented: true,
    consumptionStatus: 1,
    platform: 1,
    sampleContentProvided: false,
    deliveryStatus: 0,
    accountTenure: 0,
    playTime: 0,
    lifetimeDollarsRefunded: 0,
    lifetimeDollarsPurchased: 0,
    userStatus: 1,
  });

  const app = await api.getAppTransactionInfo(monthly.id);
  const decodedApp = await verifier.verifyAndDecodeAppTransaction(app.signedAppTransactionInfo);
  assert.equal(decodedApp.bundleId, bundleId);
});

test('the history pages by revision, sorted and filtered as asked, in v1 and v2', async (t) => {
  const { session, server, verifier } = await served(t);
  const api = client(server.url, apiKey(session));
  const bought = [];
  for (let i = 0; i < 23; i++) bought.push(session.buyProduct(ids.coins).id);
  const subscription = session.buyProduct(ids.monthly).id;
  const decode = async (page) =>
    Promise.all(
      page.signedTransactions.map(
        async (jws) => (await verifier.verifyAndDecodeTransaction(jws)).transactionId,
      ),
    );

  for (const version of [GetTransactionHistoryVersion.V1, GetTransactionHistoryVersion.V2]) {
    const seen = [];
    let revision = null;
    let pages = 0;
    for (;;) {
      const page = await api.getTransactionHistory(
        bought[0],
        revision,
        { sort: Order.DESCENDING },
        version,
      );
      seen.push(...(await decode(page)));
      revision = page.revision;
      pages++;
      if (!page.hasMore) break;
    }
    assert.equal(pages, 2, version);
    assert.deepEqual(seen, [subscription, ...bought.slice().reverse()], version);
  }
  const filtered = await api.getTransactionHistory(
    bought[0],
    null,
    { productTypes: [ProductType.AUTO_RENEWABLE] },
    GetTransactionHistoryVersion.V2,
  );
  assert.deepEqual(await decode(filtered), [subscription]);
  assert.equal(filtered.hasMore, false);
});

test('errors come as Apple error bodies', async (t) => {
  const { session, server } = await served(t);
  const api = client(server.url, apiKey(session));
  const coins = session.buyProduct(ids.coins);
  const cases = [
    ['unknown transaction', () => api.getTransactionInfo('999999'), 404, 4040010],
    ['not a transaction id', () => api.getTransactionInfo('abc'), 400, 4000006],
    [
      'a revision it never gave',
      () => api.getTransactionHistory(coins.id, 'bm9wZQ', {}, GetTransactionHistoryVersion.V2),
      400,
      4000005,
    ],
    [
      'a non-subscription extended',
      () =>
        api.extendSubscriptionRenewalDate(coins.id, {
          extendByDays: 1,
          extendReasonCode: 0,
          requestIdentifier: 'r',
        }),
      403,
      4030004,
    ],
    [
      'too many days',
      () =>
        api.extendSubscriptionRenewalDate(coins.id, {
          extendByDays: 91,
          extendReasonCode: 0,
          requestIdentifier: 'r',
        }),
      400,
      4000009,
    ],
    [
      'an unknown extension request',
      () => api.getStatusOfSubscriptionRenewalDateExtensions('none', ids.monthly),
      404,
      4040009,
    ],
  ];
  for (const [name, call, status, code] of cases) {
    const error = await apiError(call());
    assert.deepEqual([error.httpStatusCode, error.apiError], [status, code], name);
  }
});

test('consumption information is checked as Apple checks it and kept for the test to read', async (t) => {
  const { session, server } = await served(t);
  const api = client(server.url, apiKey(session));
  const coins = session.buyProduct(ids.coins);
  const monthly = session.buyProduct(ids.monthly);
  const filters = session.buyProduct(ids.filters);
  const v1 = {
    customerConsented: true,
    consumptionStatus: 2,
    platform: 1,
    sampleContentProvided: false,
    deliveryStatus: 0,
    appAccountToken: '',
    accountTenure: 3,
    playTime: 7,
    lifetimeDollarsRefunded: 0,
    lifetimeDollarsPurchased: 4,
    userStatus: 1,
    refundPreference: 2,
  };
  const v2 = { customerConsented: true, sampleContentProvided: true, deliveryStatus: 'DELIVERED' };
  assert.equal(session.consumptionInfo(coins.id), null);
  await api.sendConsumptionData(coins.id, v1);
  assert.deepEqual(session.consumptionInfo(coins.id), v1);
  // The latest request stands; the second version takes any In-App Purchase.
  const prorated = { ...v2, consumptionPercentage: 25000, refundPreference: 'GRANT_PRORATED' };
  await api.sendConsumptionInformation(coins.id, prorated);
  assert.deepEqual(session.consumptionInfo(coins.id), prorated);
  await api.sendConsumptionInformation(filters.id, v2);
  assert.deepEqual(session.consumptionInfo(filters.id), v2);

  const refused = [
    ['no consent', 1, coins, { ...v1, customerConsented: false }, 4000035],
    [
      'consent missing',
      2,
      coins,
      { sampleContentProvided: true, deliveryStatus: 'DELIVERED' },
      4000035,
    ],
    ['consumption status out of range', 1, coins, { ...v1, consumptionStatus: 4 }, 4000034],
    ['platform as text', 1, coins, { ...v1, platform: '1' }, 4000039],
    ['delivery status out of range', 1, coins, { ...v1, deliveryStatus: 6 }, 4000036],
    ['app account token not a UUID', 1, coins, { ...v1, appAccountToken: 'x' }, 4000033],
    ['account tenure out of range', 1, coins, { ...v1, accountTenure: 8 }, 4000032],
    ['play time negative', 1, coins, { ...v1, playTime: -1 }, 4000040],
    ['lifetime refunds a fraction', 1, coins, { ...v1, lifetimeDollarsRefunded: 1.5 }, 4000038],
    ['lifetime purchases out of range', 1, coins, { ...v1, lifetimeDollarsPurchased: 8 }, 4000037],
    ['user status out of range', 1, coins, { ...v1, userStatus: 5 }, 4000042],
    ['sample content as a number', 1, coins, { ...v1, sampleContentProvided: 0 }, 4000041],
    ['refund preference out of range', 1, coins, { ...v1, refundPreference: 4 }, 4000044],
    ['a non-consumable in the first version', 1, filters, v1, 4000047],
    ['delivery status by number', 2, coins, { ...v2, deliveryStatus: 0 }, 4000036],
    ['delivery status missing', 2, coins, { ...v2, deliveryStatus: undefined }, 4000036],
    ['sample content missing', 2, coins, { ...v2, sampleContentProvided: undefined }, 4000041],
    ['refund preference unknown', 2, coins, { ...v2, refundPreference: 'GRANT' }, 4000044],
    ['percentage above 100 %', 2, coins, { ...v2, consumptionPercentage: 100001 }, 4000207],
    [
      'percentage of an undelivered purchase',
      2,
      coins,
      { ...v2, deliveryStatus: 'UNDELIVERED_OTHER', consumptionPercentage: 10 },
      4000208,
    ],
    ['percentage of a subscription', 2, monthly, { ...v2, consumptionPercentage: 0 }, 4000209],
  ];
  for (const [name, version, transaction, body, code] of refused) {
    const send = version === 1 ? 'sendConsumptionData' : 'sendConsumptionInformation';
    const error = await apiError(api[send](transaction.id, body));
    assert.deepEqual([error.httpStatusCode, error.apiError], [400, code], name);
  }
  // A refused request changes nothing.
  assert.deepEqual(session.consumptionInfo(coins.id), prorated);
  assert.equal(session.consumptionInfo(monthly.id), null);
  assert.throws(() => session.consumptionInfo(999999), /unknown transaction 999999/);
  await assert.rejects(api.sendConsumptionData('999999', v1), (e) => e.apiError === 4040010);
});

test('a bad, expired or foreign bearer token gets 401', async (t) => {
  const { session, server } = await served(t);
  const key = apiKey(session);
  const coins = session.buyProduct(ids.coins);
  const stranger = (() => {
    const { privateKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
    return { ...key, privateKey: privateKey.export({ type: 'pkcs8', format: 'pem' }) };
  })();
  const expired = client(server.url, key);
  expired.createBearerToken = () =>
    require('jsonwebtoken').sign({ bid: bundleId, iat: 1000, exp: 1300 }, key.privateKey, {
      algorithm: 'ES256',
      keyid: key.keyId,
      issuer: key.issuerId,
      audience: 'appstoreconnect-v1',
    });
  const cases = [
    ['a key it does not know', client(server.url, { ...key, keyId: 'UNKNOWN' })],
    ['a signature of another key', client(server.url, stranger)],
    ['another issuer', client(server.url, { ...key, issuerId: 'issuer-2' })],
    ['another app', client(server.url, key, 'com.example.other')],
    ['an expired token', expired],
  ];
  for (const [name, api] of cases) {
    const error = await apiError(api.getTransactionInfo(coins.id));
    assert.equal(error.httpStatusCode, 401, name);
  }
  assert.ok((await client(server.url, key).getTransactionInfo(coins.id)).signedTransactionInfo);
});

test('bad keys and ports are refused with the accepted values', async () => {
  const session = new TestSession(catalogue);
  const cases = [
    [() => session.addServerAPIKey({ keyId: 'K', issuerId: 'I' }), TypeError],
    [
      () => session.addServerAPIKey({ keyId: 'K', issuerId: 'I', publicKey: 'not a key' }),
      RangeError,
    ],
    [() => session.addServerAPIKey(null), TypeError],
    [() => session.serve({ port: 70000 }), RangeError],
    [() => session.serve({ port: 1.5 }), RangeError],
    [() => session.serve({ port: '80' }), TypeError],
  ];
  for (const [call, error] of cases) assert.throws(call, error, String(call));
});
