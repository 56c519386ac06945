// The app's own tests of its purchase flow, against the products of its StoreKit configuration
// file: each test starts from a fresh store and makes its service after setting it up.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { createServiceServer } from 'corvane';
import { TestSession } from 'corvane/testing';
import { buyFirstSubscription, listOwned } from '../purchase-flow.mjs';

const catalogue = ['com.example.app.filters', 'com.example.app.pro.monthly'];
const session = new TestSession('Products.storekit');
beforeEach(() => session.resetToDefaultState());

test('a new subscriber buys the monthly plan, with its free week first', async () => {
  const service = createServiceServer();
  assert.match(
    await buyFirstSubscription(service, catalogue),
    /^\d+ com\.example\.app\.pro\.monthly ×1: verified, expires .+ with \$0\.00 first; finish: done$/,
  );
  const [transaction] = session.allTransactions();
  assert.equal(transaction?.finished, true);
  assert.equal(transaction?.appAccountToken, '6F2B1C3E-0D4A-4B5C-9E8F-112233445566');
});

test('what the user answers, or the store fails with, is what the flow reports', async (t) => {
  const cases = [
    { name: 'cancel', setUp: () => (session.purchaseDialogAnswer = 'cancel'), says: 'cancelled' },
    {
      name: 'ask to buy',
      setUp: () => (session.askToBuyEnabled = true),
      says: 'waiting for approval',
    },
    {
      name: 'a network error',
      setUp: () =>
        session.setSimulatedError({ domain: 'storeKit', code: 'networkError' }, 'purchase'),
      says: /^STORE_KIT_ERROR \d+: .+/,
    },
  ];
  for (const { name, setUp, says } of cases) {
    await t.test(name, async () => {
      session.resetToDefaultState();
      setUp();
      const answer = await buyFirstSubscription(createServiceServer(), catalogue);
      if (typeof says === 'string') assert.equal(answer, says);
      else assert.match(answer, says);
      assert.equal(
        session.allTransactions().filter((t) => !t.pendingAskToBuyConfirmation).length,
        0,
      );
    });
  }
});

test('an approved ask to buy is listed as owned once the flow has finished it', async () => {
  session.askToBuyEnabled = true;
  const service = createServiceServer();
  assert.equal(await buyFirstSubscription(service, catalogue), 'waiting for approval');
  const [pending] = session.allTransactions();
  assert.ok(pending);
  session.approveAskToBuyTransaction(pending.id);
  const owned = await listOwned(service);
  assert.ok(
    owned.some((line) => line.includes('com.example.app.pro.monthly ×1: verified')),
    owned.join('\n'),
  );
});
