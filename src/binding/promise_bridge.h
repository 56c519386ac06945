#pragma once

// The hand-over of one call's outcome from whatever thread completes it to the promise on the
// script thread. Each call has its own async handle on its environment's loop; the handle keeps
// the loop alive until the promise has settled.

#include <node_api.h>
#include <uv.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messages/message.h"
#include "service/completion.h"

namespace corvane {

class BindingEnvironment;
struct AsyncPromiseData;

// The calls of one environment that other threads have completed and whose promises have not yet
// settled, in the order they completed. The first of their settle callbacks to run settles as
// many as its loop turn has room for, so their answers are built together (see SettleCalls), and
// leaves the rest to the next turns (BindingEnvironment::settleCompleted). Shared by the
// environment and its calls: a completion may still reach it after the environment has gone.
class CompletedCalls {
 public:
  // The calls of one take, oldest first, linked through their records.
  class Chain {
   public:
    explicit Chain(std::shared_ptr<AsyncPromiseData> head) : head_(std::move(head)) {}
    Chain(Chain&&) = default;
    Chain& operator=(Chain&&) = delete;
    // Unlinks one by one, so that a long chain is not freed by recursion.
    ~Chain();
    // The next call, unlinked; none at the end.
    std::shared_ptr<AsyncPromiseData> pop();

   private:
    std::shared_ptr<AsyncPromiseData> head_;
  };

  // Links the call in through its own record: no allocation, so that a thread that has run out of
  // memory still hands its call over.
  void add(std::shared_ptr<AsyncPromiseData> call) noexcept;
  // The calls completed since the last take, in order; none are left.
  Chain take();
  // The oldest call, taken out; none when there is none.
  std::shared_ptr<AsyncPromiseData> pop();
  bool empty();

 private:
  std::mutex mutex_;
  std::shared_ptr<AsyncPromiseData> head_;
  AsyncPromiseData* tail_ = nullptr;
};

// One call, from its method to its settled promise. Owned by its async handle until the handle
// has closed, and by every copy of its completion.
struct AsyncPromiseData {
  std::uint32_t promiseSlot = 0;  // see BindingEnvironment::createPromise
  napi_env env = nullptr;
  std::thread::id scriptThread;  // the environment's
  std::shared_ptr<const ToNapiConvertibleObject> response;
  std::optional<std::string> error;
  // A constant rejection reason, for outcomes that allocate nothing (kEndedWithoutAnswer,
  // kOutOfMemory); it wins over `error`.
  const char* fixedError = nullptr;

  // What the completion logs: this prefix, then the response's description or "nil".
  const char* logPrefix = "";
  // Set by the first completion; later ones are ignored.
  std::atomic<bool> completed{false};
  // Guards the outcome and `open` between the completing thread and the script thread.
  std::mutex mutex;
  // The handle may still be signalled: false once it is closing, by its settle or by the
  // environment's teardown.
  bool open = false;
  uv_async_t handle{};
  std::shared_ptr<CompletedCalls> completedCalls;   // the environment's
  std::shared_ptr<AsyncPromiseData> nextCompleted;  // in completedCalls, under its lock

  // Script thread only.
  BindingEnvironment* environment = nullptr;
  AsyncPromiseData* previous = nullptr;
  AsyncPromiseData* next = nullptr;
  std::shared_ptr<AsyncPromiseData> self;  // the handle's ownership
};

// The rejection reason of a call whose response could not be built because script code that the
// build ran threw.
inline constexpr const char* kScriptThrewDuringBuild =
    "the response could not be built: script code threw while it was built";

// The rejection reason of a call whose completion was let go without being called: the work that
// held it failed where no answer could be made (the log says what failed).
inline constexpr const char* kEndedWithoutAnswer = "the operation ended without an answer";

struct PromiseWithAsyncHandle {
  napi_value promise;
  std::shared_ptr<AsyncPromiseData> call;
};

// Creates the promise and the call's async handle on the environment's loop. Script thread only.
// Throws std::runtime_error when either cannot be made.
PromiseWithAsyncHandle CreatePromiseWithAsyncHandle(napi_env env, const char* logPrefix);

// The completion of `call`: logs its line, stores the outcome and wakes the loop. The promise
// settles on a later loop turn even when called on the script thread during the method call;
// the line is then held until that turn (foundation::HoldLog).
// When every copy is gone without a call, it completes itself with kEndedWithoutAnswer. It never
// throws and never loses the call: when memory runs out for the log line or the error text, the
// line goes out through the log's allocation-free path and the promise rejects with kOutOfMemory.
Completion MakeCompletion(std::shared_ptr<AsyncPromiseData> call);

// Settles calls completed on the script thread (BindingEnvironment::settleSoon), in order, after
// writing the held log lines. Script thread only.
void SettleCompletedOnScriptThread(const std::vector<std::shared_ptr<AsyncPromiseData>>& calls);

// Settles the calls of one environment one after another, each in a callback scope of its own,
// so that each call's continuations (await, next ticks) run in this loop turn and before the next
// call settles. A few calls at a time share a handle scope, and with it the property names of
// their answers. Calls abandoned since they completed are passed over. Script thread only.
void SettleCalls(const std::vector<std::shared_ptr<AsyncPromiseData>>& calls);

// Settles the calls that `completed` holds, oldest first, until uv_hrtime() reaches `until` or
// none is left, as SettleCalls does; true when some are left. Script thread only.
bool SettleCompletedUntil(CompletedCalls& completed, std::uint64_t until);

// Closes the call's handle without settling its promise and ignores its completion from now on;
// for a call that failed to start, or whose environment is going away. Script thread only.
void AbandonCall(AsyncPromiseData* call);

// Creates the call, hands its completion to `start` and returns the promise. When `start` throws,
// the call is abandoned (a completion it already handed out is ignored) and the exception goes on
// to the caller, so a failed start leaves no handle holding the loop.
template <class Start>
napi_value StartCall(napi_env env, const char* logPrefix, Start&& start) {
  auto [promise, call] = CreatePromiseWithAsyncHandle(env, logPrefix);
  // Held until the call is abandoned, so a failed start cannot complete it on the way out.
  const Completion completion = MakeCompletion(call);
  try {
    start(completion);
  } catch (...) {
    AbandonCall(call.get());
    throw;
  }
  return promise;
}

}  // namespace corvane
