'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { root, typeCheck } = require('../typescript');

const testing = JSON.stringify(path.join(root, 'lib/testing'));

// One compile: each misuse must be refused where it is marked, or the compile fails.
test('the lifecycle controls type-check as a test uses them, and misuses are refused', () => {
  const run = typeCheck(`
    import { TestSession, RenewalInfo } from ${testing};
    const session = new TestSession(null);
    session.shouldEnterBillingRetryOnRenewal = true;
    session.billingGracePeriodIsEnabled = true;
    session.timeRate = 'oneRenewalEveryTwoSeconds';
    session.disableAutoRenewForTransaction('1');
    session.enableAutoRenewForTransaction(1n);
    session.requestPriceIncreaseConsentForTransaction(1, { price: '3.99' });
    session.consentToPriceIncreaseForTransaction('1');
    session.declinePriceIncreaseForTransaction('1');
    const info: RenewalInfo = session.renewalInfo('com.example.app.pro.monthly');
    const grace: number | null = info.gracePeriodExpirationDate;
    const next: string | null = session.allTransactions()[0]?.renewalProductId ?? null;
    export const read = [info.state, info.priceIncreaseStatus, grace, next];
    // @ts-expect-error: no such rate
    session.timeRate = 'oneRenewalEverySecond';
    // @ts-expect-error: states are raw values
    export const expired: boolean = info.state === 'expired';
    // @ts-expect-error: a price is text or a number
    session.requestPriceIncreaseConsentForTransaction(1, { price: true });
  `);
  assert.equal(run.status, 0, run.stdout + run.stderr);
});

test('the server side type-checks as a server test uses it, and misuses are refused', () => {
  const run = typeCheck(`
    import { TestSession, ServedAPI, AppTransaction, ConsumptionInfo } from ${testing};
    const session = new TestSession(null, { bundleId: 'com.example.mine', appAppleId: 1234 });
    session.serverNotificationURL = 'http://127.0.0.1:8080/hook';
    session.serverNotificationURL = null;
    session.addServerAPIKey({ keyId: 'K', issuerId: 'I', publicKey: '-----BEGIN PUBLIC KEY-----' });
    export const served: Promise<ServedAPI> = session.serve({ port: 0 });
    export const signed: string = session.renewalInfo('1').signedRenewalInfo;
    export const app: AppTransaction = session.appTransaction();
    session.declineRefundForTransaction(1);
    session.reverseRefundForTransaction('1');
    session.requestConsumptionInfoForTransaction(1n);
    export const consumption: ConsumptionInfo | null = session.consumptionInfo('1');
    // @ts-expect-error: it may be null
    export const sent: ConsumptionInfo = session.consumptionInfo(1);
    // @ts-expect-error: a URL is text or null
    session.serverNotificationURL = 8080;
    // @ts-expect-error: a key needs its issuer
    session.addServerAPIKey({ keyId: 'K', publicKey: '' });
    // @ts-expect-error: the port is a number
    session.serve({ port: '8080' });
  `);
  assert.equal(run.status, 0, run.stdout + run.stderr);
});

test('back-dated purchases and the App Store requests type-check, and misuses are refused', () => {
  const run = typeCheck(`
    import { TestSession, RefundRequest } from ${testing};
    const session = new TestSession(null);
    session.buyProduct('p', { purchaseDate: new Date(0), cancelImmediately: true });
    session.buyProduct('p', { purchaseDate: 0, renewUntilNow: true });
    session.appStoreSync();
    export const answer: 'success' | 'userCancelled' = session.beginRefundRequest('1');
    export const requests: RefundRequest[] = session.refundRequests();
    session.showManageSubscriptions();
    export const shown: number | undefined = session.manageSubscriptionsRequests()[0]?.requestDate;
    // @ts-expect-error: a purchase date is a Date or milliseconds
    session.buyProduct('p', { purchaseDate: '2026-01-01' });
    // @ts-expect-error: the sheet is submitted or cancelled
    session.beginRefundRequest(1, { answer: 'later' });
  `);
  assert.equal(run.status, 0, run.stdout + run.stderr);
});
