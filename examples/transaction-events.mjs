import { listenForTransactions } from 'corvane/events';
import { service, session } from './store.cjs';

/** @param {import('corvane').TransactionVerificationResult} result */
async function deliver(result) {
  if (result.type === 'VERIFIED') console.log('unlocked', result.transaction.productId);
  await service.finishTransaction({ identifier: result.transaction.id });
}

// At launch: subscribe first, then take what was waiting before the subscription.
const subscription = listenForTransactions(
  service,
  async (result) => {
    await deliver(result);
    subscription.unsubscribe(); // this sample waits for one event; an app keeps listening
  },
  { keepAlive: true }, // hold the process open until then
);
for (const result of (await service.queryTransactions({})).results) await deliver(result);

// A purchase made outside the app (another device, an offer code) arrives as an event; the
// development build's session makes one.
session?.buyProduct('com.example.app.filters');
