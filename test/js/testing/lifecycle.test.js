'use strict';
// A subscription's life through TestSession and a service object: time-rate tables, plan changes
// within a group, billing retry and grace, auto-renew and price increases.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { TestSession, catalogue, ids, corvane, eventually } = require('./support');

const second = 1000;
const minute = 60 * second;
const hour = 60 * minute;
const day = 24 * hour;

// The example catalogue, settings as given, and one plan in a group of its own per period (no
// offers), so that each can be bought alone.
const periods = ['P1W', 'P1M', 'P2M', 'P3M', 'P6M', 'P1Y'];
function configuration(settings = {}) {
  const json = JSON.parse(fs.readFileSync(catalogue, 'utf8'));
  Object.assign(json.settings, settings);
  const template = json.subscriptionGroups[0];
  for (const period of periods) {
    const plan = { ...template.subscriptions[0], adHocOffers: [], winbackOffers: [] };
    delete plan.introductoryOffer;
    Object.assign(plan, {
      productID: `plan.${period}`,
      recurringSubscriptionPeriod: period,
      subscriptionGroupID: `group.${period}`,
      internalID: `plan-${period}`,
    });
    json.subscriptionGroups.push({
      ...template,
      id: `group.${period}`,
      name: period,
      subscriptions: [plan],
    });
  }
  return json;
}

const session = new TestSession(configuration());
test.beforeEach(() => session.resetToDefaultState());

const latest = () => session.allTransactions().at(-1);
const entitled = async (service) =>
  (await service.getEntitlementTransactions({})).result.map((r) => r.transaction.productId);

test('each time rate renews every period as its table says', () => {
  const m = (n) => n * minute;
  // Renewal times for P1W, P1M, P2M, P3M, P6M and P1Y.
  const table = {
    monthlyRenewalEveryThirtySeconds: [10 * second, 30 * second, m(1), m(1.5), m(3), m(6)],
    monthlyRenewalEveryFiveMinutes: [m(3), m(5), m(10), m(15), m(30), hour],
    monthlyRenewalEveryFifteenMinutes: [m(5), m(15), m(30), m(45), m(90), 3 * hour],
    monthlyRenewalEveryThirtyMinutes: [m(10), m(30), hour, m(90), 3 * hour, 6 * hour],
    monthlyRenewalEveryHour: [m(15), hour, 2 * hour, 3 * hour, 6 * hour, 12 * hour],
    oneRenewalEveryTwoSeconds: Array(6).fill(2 * second),
    oneRenewalEveryTenSeconds: Array(6).fill(10 * second),
    oneRenewalEveryThirtySeconds: Array(6).fill(30 * second),
    oneRenewalEveryMinute: Array(6).fill(minute),
    oneRenewalEveryFiveMinutes: Array(6).fill(m(5)),
    oneRenewalEveryFifteenMinutes: Array(6).fill(m(15)),
    // Scaled rates: a day takes the named time; months and years are 30 and 365 days.
    oneSecondIsOneDay: [7, 30, 60, 90, 180, 365].map((days) => days * second),
    oneMinuteIsOneDay: [7, 30, 60, 90, 180, 365].map((days) => days * minute),
    fiveMinutesIsOneDay: [7, 30, 60, 90, 180, 365].map((days) => days * m(5)),
    thirtyMinutesIsOneDay: [7, 30, 60, 90, 180, 365].map((days) => days * m(30)),
    oneHourIsOneDay: [7, 30, 60, 90, 180, 365].map((days) => days * hour),
  };
  for (const [rate, lengths] of Object.entries(table)) {
    session.timeRate = rate;
    assert.equal(session.timeRate, rate);
    periods.forEach((period, i) => {
      const t = session.buyProduct(`plan.${period}`);
      assert.equal(t.expirationDate - t.purchaseDate, lengths[i], `${rate} ${period}`);
    });
    session.clearTransactions();
  }
  session.timeRate = 'realTime';
  const week = session.buyProduct('plan.P1W');
  assert.equal(week.expirationDate - week.purchaseDate, 7 * day);
});

test('each time rate sets the grace and billing retry periods', () => {
  session.shouldEnterBillingRetryOnRenewal = true;
  session.billingGracePeriodIsEnabled = true;
  // Grace for a weekly plan, grace for the others, billing retry.
  const table = {
    realTime: [6 * day, 16 * day, 60 * day],
    monthlyRenewalEveryThirtySeconds: [9 * second, 15 * second, minute],
    oneRenewalEveryTwoSeconds: [2 * second, 2 * second, 4 * second],
    oneRenewalEveryMinute: [minute, minute, 2 * minute],
    oneRenewalEveryFifteenMinutes: [15 * minute, 15 * minute, 30 * minute],
  };
  for (const [rate, [weeklyGrace, grace, retry]] of Object.entries(table)) {
    session.timeRate = rate;
    for (const [period, expected] of [
      ['P1W', weeklyGrace],
      ['P1Y', grace],
    ]) {
      session.buyProduct(`plan.${period}`);
      session.forceRenewalOfSubscription(`plan.${period}`); // fails into billing retry now
      const failed = latest();
      assert.equal(failed.isInBillingRetry, true);
      assert.equal(failed.gracePeriodExpirationDate - failed.expirationDate, expected, rate);
      assert.equal(failed.billingRetryEndDate - failed.expirationDate, retry, rate);
    }
    session.clearTransactions();
  }
});

test('.storekit settings turn billing retry and grace on, and a reset returns to them', () => {
  const configured = new TestSession(
    configuration({ _renewalBillingIssuesEnabled: true, _billingGracePeriodEnabled: true }),
  );
  assert.equal(configured.shouldEnterBillingRetryOnRenewal, true);
  assert.equal(configured.billingGracePeriodIsEnabled, true);
  configured.shouldEnterBillingRetryOnRenewal = false;
  configured.resetToDefaultState();
  assert.equal(configured.shouldEnterBillingRetryOnRenewal, true);
  assert.throws(() => {
    configured.billingGracePeriodIsEnabled = 'yes';
  }, TypeError);
  // Every TestSession drives the one store: the other tests' configuration again.
  new TestSession(configuration());
});

test('a downgrade takes effect at the next renewal; buying the running plan takes it back', async () => {
  const service = corvane().createServiceServer();
  const yearly = (await service.purchase({ productId: ids.yearly })).result.transaction;
  const answer = await service.purchase({ productId: ids.monthly });
  assert.equal(answer.type, 'SUCCESS');
  assert.equal(String(answer.result.transaction.id), String(yearly.id), 'the running plan');
  assert.deepEqual(await entitled(service), [ids.yearly]);
  const info = session.renewalInfo(ids.yearly);
  assert.equal(info.currentProductId, ids.yearly);
  assert.equal(info.autoRenewPreference, ids.monthly);

  await service.purchase({ productId: ids.yearly });
  assert.equal(session.renewalInfo(ids.monthly).autoRenewPreference, ids.yearly);
  assert.throws(() => session.renewalInfo('com.typo'), {
    name: 'RangeError',
    message: /unknown product "com\.typo"/,
  });
  await service.purchase({ productId: ids.monthly });

  session.forceRenewalOfSubscription(ids.yearly);
  const renewal = latest();
  assert.equal(renewal.productId, ids.monthly);
  assert.equal(renewal.originalId, String(yearly.id));
  assert.equal(renewal.price, '2.99');
  assert.equal(session.allTransactions()[0].isUpgraded, false);
  assert.deepEqual(await entitled(service), [ids.monthly]);
});

test('a failed renewal enters billing retry, grace keeps access, resolving renews', async () => {
  session.shouldEnterBillingRetryOnRenewal = true;
  session.billingGracePeriodIsEnabled = true;
  const service = corvane().createServiceServer();
  const bought = (await service.purchase({ productId: 'plan.P1M' })).result.transaction;
  session.forceRenewalOfSubscription('plan.P1M');
  const info = session.renewalInfo(String(bought.id));
  assert.equal(info.state, 4, 'inGracePeriod');
  assert.equal(info.isInBillingRetry, true);
  assert.equal(info.willAutoRenew, true);
  assert.ok(info.gracePeriodExpirationDate > Date.now() + 15 * day);
  assert.deepEqual(await entitled(service), ['plan.P1M'], 'grace keeps the entitlement');

  session.resolveIssueForTransaction(info.transactionId);
  const renewal = latest();
  assert.equal(renewal.transactionReason, 'RENEWAL');
  assert.ok(Math.abs(renewal.purchaseDate - Date.now()) < minute, 'renewed at resolution');
  const after = session.renewalInfo('plan.P1M');
  assert.equal(after.state, 1, 'subscribed');
  assert.equal(after.transactionId, renewal.id);
  assert.equal(after.gracePeriodExpirationDate, null);
  const cached = await eventually(async () => {
    const listed = (await service.queryTransactions({})).results.map((r) =>
      String(r.transaction.id),
    );
    return listed.includes(renewal.id);
  });
  assert.ok(cached, 'the renewal reaches the app');
});

test('billing retry that runs out expires the subscription for a billing error', async () => {
  session.clock = 'manual';
  session.shouldEnterBillingRetryOnRenewal = true;
  const service = corvane().createServiceServer();
  await service.purchase({ productId: 'plan.P1M' });
  session.advanceTime('P1M');
  assert.equal(session.renewalInfo('plan.P1M').state, 3, 'inBillingRetryPeriod');
  assert.deepEqual(await entitled(service), [], 'no grace period: no access');
  session.advanceTime('P59D');
  assert.equal(session.renewalInfo('plan.P1M').state, 3, 'sixty days of retry');
  session.advanceTime('P1D');
  const info = session.renewalInfo('plan.P1M');
  assert.equal(info.state, 2, 'expired');
  assert.equal(info.expirationReason, 2, 'billingError');
  assert.equal(info.willAutoRenew, false);
  assert.equal(session.allTransactions().length, 1, 'never renewed');
});

test('auto-renew turned off expires the subscription at period end', async () => {
  session.clock = 'manual';
  const service = corvane().createServiceServer();
  const t = (await service.purchase({ productId: 'plan.P1M' })).result.transaction;
  session.disableAutoRenewForTransaction(String(t.id));
  assert.equal(session.allTransactions()[0].autoRenewEnabled, false);
  const pending = session.renewalInfo('plan.P1M');
  assert.deepEqual(
    [pending.state, pending.willAutoRenew, pending.expirationReason],
    [1, false, null],
  );
  session.advanceTime('P1M');
  const info = session.renewalInfo('plan.P1M');
  assert.equal(info.state, 2, 'expired with its period');
  assert.equal(info.expirationReason, 1, 'autoRenewDisabled');
  assert.deepEqual(await entitled(service), []);
  assert.equal(session.allTransactions().length, 1);
  assert.throws(() => session.enableAutoRenewForTransaction(String(t.id)), /has expired/);
  assert.throws(
    () => session.disableAutoRenewForTransaction(session.buyProduct(ids.coins).id),
    /is not of a subscription/,
  );
});

test('a price increase renews at the new price with consent; declined, the subscription ends', async () => {
  const consented = session.buyProduct('plan.P1M');
  session.requestPriceIncreaseConsentForTransaction(consented.id, { price: '4.49' });
  assert.equal(session.renewalInfo('plan.P1M').priceIncreaseStatus, 0);
  session.consentToPriceIncreaseForTransaction(consented.id);
  assert.equal(session.renewalInfo('plan.P1M').priceIncreaseStatus, 1);
  session.forceRenewalOfSubscription('plan.P1M');
  assert.equal(JSON.parse(latest().jsonRepresentation).price, 4490);
  assert.equal(session.renewalInfo('plan.P1M').priceIncreaseStatus, null);
  assert.throws(
    () => session.requestPriceIncreaseConsentForTransaction(consented.id, { price: '-1' }),
    RangeError,
  );
  assert.throws(
    () =>
      session.requestPriceIncreaseConsentForTransaction(consented.id, { price: '1'.repeat(20) }),
    /out of range/,
  );

  session.clearTransactions();
  session.clock = 'manual';
  const service = corvane().createServiceServer();
  const t = (await service.purchase({ productId: 'plan.P1M' })).result.transaction;
  session.requestPriceIncreaseConsentForTransaction(String(t.id));
  session.declinePriceIncreaseForTransaction(String(t.id));
  assert.equal(session.renewalInfo('plan.P1M').willAutoRenew, false);
  session.advanceTime('P1M');
  const info = session.renewalInfo('plan.P1M');
  assert.equal(info.state, 2, 'expired with its period');
  assert.equal(info.expirationReason, 3, 'didNotConsentToPriceIncrease');
  assert.equal(info.priceIncreaseStatus, null);
  assert.deepEqual(await entitled(service), []);
  assert.throws(() => session.consentToPriceIncreaseForTransaction(String(t.id)), /no pending/);
});
