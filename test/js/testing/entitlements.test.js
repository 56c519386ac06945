'use strict';
// Current entitlements as StoreKit documents them for non-renewing subscriptions: the latest
// transaction of each product, finished or not, and none that was refunded.
const test = require('node:test');
const assert = require('node:assert/strict');
const { TestSession, catalogue, ids, corvane } = require('./support');

const session = new TestSession(catalogue);

test('a non-renewing subscription entitles by its latest purchase that is not refunded', async () => {
  session.resetToDefaultState();
  const service = corvane().createServiceServer();
  const entitled = async () =>
    (await service.getEntitlementTransactions({})).result.map((r) => [
      r.transaction.productId,
      String(r.transaction.id),
    ]);
  const buy = async (productId) => (await service.purchase({ productId })).result.transaction;

  const first = await buy(ids.backupPass);
  await service.finishTransaction({ identifier: first.id });
  const second = await buy(ids.backupPass);
  const filters = await buy(ids.filters);
  assert.deepEqual(await entitled(), [
    [ids.backupPass, String(second.id)],
    [ids.filters, String(filters.id)],
  ]);

  session.refundTransaction(String(second.id));
  assert.deepEqual(await entitled(), [
    [ids.backupPass, String(first.id)],
    [ids.filters, String(filters.id)],
  ]);
  session.refundTransaction(String(first.id));
  assert.deepEqual(await entitled(), [[ids.filters, String(filters.id)]]);
});
