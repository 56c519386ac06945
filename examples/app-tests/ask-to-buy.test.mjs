import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createServiceServer } from 'corvane';
import { listenForTransactions } from 'corvane/events';
import { TestSession } from 'corvane/testing';

test('an approved ask-to-buy purchase reaches the app', async () => {
  const session = new TestSession('Products.storekit'); // or its parsed JSON; none: an empty store
  session.askToBuyEnabled = true;
  const service = createServiceServer(); // made after loading: it starts from this store
  const answer = await service.purchase({ productId: 'com.example.app.filters' });
  assert.equal(answer.type, 'PENDING');

  // The approval arrives on the store's update stream, as the app's listener hears it.
  const heard = new Promise((resolve) => {
    const subscription = listenForTransactions(
      service,
      (result) => {
        subscription.unsubscribe();
        resolve(result.transaction.productId);
      },
      { keepAlive: true }, // the test has nothing else to wait for
    );
  });
  const [pending] = session.allTransactions();
  assert.ok(pending?.pendingAskToBuyConfirmation);
  session.approveAskToBuyTransaction(pending.id);
  assert.equal(await heard, 'com.example.app.filters');
});
