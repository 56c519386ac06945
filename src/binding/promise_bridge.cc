#include "binding/promise_bridge.h"

#include <stdexcept>
#include <thread>
#include <utility>

#include "binding/environment.h"
#include "foundation/log.h"
#include "messages/object_builder.h"
#include "script_values/conversions.h"
#include "tasks/background_release.h"

namespace corvane {
namespace {

void OnClosed(uv_handle_t* handle) {
  auto* call = static_cast<AsyncPromiseData*>(handle->data);
  call->self.reset();  // may free the call
}

// Builds the script value of the response. A response that fails to build rejects the promise
// instead of resolving it with a half-made value, and the reason is always a bare text: a native
// failure's own text, or kScriptThrewDuringBuild when script code run by the build (a setter on
// a prototype, say) threw. That script exception is cleared: it goes no further.
bool BuildResponse(napi_env env, const ToNapiConvertibleObject& response, napi_value* value) {
  std::optional<std::string> failure;
  try {
    response.toNapiValue(env, value);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown native exception";
  }
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) {
    napi_value thrown = nullptr;
    napi_get_and_clear_last_exception(env, &thrown);
    if (!failure) failure = kScriptThrewDuringBuild;
  }
  if (!failure) return true;
  *value = StringToNapiValue(env, *failure);
  return false;
}

// Settles the call's promise; the caller has opened the handle and callback scopes. A response
// worth releasing on a worker goes into `released`.
void SettleInScope(AsyncPromiseData* call, std::vector<std::shared_ptr<const void>>& released) {
  std::shared_ptr<const ToNapiConvertibleObject> response;
  std::optional<std::string> error;
  {
    std::lock_guard lock(call->mutex);
    response = std::move(call->response);
    error = std::move(call->error);
    call->open = false;
  }
  // The handle is done before any script runs, so nothing that script does can reach it again.
  // Its close callback, which may free the call, runs on a later phase of the loop.
  BindingEnvironment* environment = call->environment;
  environment->unlink(call);
  uv_close(reinterpret_cast<uv_handle_t*>(&call->handle), OnClosed);

  const napi_env env = call->env;
  napi_value value = nullptr;
  bool built = false;
  if (response) {
    built = BuildResponse(env, *response, &value);
  } else {
    value = error ? StringToNapiValue(env, *error) : Undefined(env);
  }
  {
    // Resolving looks up `then` on the value, which script code may have put on a prototype.
    const SharedPropertyNames::ScriptRuns scriptRuns;
    environment->settlePromise(call->promiseSlot, built, value);
  }
  // A response holds no script value, so one worth it goes on a worker, whose allocator its texts
  // came from; handing a small one off costs the script thread more than freeing it here.
  if (response && response->releasedOnPool()) released.push_back(std::move(response));
}

void Settle(uv_async_t* handle) {
  // Every call of the environment completed by now, this one among them: the others settle here
  // too, and their handles close before their own callbacks come. Local: script code that a
  // settle runs may run the loop itself.
  const auto calls = static_cast<AsyncPromiseData*>(handle->data)->completedCalls->take();
  SettleCalls(calls);
}

// Logs the call's line, stores its outcome and wakes the loop, once: a second completion would
// find the handle closed and the record gone.
void CompleteCall(const std::shared_ptr<AsyncPromiseData>& call,
                  std::shared_ptr<const ToNapiConvertibleObject> response,
                  std::optional<std::string> error) {
  if (call->completed.exchange(true)) return;
  // Completed on the script thread (getReceipt, during its method call): the call settles from
  // the environment's idle handle, which writes the lines held by then before any of them
  // settles, one write for many calls instead of one per call.
  const bool onScriptThread = std::this_thread::get_id() == call->scriptThread;
  // Reused: a busy script thread completes a call per microsecond or so.
  thread_local std::string line;
  line.assign(call->logPrefix).append(response ? response->description() : "nil");
  if (onScriptThread) {
    foundation::HoldLog(line);
  } else {
    foundation::Log(line);
  }

  std::lock_guard lock(call->mutex);
  if (response) {
    call->response = std::move(response);  // an error text beside a response is dropped
  } else {
    call->error = NSStringToOptionalStdString(error);
  }
  if (!call->open) return;
  // Completed during the method call (getReceipt): the loop is not asleep, so the settle waits
  // on the environment's idle handle instead of waking the loop through the async handle's
  // file descriptor, a system call per call.
  if (onScriptThread) {
    call->environment->settleSoon(call);
  } else {
    call->completedCalls->add(call);
    uv_async_send(&call->handle);
  }
}

// Shared by every copy of one call's completion. When the last copy goes without having been
// called (the work that held it failed on a worker, say), the promise is rejected rather than
// left pending for ever.
struct CompletionOwner {
  explicit CompletionOwner(std::shared_ptr<AsyncPromiseData> owned) : call(std::move(owned)) {}
  CompletionOwner(const CompletionOwner&) = delete;
  CompletionOwner& operator=(const CompletionOwner&) = delete;

  const std::shared_ptr<AsyncPromiseData> call;

  ~CompletionOwner() {
    if (call->completed.load()) return;
    try {
      CompleteCall(call, nullptr, std::string(kEndedWithoutAnswer));
    } catch (...) {
      // Out of memory while logging: the promise stays pending, the process goes on.
    }
  }
};

}  // namespace

void CompletedCalls::add(std::shared_ptr<AsyncPromiseData> call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::shared_ptr<AsyncPromiseData>> CompletedCalls::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(calls_, {});
}

void SettleCompletedOnScriptThread(const std::vector<std::shared_ptr<AsyncPromiseData>>& calls) {
  // Their lines are out before any continuation of theirs runs.
  foundation::WriteHeldLog();
  SettleCalls(calls);
}

void SettleCalls(const std::vector<std::shared_ptr<AsyncPromiseData>>& calls) {
  // Enough to take each name once for many answers; few enough that the answers this scope holds
  // until it closes stay few.
  constexpr std::size_t kCallsPerHandleScope = 16;
  std::vector<std::shared_ptr<const void>> released;
  std::size_t next = 0;
  while (next < calls.size()) {
    const napi_env env = calls[next]->env;
    napi_handle_scope handleScope = nullptr;
    napi_open_handle_scope(env, &handleScope);
    {
      const SharedPropertyNames names(env);
      napi_value resource = nullptr;
      std::size_t settled = 0;
      for (; next < calls.size() && settled < kCallsPerHandleScope; ++next) {
        AsyncPromiseData* call = calls[next].get();
        // Abandoned since it completed: its environment is going away.
        BindingEnvironment* environment = call->environment;
        if (!environment) continue;
        if (!resource) napi_get_reference_value(env, environment->asyncResource(), &resource);
        napi_callback_scope callbackScope = nullptr;
        napi_open_callback_scope(env, resource, environment->asyncContext(), &callbackScope);
        SettleInScope(call, released);
        const SharedPropertyNames::ScriptRuns scriptRuns;  // the microtasks and next ticks
        napi_close_callback_scope(env, callbackScope);
        ++settled;
      }
    }
    napi_close_handle_scope(env, handleScope);
    tasks::BackgroundRelease::shared().release(released);
  }
}

PromiseWithAsyncHandle CreatePromiseWithAsyncHandle(napi_env env, const char* logPrefix) {
  BindingEnvironment* environment = BindingEnvironment::From(env);
  if (!environment) throw std::runtime_error("the script environment is shutting down");

  auto call = std::make_shared<AsyncPromiseData>();
  call->env = env;
  call->completedCalls = environment->completedCalls();
  call->scriptThread = std::this_thread::get_id();
  call->logPrefix = logPrefix;
  call->handle.data = call.get();
  if (const int status = uv_async_init(environment->loop(), &call->handle, Settle); status != 0) {
    throw std::runtime_error(std::string("cannot create an async handle: ") + uv_strerror(status));
  }
  call->self = call;
  napi_value promise = nullptr;
  try {
    promise = environment->createPromise(&call->promiseSlot);
  } catch (...) {
    uv_close(reinterpret_cast<uv_handle_t*>(&call->handle), OnClosed);
    throw;
  }
  call->open = true;
  environment->link(call.get());
  return {promise, std::move(call)};
}

Completion MakeCompletion(std::shared_ptr<AsyncPromiseData> call) {
  auto owner = std::make_shared<CompletionOwner>(std::move(call));
  return [owner = std::move(owner)](std::shared_ptr<const ToNapiConvertibleObject> response,
                                    std::optional<std::string> error) {
    CompleteCall(owner->call, std::move(response), std::move(error));
  };
}

void AbandonCall(AsyncPromiseData* call) {
  if (!call->environment) return;  // already closing
  call->environment->releaseSlot(call->promiseSlot);
  call->environment->unlink(call);
  call->completed.store(true);
  {
    std::lock_guard lock(call->mutex);
    call->open = false;
  }
  uv_close(reinterpret_cast<uv_handle_t*>(&call->handle), OnClosed);
}

}  // namespace corvane
