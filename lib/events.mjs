// ESM entry of the transaction events.
import events from './events.js';

export const { listenForTransactions, TransactionSubscription } = events;
