// The floor under a corvane call: a method that only settles a promise through an async handle of
// its own, on the caller's loop, in a callback scope of its own (the textbook Node-API settle,
// which lets await continuations run in the turn of the settle). Nothing is parsed, built or
// logged.

#include <node_api.h>
#include <uv.h>

#include "napi/descriptors.h"

namespace {

struct Call {
  uv_async_t handle;
  napi_env env;
  napi_deferred deferred;
};

void Settle(uv_async_t* handle) {
  auto* call = static_cast<Call*>(handle->data);
  napi_env env = call->env;
  napi_handle_scope handleScope;
  napi_open_handle_scope(env, &handleScope);
  napi_value resource, name, undefined;
  napi_create_object(env, &resource);
  napi_create_string_utf8(env, "baseline", NAPI_AUTO_LENGTH, &name);
  napi_async_context context;
  napi_async_init(env, resource, name, &context);
  napi_callback_scope callbackScope;
  napi_open_callback_scope(env, resource, context, &callbackScope);
  napi_get_undefined(env, &undefined);
  napi_resolve_deferred(env, call->deferred, undefined);
  napi_close_callback_scope(env, callbackScope);
  napi_async_destroy(env, context);
  napi_close_handle_scope(env, handleScope);
  uv_close(reinterpret_cast<uv_handle_t*>(handle),
           [](uv_handle_t* closed) { delete static_cast<Call*>(closed->data); });
}

napi_value SettleLater(napi_env env, napi_callback_info) {
  uv_loop_t* loop = nullptr;
  napi_get_uv_event_loop(env, &loop);
  auto* call = new Call{};
  call->env = env;
  call->handle.data = call;
  napi_value promise;
  napi_create_promise(env, &call->deferred, &promise);
  uv_async_init(loop, &call->handle, Settle);
  uv_async_send(&call->handle);
  return promise;
}

}  // namespace

NAPI_MODULE_INIT() {
  nodeapi::DefineProperties(env, exports, {nodeapi::Method("settle", SettleLater)});
  return exports;
}
