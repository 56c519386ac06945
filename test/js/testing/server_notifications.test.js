'use strict';
// Server notifications V2: each store event reaches the webhook as one signed POST that Apple's
// SignedDataVerifier accepts, with Apple's retries, and a dead webhook never holds the store up.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const {
  AppStoreServerAPIClient,
  Environment,
  SignedDataVerifier,
} = require('@apple/app-store-server-library');
const { TestSession, catalogue, ids, corvane, eventually } = require('./support');

const bundleId = 'org.example.webhook';

// A webhook on loopback that keeps every body and answers with answer(count) (a status), or
// holds the request open when it gives null.
async function webhook(t, answer = () => 200) {
  const received = [];
  const held = [];
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => {
      body += chunk;
    });
    request.on('end', () => {
      received.push(JSON.parse(body));
      const status = answer(received.length);
      if (status === null) return held.push(response);
      response.writeHead(status).end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => {
    server.closeAllConnections();
    server.close();
  });
  return { url: `http://127.0.0.1:${server.address().port}/notifications`, received, held };
}

function session(t, hook) {
  const s = new TestSession(catalogue, { bundleId });
  s.environment = 'Sandbox';
  s.serverNotificationURL = hook.url;
  t.after(() => {
    s.serverNotificationURL = null;
  });
  const root = new crypto.X509Certificate(s.rootCertificate).raw;
  return { s, verifier: new SignedDataVerifier([root], false, Environment.SANDBOX, bundleId) };
}

test('every store event sends one notification that a server verifies', async (t) => {
  const hook = await webhook(t);
  const { s, verifier } = session(t, hook);
  let monthly;
  let coins;
  let shared;
  const steps = [
    [() => (monthly = s.buyProduct(ids.monthly)), 'SUBSCRIBED', 'INITIAL_BUY', ids.monthly],
    [() => (coins = s.buyProduct(ids.coins)), 'ONE_TIME_CHARGE', undefined, ids.coins],
    [
      () => s.disableAutoRenewForTransaction(monthly.id),
      'DID_CHANGE_RENEWAL_STATUS',
      'AUTO_RENEW_DISABLED',
      ids.monthly,
    ],
    [
      () => s.enableAutoRenewForTransaction(monthly.id),
      'DID_CHANGE_RENEWAL_STATUS',
      'AUTO_RENEW_ENABLED',
      ids.monthly,
    ],
    [
      () => s.requestPriceIncreaseConsentForTransaction(monthly.id, { price: '5.99' }),
      'PRICE_INCREASE',
      'PENDING',
      ids.monthly,
    ],
    [
      () => s.consentToPriceIncreaseForTransaction(monthly.id),
      'PRICE_INCREASE',
      'ACCEPTED',
      ids.monthly,
    ],
    [() => s.forceRenewalOfSubscription(ids.monthly), 'DID_RENEW', undefined, ids.monthly],
    [
      () => s.requestConsumptionInfoForTransaction(coins.id),
      'CONSUMPTION_REQUEST',
      undefined,
      ids.coins,
    ],
    [() => s.declineRefundForTransaction(coins.id), 'REFUND_DECLINED', undefined, ids.coins],
    [() => s.refundTransaction(coins.id), 'REFUND', undefined, ids.coins],
    [() => s.reverseRefundForTransaction(coins.id), 'REFUND_REVERSED', undefined, ids.coins],
    [
      () => (shared = s.buyProduct(ids.filters, { familyShared: true })),
      'ONE_TIME_CHARGE',
      undefined,
      ids.filters,
    ],
    [() => s.refundTransaction(shared.id), 'REVOKE', undefined, ids.filters],
    [() => s.buyProduct(ids.yearly), 'DID_CHANGE_RENEWAL_PREF', 'UPGRADE', ids.yearly],
    [() => s.buyProduct(ids.monthly), 'DID_CHANGE_RENEWAL_PREF', 'DOWNGRADE', ids.yearly],
    [() => s.expireSubscription(ids.yearly), 'EXPIRED', 'VOLUNTARY', ids.yearly],
    [() => s.buyProduct(ids.monthly), 'SUBSCRIBED', 'RESUBSCRIBE', ids.monthly],
  ];
  for (const [act, type, subtype, productId] of steps) {
    const before = hook.received.length;
    act();
    await eventually(() => hook.received.length > before).catch(() =>
      assert.fail(`no ${type} ${subtype}`),
    );
    assert.equal(hook.received.length, before + 1, type);
    const notification = await verifier.verifyAndDecodeNotification(
      hook.received[before].signedPayload,
    );
    assert.deepEqual([notification.notificationType, notification.subtype], [type, subtype]);
    assert.equal(notification.data.bundleId, bundleId);
    const transaction = await verifier.verifyAndDecodeTransaction(
      notification.data.signedTransactionInfo,
    );
    assert.equal(transaction.productId, productId, type);
    if (productId !== ids.coins && productId !== ids.filters) {
      const renewal = await verifier.verifyAndDecodeRenewalInfo(
        notification.data.signedRenewalInfo,
      );
      assert.equal(renewal.originalTransactionId, transaction.originalTransactionId, type);
    }
  }
});

test('billing retry, grace period and recovery are notified', async (t) => {
  const hook = await webhook(t);
  const { s, verifier } = session(t, hook);
  const monthly = s.buyProduct(ids.monthly);
  s.shouldEnterBillingRetryOnRenewal = true;
  s.billingGracePeriodIsEnabled = true;
  s.forceRenewalOfSubscription(ids.monthly);
  s.shouldEnterBillingRetryOnRenewal = false;
  s.resolveIssueForTransaction(monthly.id);
  await eventually(() => hook.received.length === 3);
  const decoded = await Promise.all(
    hook.received.map((body) => verifier.verifyAndDecodeNotification(body.signedPayload)),
  );
  assert.deepEqual(
    decoded.map((n) => [n.notificationType, n.subtype]),
    [
      ['SUBSCRIBED', 'INITIAL_BUY'],
      ['DID_FAIL_TO_RENEW', 'GRACE_PERIOD'],
      ['DID_RENEW', 'BILLING_RECOVERY'],
    ],
  );
});

test('a webhook that answers 500 and then 200 gets the retry, and the history keeps both', async (t) => {
  const hook = await webhook(t, (count) => (count === 1 ? 500 : 200));
  const { s, verifier } = session(t, hook);
  // An hour of store time is a few milliseconds here.
  s.timeRate = 'oneRenewalEveryTwoSeconds';
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
  s.addServerAPIKey({
    keyId: 'HOOKKEY',
    issuerId: 'hook',
    publicKey: publicKey.export({ type: 'spki', format: 'pem' }),
  });
  const server = await s.serve();
  t.after(() => server.close());
  const api = new AppStoreServerAPIClient(
    privateKey.export({ type: 'pkcs8', format: 'pem' }),
    'HOOKKEY',
    'hook',
    bundleId,
    Environment.SANDBOX,
  );
  api.urlBase = server.url;

  const { testNotificationToken } = await api.requestTestNotification();
  await eventually(() => hook.received.length === 2);
  assert.equal(hook.received[0].signedPayload, hook.received[1].signedPayload);
  const test = await verifier.verifyAndDecodeNotification(hook.received[0].signedPayload);
  assert.equal(test.notificationType, 'TEST');
  const status = await eventually(async () => {
    const answer = await api.getTestNotificationStatus(testNotificationToken);
    return answer.sendAttempts.length === 2 && answer;
  });
  assert.deepEqual(
    status.sendAttempts.map((a) => a.sendAttemptResult),
    ['UNSUCCESSFUL_HTTP_RESPONSE_CODE', 'SUCCESS'],
  );
  const history = await api.getNotificationHistory(null, {
    startDate: Date.now() - 60_000,
    endDate: Date.now() + 60_000,
    notificationType: 'TEST',
  });
  assert.equal(history.notificationHistory.length, 1);
  assert.equal(history.notificationHistory[0].sendAttempts.length, 2);

  // What the server itself changes is notified too.
  const monthly = s.buyProduct(ids.monthly);
  await api.extendSubscriptionRenewalDate(monthly.id, {
    extendByDays: 2,
    extendReasonCode: 1,
    requestIdentifier: crypto.randomUUID(),
  });
  await eventually(() => hook.received.length === 4);
  const extended = await verifier.verifyAndDecodeNotification(hook.received[3].signedPayload);
  assert.equal(extended.notificationType, 'RENEWAL_EXTENDED');
  const renewals = await api.getNotificationHistory(null, {
    startDate: Date.now() - 60_000,
    endDate: Date.now() + 60_000,
    transactionId: monthly.id,
  });
  assert.deepEqual(
    await Promise.all(
      renewals.notificationHistory.map(
        async (entry) =>
          (await verifier.verifyAndDecodeNotification(entry.signedPayload)).notificationType,
      ),
    ),
    ['SUBSCRIBED', 'RENEWAL_EXTENDED'],
  );
});

test('a webhook that never answers does not slow a purchase', async (t) => {
  const hook = await webhook(t, () => null);
  const { s } = session(t, hook);
  s.buyProduct(ids.coins);
  await eventually(() => hook.held.length === 1);
  // The first notification's POST is still unanswered while the app buys.
  const answer = await corvane().createServiceServer().purchase({ productId: ids.filters });
  assert.equal(answer.type, 'SUCCESS');
  assert.equal(hook.held.length, 1);
  assert.equal(hook.held[0].writableEnded, false);
});

test('serverNotificationURL takes an http loopback address or null', () => {
  const s = new TestSession(catalogue);
  const cases = [
    ['http://127.0.0.1:8080/hook', null],
    ['http://localhost:9/', null],
    ['http://[::1]:9/', null],
    [null, null],
    ['https://127.0.0.1/hook', RangeError],
    ['http://example.com/hook', RangeError],
    ['http://10.0.0.1/hook', RangeError],
    ['http://127.0.0.1:80@example.com/hook', RangeError],
    ['http://127.0.0.1@example.com/hook', RangeError],
    [42, TypeError],
  ];
  for (const [url, error] of cases) {
    if (error) {
      assert.throws(
        () => {
          s.serverNotificationURL = url;
        },
        error,
        String(url),
      );
    } else {
      s.serverNotificationURL = url;
      assert.equal(s.serverNotificationURL, url);
    }
  }
  s.serverNotificationURL = null;
});

// The moments a subscription runs out on its own, each notified when store time reaches it: the
// manual clock passes them all in one step, and each renewal info is the state of its moment.
// Last in the file: it leaves the process's store time months ahead of real time.
test('a subscription that runs out is notified at that moment, with the state it left', async (t) => {
  const day = 24 * 3600 * 1000;
  const withoutMonthly = JSON.parse(fs.readFileSync(catalogue, 'utf8'));
  for (const group of withoutMonthly.subscriptionGroups)
    group.subscriptions = group.subscriptions.filter((p) => p.productID !== ids.monthly);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'server-notifications-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  // `at` is when the notification's state holds: the period's end, the grace period's end (that
  // the failed renewal's info gave) or the end of billing retry (60 days of store time).
  const expiry = { at: (expires) => expires };
  const cases = [
    {
      name: 'auto-renew turned off',
      act: ({ s, bought }) => s.disableAutoRenewForTransaction(bought.id),
      expected: [
        ['DID_CHANGE_RENEWAL_STATUS', 'AUTO_RENEW_DISABLED', { status: 1, autoRenewStatus: 0 }],
        ['EXPIRED', 'VOLUNTARY', { status: 2, expirationIntent: 1, ...expiry }],
      ],
    },
    {
      name: 'a price increase declined',
      act({ s, bought }) {
        s.requestPriceIncreaseConsentForTransaction(bought.id, { price: '9.99' });
        s.declinePriceIncreaseForTransaction(bought.id);
      },
      expected: [
        ['PRICE_INCREASE', 'PENDING', { status: 1, priceIncreaseStatus: 0 }],
        ['DID_CHANGE_RENEWAL_STATUS', 'AUTO_RENEW_DISABLED', { status: 1, autoRenewStatus: 0 }],
        ['EXPIRED', 'PRICE_INCREASE', { status: 2, expirationIntent: 3, ...expiry }],
      ],
    },
    {
      name: 'a price increase left unanswered',
      act: ({ s, bought }) => s.requestPriceIncreaseConsentForTransaction(bought.id),
      expected: [
        ['PRICE_INCREASE', 'PENDING', { status: 1 }],
        ['EXPIRED', 'PRICE_INCREASE', { status: 2, expirationIntent: 3, ...expiry }],
      ],
    },
    {
      name: 'billing retry with a grace period, never recovered',
      act({ s }) {
        s.shouldEnterBillingRetryOnRenewal = true;
        s.billingGracePeriodIsEnabled = true;
      },
      expected: [
        [
          'DID_FAIL_TO_RENEW',
          'GRACE_PERIOD',
          { status: 4, isInBillingRetryPeriod: true, ...expiry },
        ],
        [
          'GRACE_PERIOD_EXPIRED',
          undefined,
          { status: 3, isInBillingRetryPeriod: true, at: (_, grace) => grace },
        ],
        [
          'EXPIRED',
          'BILLING_RETRY',
          {
            status: 2,
            expirationIntent: 2,
            isInBillingRetryPeriod: false,
            at: (e) => e + 60 * day,
          },
        ],
      ],
    },
    {
      name: 'billing retry without a grace period',
      act({ s }) {
        s.shouldEnterBillingRetryOnRenewal = true;
      },
      expected: [
        ['DID_FAIL_TO_RENEW', undefined, { status: 3, isInBillingRetryPeriod: true, ...expiry }],
        ['EXPIRED', 'BILLING_RETRY', { status: 2, expirationIntent: 2, at: (e) => e + 60 * day }],
      ],
    },
    {
      // The one way the store takes a product off sale: a configuration without it, over the
      // store file that holds its subscription.
      name: 'the product no longer for sale',
      storeFile: true,
      act({ hook, storeFile }) {
        const again = new TestSession(withoutMonthly, { bundleId, storeFile });
        again.environment = 'Sandbox';
        again.clock = 'manual';
        again.serverNotificationURL = hook.url;
        return again;
      },
      expected: [
        ['EXPIRED', 'PRODUCT_NOT_FOR_SALE', { status: 2, expirationIntent: 4, ...expiry }],
      ],
    },
  ];
  for (const { name, storeFile, act, expected } of cases) {
    const hook = await webhook(t);
    const storePath = storeFile ? path.join(folder, `${expected.length}.db`) : undefined;
    let s = new TestSession(catalogue, { bundleId, storeFile: storePath });
    s.environment = 'Sandbox';
    s.clock = 'manual';
    s.serverNotificationURL = hook.url;
    const root = new crypto.X509Certificate(s.rootCertificate).raw;
    const verifier = new SignedDataVerifier([root], false, Environment.SANDBOX, bundleId);
    const bought = s.buyProduct(ids.monthly);
    // What the session sends before a new one (which starts without a URL) takes over.
    await eventually(() => hook.received.length === 1);
    s = act({ s, bought, hook, storeFile: storePath }) ?? s;
    s.advanceTime('P4M');
    // Notifications leave in order: once this one is in, so is everything before it.
    s.buyProduct(ids.coins);
    await eventually(() => hook.received.length >= expected.length + 2).catch(() => {});
    s.serverNotificationURL = null;
    const decoded = await Promise.all(
      hook.received.map((body) => verifier.verifyAndDecodeNotification(body.signedPayload)),
    );
    assert.deepEqual(
      decoded.slice(1, -1).map((n) => [n.notificationType, n.subtype]),
      expected.map(([type, subtype]) => [type, subtype]),
      name,
    );
    let grace;
    for (const [i, [type, , state]] of expected.entries()) {
      const { data } = decoded[i + 1];
      const transaction = await verifier.verifyAndDecodeTransaction(data.signedTransactionInfo);
      const renewal = await verifier.verifyAndDecodeRenewalInfo(data.signedRenewalInfo);
      const { at, status, ...fields } = state;
      assert.equal(data.status, status, `${name}: ${type} status`);
      for (const [field, value] of Object.entries(fields))
        assert.equal(renewal[field], value, `${name}: ${type} ${field}`);
      if (at)
        assert.equal(renewal.signedDate, at(transaction.expiresDate, grace), `${name}: ${type} at`);
      grace ??= renewal.gracePeriodExpiresDate;
    }
  }
});
