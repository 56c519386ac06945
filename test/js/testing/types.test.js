'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { root, typeCheck } = require('../typescript');

const testing = JSON.stringify(path.join(root, 'lib/testing'));

test('the lifecycle controls and renewal info type-check as a test would use them', () => {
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
  `);
  assert.equal(run.status, 0, run.stdout + run.stderr);
});

test('the types refuse a rate or a renewal state StoreKit Testing does not have', () => {
  const run = typeCheck(`
    import { TestSession } from ${testing};
    const session = new TestSession(null);
    session.timeRate = 'oneRenewalEverySecond';
    export const expired: boolean = session.renewalInfo('p').state === 'expired';
  `);
  assert.notEqual(run.status, 0);
  assert.match(run.stdout, /oneRenewalEverySecond/);
  assert.match(run.stdout, /error TS2367/);
});
