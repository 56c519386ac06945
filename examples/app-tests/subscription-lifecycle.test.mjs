// A subscription's life as an app's tests drive it: periods at a time rate, renewals, billing
// retry and its resolution, and a price increase the user agrees to. Renewals are forced, so no
// test waits for the store's clock.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { createServiceServer } from 'corvane';
import { listenForTransactions } from 'corvane/events';
import { TestSession } from 'corvane/testing';

const monthly = 'com.example.app.pro.monthly';
const session = new TestSession('Products.storekit');
beforeEach(() => session.resetToDefaultState());

/**
 * Buys the subscription and gives the service and the transaction.
 * @param {string} productId
 */
async function subscribe(productId) {
  const service = createServiceServer();
  const answer = await service.purchase({ productId });
  assert.equal(answer.type, 'SUCCESS');
  await service.finishTransaction({ identifier: answer.result.transaction.id });
  return { service, transaction: answer.result.transaction };
}

/**
 * The next transaction the service hears of, after `act`.
 * @param {import('corvane').CorvaneService} service
 * @param {() => void} act
 * @returns {Promise<import('corvane').Transaction>}
 */
function nextTransaction(service, act) {
  return new Promise((resolve) => {
    const subscription = listenForTransactions(
      service,
      (result) => {
        subscription.unsubscribe();
        resolve(result.transaction);
      },
      { keepAlive: true },
    );
    act();
  });
}

/** @param {import('corvane').Transaction} transaction */
const periodSeconds = (transaction) =>
  Math.round((transaction.expirationDate ?? Number.NaN) - transaction.purchaseDate);

test('a period lasts what the rate set when it began: a new rate applies from the next one', async () => {
  session.timeRate = 'oneRenewalEveryFifteenMinutes';
  const { service, transaction } = await subscribe(monthly);
  assert.equal(periodSeconds(transaction), 15 * 60);
  session.timeRate = 'oneRenewalEveryFiveMinutes';
  assert.equal(session.renewalInfo(monthly).transactionId, String(transaction.id));
  const renewal = await nextTransaction(service, () => session.forceRenewalOfSubscription(monthly));
  assert.equal(renewal.originalId, transaction.originalId);
  assert.equal(periodSeconds(renewal), 5 * 60);
});

test('a failed renewal enters billing retry, and resolving the issue renews', async () => {
  session.timeRate = 'oneRenewalEveryFifteenMinutes';
  const { service, transaction } = await subscribe(monthly);
  session.shouldEnterBillingRetryOnRenewal = true;
  session.forceRenewalOfSubscription(monthly);
  assert.equal(session.renewalInfo(monthly).state, 3); // in billing retry
  assert.deepEqual((await service.getEntitlementTransactions({})).result, []);
  const renewal = await nextTransaction(service, () =>
    session.resolveIssueForTransaction(transaction.id),
  );
  assert.equal(renewal.originalId, transaction.originalId);
  assert.equal(session.renewalInfo(monthly).state, 1); // subscribed
});

test('after the user agrees to a price increase, the next renewal is at the new price', async () => {
  session.timeRate = 'oneRenewalEveryFifteenMinutes';
  const { service, transaction } = await subscribe(monthly);
  session.requestPriceIncreaseConsentForTransaction(transaction.id, { price: '3.99' });
  assert.equal(session.renewalInfo(monthly).priceIncreaseStatus, 0); // awaiting consent
  session.consentToPriceIncreaseForTransaction(transaction.id);
  const renewal = await nextTransaction(service, () => session.forceRenewalOfSubscription(monthly));
  const renewed = session.allTransactions().find(({ id }) => id === String(renewal.id));
  assert.equal(renewed?.price, '3.99');
});
