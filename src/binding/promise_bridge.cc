#include "binding/promise_bridge.h"

#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "binding/environment.h"
#include "binding/text_strings.h"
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
// failure's own text, kOutOfMemory when memory ran out, or kScriptThrewDuringBuild when script
// code run by the build (a setter on a prototype, say) threw. That script exception is cleared:
// it goes no further.
bool BuildResponse(napi_env env, const ToNapiConvertibleObject& response, napi_value* value) {
  const char* fixedFailure = nullptr;
  std::optional<std::string> failure;
  try {
    response.toNapiValue(env, value);
  } catch (const std::bad_alloc&) {
    fixedFailure = kOutOfMemory;
  } catch (const std::exception& e) {
    try {
      failure = e.what();
    } catch (...) {
      fixedFailure = kOutOfMemory;
    }
  } catch (...) {
    fixedFailure = "unknown native exception";
  }
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) {
    napi_value thrown = nullptr;
    napi_get_and_clear_last_exception(env, &thrown);
    if (!failure && !fixedFailure) fixedFailure = kScriptThrewDuringBuild;
  }
  if (fixedFailure) {
    napi_create_string_utf8(env, fixedFailure, NAPI_AUTO_LENGTH, value);
    return false;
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
  const char* fixedError = nullptr;
  {
    std::lock_guard lock(call->mutex);
    response = std::move(call->response);
    error = std::move(call->error);
    fixedError = call->fixedError;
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
  } else if (fixedError) {
    napi_create_string_utf8(env, fixedError, NAPI_AUTO_LENGTH, &value);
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
  if (response && response->releasedOnPool()) {
    try {
      released.push_back(std::move(response));
    } catch (const std::bad_alloc&) {
      // Freed here instead.
    }
  }
}

// SettleCalls over the calls that `next` gives, one by one until it gives none.
template <class Next>
void SettleEach(Next&& next) {
  // Enough to take each name once for many answers; few enough that the answers this scope holds
  // until it closes stay few.
  constexpr std::size_t kCallsPerHandleScope = 16;
  std::vector<std::shared_ptr<const void>> released;
  std::shared_ptr<AsyncPromiseData> call = next();
  while (call) {
    const napi_env env = call->env;
    napi_handle_scope handleScope = nullptr;
    napi_open_handle_scope(env, &handleScope);
    {
      const SharedPropertyNames names(env);
      const SharingTexts texts(env);
      napi_value resource = nullptr;
      std::size_t settled = 0;
      for (; call && settled < kCallsPerHandleScope; call = next()) {
        // Abandoned since it completed: its environment is going away.
        BindingEnvironment* environment = call->environment;
        if (!environment) continue;
        if (!resource) napi_get_reference_value(env, environment->asyncResource(), &resource);
        napi_callback_scope callbackScope = nullptr;
        napi_open_callback_scope(env, resource, environment->asyncContext(), &callbackScope);
        SettleInScope(call.get(), released);
        const SharedPropertyNames::ScriptRuns scriptRuns;  // the microtasks and next ticks
        napi_close_callback_scope(env, callbackScope);
        ++settled;
      }
    }
    napi_close_handle_scope(env, handleScope);
    tasks::BackgroundRelease::shared().release(released);
  }
}

void Settle(uv_async_t* handle) {
  // The calls of the environment completed by now, this one among them, settle here as far as
  // the loop turn has room, and their handles close before their own callbacks come. An open
  // handle's call is linked, so it has its environment.
  static_cast<AsyncPromiseData*>(handle->data)->environment->settleCompleted();
}

// Logs the call's line, stores its outcome and wakes the loop, once: a second completion would
// find the handle closed and the record gone. `fixedError`, a constant, stands for the error text
// where making one could fail. Allocation failures end nowhere but here: the line then goes out
// through the allocation-free path and the call rejects with kOutOfMemory, so that no call waits
// for ever for want of memory.
void CompleteCall(const std::shared_ptr<AsyncPromiseData>& call,
                  std::shared_ptr<const ToNapiConvertibleObject> response,
                  std::optional<std::string> error, const char* fixedError = nullptr) noexcept {
  if (call->completed.exchange(true)) return;
  // Completed on the script thread (getReceipt, during its method call): the call settles from
  // the environment's idle handle, which writes the lines held by then before any of them
  // settles, one write for many calls instead of one per call.
  const bool onScriptThread = std::this_thread::get_id() == call->scriptThread;
  try {
    const auto describe = [&](std::string& line) {
      line.assign(call->logPrefix).append(response ? response->description() : "nil");
    };
    if (onScriptThread) {
      // Reused: a busy script thread completes a call per microsecond or so.
      thread_local std::string line;
      describe(line);
      foundation::HoldLog(line);
    } else {
      // Not thread-local: a worker's first use of this addon's thread-local storage allocates
      // it, and glibc ends the process when that finds no memory.
      std::string line;
      describe(line);
      foundation::Log(line);
    }
  } catch (...) {
    // The description is what needed the memory: the line says the answer had one.
    foundation::LogWithoutAllocating(call->logPrefix, response ? "(out of memory)" : "nil");
  }

  std::lock_guard lock(call->mutex);
  if (response) {
    call->response = std::move(response);  // an error text beside a response is dropped
  } else if (fixedError) {
    call->fixedError = fixedError;
  } else {
    try {
      call->error = NSStringToOptionalStdString(error);
    } catch (...) {
      call->fixedError = kOutOfMemory;
    }
  }
  if (!call->open) return;
  // Completed during the method call (getReceipt): the loop is not asleep, so the settle waits
  // on the environment's idle handle instead of waking the loop through the async handle's
  // file descriptor, a system call per call.
  if (onScriptThread) {
    try {
      call->environment->settleSoon(call);
      return;
    } catch (...) {
      // No room in the idle handle's list: the async handle takes the call instead.
    }
  }
  call->completedCalls->add(call);
  uv_async_send(&call->handle);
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
    if (!call->completed.load()) CompleteCall(call, nullptr, std::nullopt, kEndedWithoutAnswer);
  }
};

}  // namespace

void CompletedCalls::add(std::shared_ptr<AsyncPromiseData> call) noexcept {
  std::lock_guard lock(mutex_);
  AsyncPromiseData* added = call.get();
  if (tail_) {
    tail_->nextCompleted = std::move(call);
  } else {
    head_ = std::move(call);
  }
  tail_ = added;
}

std::shared_ptr<AsyncPromiseData> CompletedCalls::pop() {
  std::lock_guard lock(mutex_);
  auto call = std::move(head_);
  if (call) head_ = std::move(call->nextCompleted);
  if (!head_) tail_ = nullptr;
  return call;
}

bool CompletedCalls::empty() {
  std::lock_guard lock(mutex_);
  return !head_;
}

CompletedCalls::Chain CompletedCalls::take() {
  std::lock_guard lock(mutex_);
  tail_ = nullptr;
  return Chain(std::move(head_));
}

CompletedCalls::Chain::~Chain() {
  while (pop()) {
  }
}

std::shared_ptr<AsyncPromiseData> CompletedCalls::Chain::pop() {
  auto call = std::move(head_);
  if (call) head_ = std::move(call->nextCompleted);
  return call;
}

void SettleCompletedOnScriptThread(const std::vector<std::shared_ptr<AsyncPromiseData>>& calls) {
  // Their lines are out before any continuation of theirs runs.
  foundation::WriteHeldLog();
  SettleCalls(calls);
}

void SettleCalls(const std::vector<std::shared_ptr<AsyncPromiseData>>& calls) {
  std::size_t next = 0;
  SettleEach([&]() -> std::shared_ptr<AsyncPromiseData> {
    return next < calls.size() ? calls[next++] : nullptr;
  });
}

bool SettleCompletedUntil(CompletedCalls& completed, std::uint64_t until) {
  // The clock is read before each call, so a turn ends at most one call's settle past `until`.
  bool full = false;
  SettleEach([&]() -> std::shared_ptr<AsyncPromiseData> {
    if (uv_hrtime() >= until) {
      full = true;
      return nullptr;
    }
    return completed.pop();
  });
  return full && !completed.empty();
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
