// ESM entry of the transaction events: the CommonJS entry's names, and the module as its default.
import events from './events.js';

export const { listenForTransactions, TransactionSubscription } = events;
export default events;
