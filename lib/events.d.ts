// Types of corvane/events: transaction events of a service object.

import type { CorvaneService } from './corvane';
import type { TransactionVerificationResult } from './types/messages';

export interface ListenOptions {
  /** Hold the event loop open while subscribed; by default a subscription lets the process exit. */
  keepAlive?: boolean | undefined;
}

export class TransactionSubscription {
  private constructor();
  /** No further call of the listener follows, even for results already arrived; idempotent. */
  unsubscribe(): void;
  /** Hold the event loop open until unsubscribed or unref'ed. */
  ref(): this;
  /** Let the process (or Worker) exit while subscribed; the default. */
  unref(): this;
}

/**
 * Calls `listener` on the calling thread with each verification result that `service` takes in
 * from the store's streams (an approved Ask to Buy, a renewal, a purchase made outside the app,
 * unfinished transactions at launch), in the order queryTransactions lists them, until
 * unsubscribed or until the service is collected or the Worker or process ends. Purchases made
 * through `service.purchase` are not among them: their promise carries them. A throwing listener
 * is the process's uncaught exception.
 * @throws TypeError "Expected a CorvaneService as the first argument"
 * @throws TypeError "Expected a function as the listener"
 */
export function listenForTransactions(
  service: CorvaneService,
  listener: (result: TransactionVerificationResult) => void,
  options?: ListenOptions,
): TransactionSubscription;
