#include "binding/environment.h"

#include <stdexcept>

#include "binding/promise_bridge.h"
#include "binding/text_strings.h"
#include "foundation/log.h"
#include "napi/resident_module.h"
#include "script_values/conversions.h"

namespace corvane {
namespace {

// The script side of the environment's promises: the resolving functions of each pending promise
// by slot, in objects without a prototype so that no accessor of script code runs when a slot is
// written. Promise is taken as it is when the addon registers.
constexpr const char* kPromiseSlots = R"JS((function (Promise, resolvers, rejecters) {
  'use strict';
  return {
    create(slot) {
      return new Promise((resolve, reject) => {
        resolvers[slot] = resolve;
        rejecters[slot] = reject;
      });
    },
    settle(slot, resolved, value) {
      const settle = resolved ? resolvers[slot] : rejecters[slot];
      resolvers[slot] = rejecters[slot] = undefined;
      settle(value);
    },
  };
})(Promise, Object.create(null), Object.create(null)))JS";

// How long one loop turn settles the calls that other threads completed: a burst of them (a few
// hundred calls in flight, each continuation starting the next) would otherwise keep timers and
// I/O waiting until all had settled, and those that complete meanwhile as well.
constexpr std::uint64_t kSettlingPerTurnNs = 5'000'000;

napi_ref FunctionReference(napi_env env, napi_value object, const char* name) {
  napi_value function = nullptr;
  napi_ref reference = nullptr;
  if (napi_get_named_property(env, object, name, &function) != napi_ok ||
      napi_create_reference(env, function, 1, &reference) != napi_ok) {
    throw std::runtime_error("cannot set up the promises of calls");
  }
  return reference;
}

}  // namespace

BindingEnvironment::BindingEnvironment(napi_env env, uv_loop_t* loop)
    : env_(env), loop_(loop), completedCalls_(std::make_shared<CompletedCalls>()) {}

BindingEnvironment& BindingEnvironment::Install(napi_env env) {
  // Completions and observer continuations run this addon's code on pool threads long after a
  // Worker that loaded it may have ended.
  if (!nodeapi::KeepModuleLoaded(reinterpret_cast<const void*>(&BindingEnvironment::Install))) {
    throw std::runtime_error("cannot keep the addon loaded for the life of the process");
  }
  uv_loop_t* loop = nullptr;
  napi_get_uv_event_loop(env, &loop);
  auto* state = new BindingEnvironment(env, loop);
  // One async resource for all settles: making one per call costs as much as the rest of a
  // settle, and await continuations take their context from their promise anyway.
  napi_value resource = nullptr;
  napi_value name = nullptr;
  napi_create_object(env, &resource);
  napi_create_string_utf8(env, "corvane", NAPI_AUTO_LENGTH, &name);
  napi_create_reference(env, resource, 1, &state->asyncResource_);
  napi_async_init(env, resource, name, &state->asyncContext_);
  napi_value source = nullptr;
  napi_value slots = nullptr;
  napi_create_string_utf8(env, kPromiseSlots, NAPI_AUTO_LENGTH, &source);
  if (napi_run_script(env, source, &slots) != napi_ok) {
    throw std::runtime_error("cannot set up the promises of calls");
  }
  state->createPromise_ = FunctionReference(env, slots, "create");
  state->settlePromise_ = FunctionReference(env, slots, "settle");
  state->textStrings_ = std::make_unique<KeptTextStrings>(env);
  state->idle_ = new uv_idle_t{};
  uv_idle_init(loop, state->idle_);
  state->idle_->data = state;
  state->turnEnd_ = new uv_check_t{};
  uv_check_init(loop, state->turnEnd_);
  uv_unref(reinterpret_cast<uv_handle_t*>(state->turnEnd_));
  state->turnEnd_->data = state;
  napi_set_instance_data(env, state, nullptr, nullptr);
  napi_add_env_cleanup_hook(env, Teardown, state);
  return *state;
}

BindingEnvironment* BindingEnvironment::From(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<BindingEnvironment*>(data);
}

void BindingEnvironment::link(AsyncPromiseData* call) {
  call->environment = this;
  call->previous = nullptr;
  call->next = pending_;
  if (pending_) pending_->previous = call;
  pending_ = call;
}

void BindingEnvironment::unlink(AsyncPromiseData* call) {
  if (call->previous) {
    call->previous->next = call->next;
  } else {
    pending_ = call->next;
  }
  if (call->next) call->next->previous = call->previous;
  call->previous = call->next = nullptr;
  call->environment = nullptr;
}

void BindingEnvironment::startIdle() { uv_idle_start(idle_, SettleSoonCalls); }

void BindingEnvironment::settleSoon(std::shared_ptr<AsyncPromiseData> call) {
  soonCalls_.push_back(std::move(call));
  startIdle();
}

std::uint64_t BindingEnvironment::turnDeadline() {
  if (turnDeadline_ == 0) {
    turnDeadline_ = uv_hrtime() + kSettlingPerTurnNs;
    uv_check_start(turnEnd_, [](uv_check_t* check) {
      static_cast<BindingEnvironment*>(check->data)->turnDeadline_ = 0;
      uv_check_stop(check);
    });
  }
  return turnDeadline_;
}

void BindingEnvironment::sweepSoon() {
  sweepWaiting_ = true;
  startIdle();
}

void BindingEnvironment::settleCompleted() {
  // Waiting already: this turn's share is spent, and the idle handle goes on next turn.
  if (!completedWaiting_ && SettleCompletedUntil(*completedCalls_, turnDeadline())) {
    completedWaiting_ = true;
    startIdle();
  }
}

void BindingEnvironment::SettleSoonCalls(uv_idle_t* idle) {
  auto* state = static_cast<BindingEnvironment*>(idle->data);
  // Calls that complete while these settle (their continuations calling again) wait for the
  // next turn.
  const auto calls = std::move(state->soonCalls_);
  state->soonCalls_.clear();
  SettleCompletedOnScriptThread(calls);
  // Then the completed calls the last turn had no room for, in this turn's share.
  if (state->completedWaiting_) {
    state->completedWaiting_ = SettleCompletedUntil(*state->completedCalls_, state->turnDeadline());
  }
  if (state->sweepWaiting_) {
    napi_handle_scope scope = nullptr;
    napi_open_handle_scope(state->env_, &scope);
    state->sweepWaiting_ = state->textStrings_->sweep();
    napi_close_handle_scope(state->env_, scope);
  }
  if (state->soonCalls_.empty() && !state->completedWaiting_ && !state->sweepWaiting_) {
    uv_idle_stop(idle);
  }
}

napi_value BindingEnvironment::createPromise(std::uint32_t* slot) {
  if (freeSlots_.empty()) {
    *slot = slotCount_++;
  } else {
    *slot = freeSlots_.back();
    freeSlots_.pop_back();
  }
  napi_value create = nullptr;
  napi_value argument = nullptr;
  napi_value promise = nullptr;
  napi_get_reference_value(env_, createPromise_, &create);
  napi_create_uint32(env_, *slot, &argument);
  if (napi_call_function(env_, Undefined(env_), create, 1, &argument, &promise) != napi_ok) {
    releaseSlot(*slot);
    throw std::runtime_error("cannot create a promise");
  }
  return promise;
}

void BindingEnvironment::settlePromise(std::uint32_t slot, bool resolved, napi_value value) {
  napi_value settle = nullptr;
  napi_value arguments[3] = {};
  napi_get_reference_value(env_, settlePromise_, &settle);
  napi_create_uint32(env_, slot, &arguments[0]);
  napi_get_boolean(env_, resolved, &arguments[1]);
  arguments[2] = value;
  napi_value result = nullptr;
  // Fails only while a Worker is being terminated: the promise then never settles, and its
  // resolving functions go with the environment's heap.
  if (napi_call_function(env_, Undefined(env_), settle, 3, arguments, &result) != napi_ok) {
    napi_value thrown = nullptr;
    napi_get_and_clear_last_exception(env_, &thrown);
  }
  releaseSlot(slot);
}

void BindingEnvironment::Teardown(void* data) {
  auto* state = static_cast<BindingEnvironment*>(data);
  // A worker's loop is closed after its environment, and must hold no open handle then.
  while (AsyncPromiseData* call = state->pending_) AbandonCall(call);
  // Calls that completed but will never settle still leave their lines.
  foundation::WriteHeldLog();
  state->soonCalls_.clear();
  // Abandoned above, so no completion adds to them any more.
  state->completedCalls_->take();
  if (state->idle_) {
    uv_close(reinterpret_cast<uv_handle_t*>(state->idle_),
             [](uv_handle_t* idle) { delete reinterpret_cast<uv_idle_t*>(idle); });
  }
  if (state->turnEnd_) {
    uv_close(reinterpret_cast<uv_handle_t*>(state->turnEnd_),
             [](uv_handle_t* check) { delete reinterpret_cast<uv_check_t*>(check); });
  }
  if (state->serviceClass_) napi_delete_reference(state->env_, state->serviceClass_);
  if (state->createPromise_) napi_delete_reference(state->env_, state->createPromise_);
  if (state->settlePromise_) napi_delete_reference(state->env_, state->settlePromise_);
  if (state->asyncContext_) napi_async_destroy(state->env_, state->asyncContext_);
  if (state->asyncResource_) napi_delete_reference(state->env_, state->asyncResource_);
  state->textStrings_.reset();
  napi_set_instance_data(state->env_, nullptr, nullptr, nullptr);
  delete state;
}

}  // namespace corvane
