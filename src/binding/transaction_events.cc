#include "binding/transaction_events.h"

#include <uv.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "binding/service_class.h"
#include "binding/text_strings.h"
#include "napi/arguments.h"
#include "napi/descriptors.h"
#include "napi/guard.h"
#include "napi/rollback.h"
#include "service/service_server.h"

namespace corvane {
namespace {

// One subscription, from `listen` until its handle has closed. Owned by its handle (`self`); the
// script handle holds it weakly, so dropping that handle does not end the subscription. It holds
// its service object, so that a service made only to be listened to is not collected.
struct TransactionSubscription {
  napi_env env = nullptr;
  napi_ref service = nullptr;
  napi_ref listener = nullptr;
  napi_async_context context = nullptr;
  uv_async_t handle{};
  napi_async_cleanup_hook_handle cleanupHook = nullptr;
  std::optional<TransactionObservation> observation;

  // Shared with the observers' threads.
  std::mutex mutex;
  bool open = true;    // false once the handle is closing: nothing may signal it then
  bool ended = false;  // the billing manager is gone (its environment is being torn down)
  std::vector<std::shared_ptr<const TransactionVerificationResult>> arrived;

  bool closing = false;  // script thread
  std::shared_ptr<TransactionSubscription> self;
};

void OnClosed(uv_handle_t* handle) {
  auto* subscription = static_cast<TransactionSubscription*>(handle->data);
  napi_remove_async_cleanup_hook(subscription->cleanupHook);
  const auto last = std::move(subscription->self);
}

// Script thread. Stopping the observation first means no thread touches the subscription after.
void Close(TransactionSubscription& subscription) {
  if (subscription.closing) return;
  subscription.closing = true;
  if (subscription.observation) subscription.observation->stop();
  {
    std::lock_guard lock(subscription.mutex);
    subscription.open = false;
    subscription.arrived.clear();
  }
  napi_delete_reference(subscription.env, subscription.listener);
  napi_delete_reference(subscription.env, subscription.service);
  napi_async_destroy(subscription.env, subscription.context);
  uv_close(reinterpret_cast<uv_handle_t*>(&subscription.handle), OnClosed);
}

void Signal(TransactionSubscription& subscription,
            std::shared_ptr<const TransactionVerificationResult> result) {
  std::lock_guard lock(subscription.mutex);
  if (!subscription.open) return;
  if (result) {
    subscription.arrived.push_back(std::move(result));
  } else {
    subscription.ended = true;
  }
  uv_async_send(&subscription.handle);
}

void Deliver(TransactionSubscription& subscription, const ToNapiConvertibleObject& result) {
  const napi_env env = subscription.env;
  napi_handle_scope scope = nullptr;
  napi_open_handle_scope(env, &scope);
  napi_value value = nullptr;
  bool built = true;
  try {
    const SharingTexts texts(env);
    result.toNapiValue(env, &value);
  } catch (const std::exception&) {
    built = false;
  }
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (built && !pending) {
    napi_value listener = nullptr;
    napi_value receiver = nullptr;
    napi_value returned = nullptr;
    napi_get_reference_value(env, subscription.listener, &listener);
    // napi_make_callback wants an object as the receiver.
    napi_get_global(env, &receiver);
    // A callback scope per event: the listener's microtasks run before the next event, and a
    // throw is the process's (or the Worker's) uncaught exception, as for any native event.
    napi_make_callback(env, subscription.context, receiver, listener, 1, &value, &returned);
    napi_is_exception_pending(env, &pending);
  }
  if (pending) {
    napi_value error = nullptr;
    napi_get_and_clear_last_exception(env, &error);
    napi_fatal_exception(env, error);
  }
  napi_close_handle_scope(env, scope);
}

void OnArrived(uv_async_t* handle) {
  auto& subscription = *static_cast<TransactionSubscription*>(handle->data);
  std::vector<std::shared_ptr<const TransactionVerificationResult>> arrived;
  bool ended = false;  // the billing manager is gone (its environment is being torn down)
  {
    std::lock_guard lock(subscription.mutex);
    arrived.swap(subscription.arrived);
    ended = subscription.ended;
  }
  // The listener may unsubscribe: what is still queued then is dropped.
  for (const auto& result : arrived) {
    if (subscription.closing) return;
    Deliver(subscription, *result);
  }
  if (ended) Close(subscription);
}

// A Worker ending, or the process: its loop must lose the handle first.
void OnEnvironmentTeardown(napi_async_cleanup_hook_handle hook, void* data) {
  auto* subscription = static_cast<TransactionSubscription*>(data);
  subscription->cleanupHook = hook;
  Close(*subscription);
}

using Holder = std::weak_ptr<TransactionSubscription>;

std::shared_ptr<TransactionSubscription> FromHandle(napi_env env, napi_value handle) {
  void* data = nullptr;
  nodeapi::Expect(env, handle, napi_external,
                  nodeapi::PlainError("Expected a subscription handle"));
  napi_get_value_external(env, handle, &data);
  return static_cast<Holder*>(data)->lock();
}

napi_value Listen(napi_env env, napi_callback_info info) {
  return nodeapi::Guarded(env, [&]() -> napi_value {
    const auto args = nodeapi::ReadArguments<3>(env, info);
    ServiceServer* server = args.arg(0) ? GetInstance(env, args.arg(0)) : nullptr;
    if (!server) throw nodeapi::TypeError("Expected a CorvaneService as the first argument");
    nodeapi::Expect(env, args.arg(1), napi_function,
                    nodeapi::TypeError("Expected a function as the listener"));
    bool keepAlive = false;
    if (args.arg(2)) napi_get_value_bool(env, args.arg(2), &keepAlive);

    uv_loop_t* loop = nullptr;
    napi_get_uv_event_loop(env, &loop);
    auto subscription = std::make_shared<TransactionSubscription>();
    subscription->env = env;
    subscription->handle.data = subscription.get();
    if (!loop || uv_async_init(loop, &subscription->handle, OnArrived) != 0) {
      throw std::runtime_error("cannot register with the event loop");
    }
    subscription->self = subscription;
    // From here the handle is on the loop: a failure closes it again, whatever was made.
    nodeapi::Rollback rollback;
    rollback.add([&] { Close(*subscription); });
    if (!keepAlive) uv_unref(reinterpret_cast<uv_handle_t*>(&subscription->handle));
    napi_create_reference(env, args.arg(0), 1, &subscription->service);
    napi_create_reference(env, args.arg(1), 1, &subscription->listener);
    napi_value resource = nullptr;
    napi_value name = nullptr;
    napi_create_object(env, &resource);
    napi_create_string_utf8(env, "corvane:transactions", NAPI_AUTO_LENGTH, &name);
    napi_async_init(env, resource, name, &subscription->context);
    napi_add_async_cleanup_hook(env, OnEnvironmentTeardown, subscription.get(),
                                &subscription->cleanupHook);
    // Close() stops the observation before the subscription can go, so the raw pointer holds.
    TransactionSubscription* target = subscription.get();
    subscription->observation.emplace(server->observeTransactions(
        {[target](std::shared_ptr<const TransactionVerificationResult> result) {
           if (result) Signal(*target, std::move(result));
         },
         [target] { Signal(*target, nullptr); }}));
    rollback.commit();

    napi_value handle = nullptr;
    auto* holder = new Holder(subscription);
    napi_create_external(
        env, holder, [](napi_env, void* data, void*) { delete static_cast<Holder*>(data); },
        nullptr, &handle);
    return handle;
  });
}

napi_value Unsubscribe(napi_env env, napi_callback_info info) {
  return nodeapi::Guarded(env, [&]() -> napi_value {
    const auto args = nodeapi::ReadArguments<1>(env, info);
    if (auto subscription = FromHandle(env, args.arg(0))) Close(*subscription);
    return nullptr;
  });
}

napi_value SetKeepAlive(napi_env env, napi_callback_info info) {
  return nodeapi::Guarded(env, [&]() -> napi_value {
    const auto args = nodeapi::ReadArguments<2>(env, info);
    bool keepAlive = false;
    if (args.arg(1)) napi_get_value_bool(env, args.arg(1), &keepAlive);
    auto subscription = FromHandle(env, args.arg(0));
    if (subscription && !subscription->closing) {
      auto* handle = reinterpret_cast<uv_handle_t*>(&subscription->handle);
      keepAlive ? uv_ref(handle) : uv_unref(handle);
    }
    return nullptr;
  });
}

}  // namespace

void DefineTransactionEvents(napi_env env, napi_value serviceClass) {
  napi_value hook = nullptr;
  napi_create_object(env, &hook);
  nodeapi::DefineProperties(
      env, hook,
      {nodeapi::Method("listen", Listen), nodeapi::Method("unsubscribe", Unsubscribe),
       nodeapi::Method("setKeepAlive", SetKeepAlive)});
  napi_object_freeze(env, hook);
  napi_value key = nullptr;
  node_api_symbol_for(env, kTransactionEventsKey, NAPI_AUTO_LENGTH, &key);
  nodeapi::DefineProperties(env, serviceClass, {nodeapi::Value(key, hook)});
}

}  // namespace corvane
