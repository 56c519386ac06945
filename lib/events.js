'use strict';
// Transaction events: the app hears of each transaction a service takes in from the store's
// streams (an approved Ask to Buy, a renewal, a purchase made outside the app) without asking
// queryTransactions again. The native side hangs on the service class: corvane's own exports and
// the service's prototype stay exactly as they are.
const { createServiceServer } = require('./corvane.js');

const CorvaneService = Object.getPrototypeOf(createServiceServer()).constructor;
const native = CorvaneService[Symbol.for('corvane.transactionEvents')];

class TransactionSubscription {
  #handle;

  constructor(handle) {
    this.#handle = handle;
  }

  /** No further call of the listener follows; calling it again does nothing. */
  unsubscribe() {
    native.unsubscribe(this.#handle);
  }

  /** The subscription holds the event loop open until unsubscribed or unref'ed. */
  ref() {
    native.setKeepAlive(this.#handle, true);
    return this;
  }

  /** The subscription lets the process (or Worker) exit; the default. */
  unref() {
    native.setKeepAlive(this.#handle, false);
    return this;
  }
}

/**
 * Calls `listener` on this thread with each verification result that `service` takes in from the
 * store's streams, in the order its queryTransactions lists them, from now until unsubscribed or
 * until the service, the Worker or the process ends.
 */
function listenForTransactions(service, listener, options = {}) {
  const keepAlive = options !== null && typeof options === 'object' && options.keepAlive === true;
  return new TransactionSubscription(native.listen(service, listener, keepAlive));
}

module.exports = { listenForTransactions, TransactionSubscription };
