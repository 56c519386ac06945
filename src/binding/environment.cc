#include "binding/environment.h"

#include <stdexcept>

#include "binding/promise_bridge.h"
#include "foundation/resident_module.h"

namespace corvane {

BindingEnvironment& BindingEnvironment::Install(napi_env env) {
  // Completions and observer continuations run this addon's code on pool threads long after a
  // Worker that loaded it may have ended.
  if (!foundation::KeepModuleLoaded(reinterpret_cast<const void*>(&BindingEnvironment::Install))) {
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

void BindingEnvironment::Teardown(void* data) {
  auto* state = static_cast<BindingEnvironment*>(data);
  // A worker's loop is closed after its environment, and must hold no open handle then.
  while (AsyncPromiseData* call = state->pending_) AbandonCall(call);
  if (state->serviceClass_) napi_delete_reference(state->env_, state->serviceClass_);
  if (state->asyncContext_) napi_async_destroy(state->env_, state->asyncContext_);
  if (state->asyncResource_) napi_delete_reference(state->env_, state->asyncResource_);
  napi_set_instance_data(state->env_, nullptr, nullptr, nullptr);
  delete state;
}

}  // namespace corvane
