'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { TestSession, catalogue, ids, corvane, eventually } = require('./support');

const { listenForTransactions } = require('../../../lib/events.js');

const session = new TestSession(catalogue);
test.beforeEach(() => session.resetToDefaultState());

test('appStoreSync delivers each unfinished transaction again on updates once, finished ones not', async () => {
  const service = corvane().createServiceServer();
  const heard = [];
  const subscription = listenForTransactions(service, (result) =>
    heard.push(String(result.transaction.id)),
  );
  const coins = session.buyProduct(ids.coins);
  const filters = session.buyProduct(ids.filters);
  await eventually(() => heard.length === 2);
  await service.finishTransaction({ identifier: Number(coins.id) });
  // One a test delivers under a stored transaction's id, and one of its own.
  session.deliverTransaction({ id: filters.id, productId: ids.filters }, { stream: 'unfinished' });
  session.deliverTransaction({ id: 777, productId: ids.coins }, { stream: 'unfinished' });

  session.appStoreSync();

  await eventually(() => heard.length === 4);
  await new Promise(setImmediate);
  subscription.unsubscribe();
  assert.deepEqual(heard, [coins.id, filters.id, filters.id, '777']);
});

test('a refund request is answered by the session and recorded when submitted', () => {
  const bought = session.buyProduct(ids.filters);
  assert.equal(session.beginRefundRequest(bought.id, { answer: 'cancel' }), 'userCancelled');
  assert.deepEqual(session.refundRequests(), [], 'a cancelled sheet asks nothing');
  assert.equal(session.beginRefundRequest(bought.id), 'success');
  const [request] = session.refundRequests();
  assert.equal(request.transactionId, bought.id);
  assert.ok(request.requestDate >= bought.purchaseDate);
  assert.equal(session.allTransactions()[0].revocationDate, null, 'the App Store decides later');

  const refunded = session.buyProduct(ids.coins);
  session.refundTransaction(refunded.id);
  const refusals = [
    [bought.id, /\(duplicateRequest\)/],
    [refunded.id, /\(duplicateRequest\).*refunded/],
    ['999999', /\(failed\).*unknown/],
  ];
  for (const [id, message] of refusals)
    assert.throws(() => session.beginRefundRequest(id), { constructor: Error, message });
  assert.throws(() => session.beginRefundRequest(bought.id, { answer: 'yes' }), RangeError);
  assert.throws(() => session.beginRefundRequest(bought.id, { anser: 'cancel' }), TypeError);
  assert.equal(session.refundRequests().length, 1);
  session.clearTransactions();
  assert.deepEqual(session.refundRequests(), []);
  session.beginRefundRequest(session.buyProduct(ids.coins).id);
  assert.deepEqual(new TestSession(catalogue).refundRequests(), [], 'nor a new history');
});

test('the manage-subscriptions sheet is recorded until a reset', () => {
  session.showManageSubscriptions();
  session.showManageSubscriptions();
  assert.equal(session.manageSubscriptionsRequests().length, 2);
  assert.equal(typeof session.manageSubscriptionsRequests()[0].requestDate, 'number');
  session.resetToDefaultState();
  assert.deepEqual(session.manageSubscriptionsRequests(), []);
});
