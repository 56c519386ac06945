#pragma once

// What the binding keeps per script environment (the main thread and each worker): the loop its
// calls settle on, the service class, and the calls still pending. It lives in the environment's
// instance data and ends with the environment, so the addon works in workers and in several
// environments of one process.

#include <node_api.h>
#include <uv.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace corvane {

struct AsyncPromiseData;
class CompletedCalls;
class KeptTextStrings;

class BindingEnvironment {
 public:
  // Creates the state of `env` and registers its teardown, and pins the addon in memory. Call
  // once, at registration; throws std::runtime_error when the addon cannot be pinned.
  static BindingEnvironment& Install(napi_env env);
  // The state of `env`; none once the environment has been torn down.
  static BindingEnvironment* From(napi_env env);

  uv_loop_t* loop() const { return loop_; }
  napi_ref serviceClass() const { return serviceClass_; }
  void setServiceClass(napi_ref reference) { serviceClass_ = reference; }
  // The async context in which every settle of this environment runs its callback scope.
  napi_async_context asyncContext() const { return asyncContext_; }
  napi_ref asyncResource() const { return asyncResource_; }

  // Pending calls, script thread only. A call is linked from its creation until it settles.
  void link(AsyncPromiseData* call);
  void unlink(AsyncPromiseData* call);
  // Settles the call, completed on the script thread, in the next loop turn: the calls completed
  // so until then settle one after another from one idle handle. Script thread only.
  void settleSoon(std::shared_ptr<AsyncPromiseData> call);
  // Settles, oldest first, the calls other threads completed, for as long as this loop turn's
  // share of settling lasts (kSettlingPerTurn, counted from the turn's first settle); the rest
  // settle in the next turns, after timers and I/O have had theirs. Script thread only.
  void settleCompleted();
  // The script strings of the shared texts this environment's answers hold.
  KeptTextStrings& textStrings() { return *textStrings_; }
  // Goes on with an unfinished sweep of them in the next loop turn, and the turns after until it
  // is done. Script thread only.
  void sweepSoon();
  // Where other threads leave the calls they complete, for the loop to settle.
  const std::shared_ptr<CompletedCalls>& completedCalls() const { return completedCalls_; }

  // The promises of calls. A call's promise is named by a slot; its resolving functions stay on
  // the script side, so nothing native is left to free when the environment ends with the call
  // pending (a napi_deferred is freed only by settling it, which a Worker being torn down can no
  // longer do). Script thread only.
  // A new pending promise and its slot; throws std::runtime_error when none can be made.
  napi_value createPromise(std::uint32_t* slot);
  // Resolves or rejects the promise of `slot` with `value` and frees the slot.
  void settlePromise(std::uint32_t slot, bool resolved, napi_value value);
  // Frees the slot of a promise that will never settle.
  void releaseSlot(std::uint32_t slot) { freeSlots_.push_back(slot); }

 private:
  BindingEnvironment(napi_env env, uv_loop_t* loop);
  // Environment cleanup hook: closes the handles of calls that never settled (their completions
  // may still arrive, from any thread, and then touch nothing of the environment), releases the
  // class and frees the state.
  static void Teardown(void* state);
  static void SettleSoonCalls(uv_idle_t* idle);
  // Starts this turn's share of settling, unless it has started.
  std::uint64_t turnDeadline();
  void startIdle();

  napi_env env_;
  uv_loop_t* loop_;
  napi_ref serviceClass_ = nullptr;
  napi_ref asyncResource_ = nullptr;
  napi_async_context asyncContext_ = nullptr;
  AsyncPromiseData* pending_ = nullptr;  // head of an intrusive list
  napi_ref createPromise_ = nullptr;
  napi_ref settlePromise_ = nullptr;
  std::vector<std::uint32_t> freeSlots_;
  std::uint32_t slotCount_ = 0;
  // Active while soonCalls_ holds calls, completed calls wait for a turn with room or a sweep of
  // the text strings is unfinished; its close at teardown frees it.
  uv_idle_t* idle_ = nullptr;
  std::vector<std::shared_ptr<AsyncPromiseData>> soonCalls_;
  bool completedWaiting_ = false;
  bool sweepWaiting_ = false;
  // Ends the loop turn's share of settling: active from a turn's first settle to the turn's end
  // (the check phase), and unreferenced, so it never keeps the loop alive. Closed at teardown,
  // which frees it.
  uv_check_t* turnEnd_ = nullptr;
  std::uint64_t turnDeadline_ = 0;  // uv_hrtime(); 0: no settle yet in this turn
  std::shared_ptr<CompletedCalls> completedCalls_;
  std::unique_ptr<KeptTextStrings> textStrings_;
};

}  // namespace corvane
