#pragma once

// Transaction events: a script listener called on its environment's thread with each
// verification result that a service object takes in from the store's streams. The service's
// exports and prototype are fixed, so the hook hangs on the CorvaneService class under a
// registered symbol, for lib/events.js to wrap; apps use that entry, not the hook.

#include <node_api.h>

namespace corvane {

// The registered symbol's description.
inline constexpr char kTransactionEventsKey[] = "corvane.transactionEvents";

// Defines the hook, {listen, unsubscribe, setKeepAlive}, frozen, on `serviceClass`:
// - listen(service, listener, keepAlive): a subscription handle; throws TypeError when `service`
//   is not a CorvaneService or `listener` is not a function.
// - unsubscribe(handle): no call follows, and the subscription lets go of the service and the
//   listener; again, or after the environment's teardown, does nothing.
// - setKeepAlive(handle, keepAlive): whether the subscription holds the event loop open.
void DefineTransactionEvents(napi_env env, napi_value serviceClass);

}  // namespace corvane
