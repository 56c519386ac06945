'use strict';
// Transaction events: the app hears of each transaction a service takes in from the store's
// streams (an approved Ask to Buy, a renewal, a purchase made outside the app) without asking
// queryTransactions again. corvane's exports and the service's prototype stay exactly as they
// are, so the native side hangs on the service's class under a registered symbol.
const hookKey = Symbol.for('corvane.transactionEvents');

// The hook of the service's own class: each environment (a Worker's too) has its own.
function hookOf(service) {
  const prototype =
    service !== null && typeof service === 'object' && Object.getPrototypeOf(service);
  const hook =
    prototype && typeof prototype.constructor === 'function' && prototype.constructor[hookKey];
  if (!hook) throw new TypeError('Expected a CorvaneService as the first argument');
  return hook;
}

class TransactionSubscription {
  #hook;
  #handle;

  constructor(hook, handle) {
    this.#hook = hook;
    this.#handle = handle;
  }

  /** No further call of the listener follows; calling it again does nothing. */
  unsubscribe() {
    this.#hook.unsubscribe(this.#handle);
  }

  /** The subscription holds the event loop open until unsubscribed or unref'ed. */
  ref() {
    this.#hook.setKeepAlive(this.#handle, true);
    return this;
  }

  /** The subscription lets the process (or Worker) exit; the default. */
  unref() {
    this.#hook.setKeepAlive(this.#handle, false);
    return this;
  }
}

/**
 * Calls `listener` on this thread with each verification result that `service` takes in from the
 * store's streams, in the order its queryTransactions lists them, from now until unsubscribed or
 * until the service is collected or the Worker or the process ends.
 */
function listenForTransactions(service, listener, options = {}) {
  const hook = hookOf(service);
  const keepAlive = options !== null && typeof options === 'object' && options.keepAlive === true;
  return new TransactionSubscription(hook, hook.listen(service, listener, keepAlive));
}

module.exports = { listenForTransactions, TransactionSubscription };
