// The floors under a corvane call: methods that only settle a promise through an async handle of
// their own, on the caller's loop. `settle` opens a callback scope of its own for each call (the
// textbook Node-API settle, which lets await continuations run in the turn of the settle);
// `settleShared` opens one on an async context made once, with no per-call context, object or
// string. Nothing is parsed, built or logged.
// `buildListing(count)` is the floor under a listing's answer: an array of `count` objects of 3
// properties, each holding one of 22, every property read-only, not enumerable and not
// configurable, as an answer's, with names and values made ahead.

#include <node_api.h>
#include <uv.h>

#include "napi/descriptors.h"

namespace {

struct Call {
  uv_async_t handle;
  napi_env env;
  napi_deferred deferred;
  bool shared;
};

// The one async context of `settleShared`, per environment.
struct SharedScope {
  napi_ref resource;
  napi_async_context context;
};

void SettleInSharedScope(Call* call) {
  napi_env env = call->env;
  SharedScope* shared = nullptr;
  napi_get_instance_data(env, reinterpret_cast<void**>(&shared));
  napi_handle_scope handleScope;
  napi_open_handle_scope(env, &handleScope);
  napi_value resource, undefined;
  napi_get_reference_value(env, shared->resource, &resource);
  napi_callback_scope callbackScope;
  napi_open_callback_scope(env, resource, shared->context, &callbackScope);
  napi_get_undefined(env, &undefined);
  napi_resolve_deferred(env, call->deferred, undefined);
  napi_close_callback_scope(env, callbackScope);
  napi_close_handle_scope(env, handleScope);
}

void Settle(uv_async_t* handle) {
  auto* call = static_cast<Call*>(handle->data);
  if (call->shared) {
    SettleInSharedScope(call);
    uv_close(reinterpret_cast<uv_handle_t*>(handle),
             [](uv_handle_t* closed) { delete static_cast<Call*>(closed->data); });
    return;
  }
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

napi_value SettleLater(napi_env env, bool shared) {
  uv_loop_t* loop = nullptr;
  napi_get_uv_event_loop(env, &loop);
  auto* call = new Call{};
  call->env = env;
  call->shared = shared;
  call->handle.data = call;
  napi_value promise;
  napi_create_promise(env, &call->deferred, &promise);
  uv_async_init(loop, &call->handle, Settle);
  uv_async_send(&call->handle);
  return promise;
}

napi_value SettleOwnScope(napi_env env, napi_callback_info) { return SettleLater(env, false); }
napi_value SettleSharedScope(napi_env env, napi_callback_info) { return SettleLater(env, true); }

napi_value BuildListing(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argument;
  napi_get_cb_info(env, info, &argc, &argument, nullptr, nullptr);
  uint32_t count = 0;
  napi_get_value_uint32(env, argument, &count);
  constexpr size_t kOuter = 3, kInner = 22;
  napi_property_descriptor outer[kOuter], inner[kInner];
  napi_value value;
  napi_create_double(env, 1700000000.5, &value);
  char names[kOuter + kInner][8];
  for (size_t i = 0; i < kOuter + kInner; ++i) {
    names[i][0] = 'p';
    names[i][1] = static_cast<char>('a' + i);
    names[i][2] = '\0';
    napi_value name;
    napi_create_string_latin1(env, names[i], NAPI_AUTO_LENGTH, &name);
    napi_property_descriptor& property = i < kOuter ? outer[i] : inner[i - kOuter];
    property = {nullptr, name, nullptr, nullptr, nullptr, value, napi_default, nullptr};
  }
  napi_value array;
  napi_create_array_with_length(env, count, &array);
  for (uint32_t i = 0; i < count; ++i) {
    napi_value transaction, result;
    napi_create_object(env, &transaction);
    napi_define_properties(env, transaction, kInner, inner);
    outer[kOuter - 1].value = transaction;
    napi_create_object(env, &result);
    napi_define_properties(env, result, kOuter, outer);
    napi_set_element(env, array, i, result);
  }
  return array;
}

}  // namespace

NAPI_MODULE_INIT() {
  auto* shared = new SharedScope{};
  napi_value resource, name;
  napi_create_object(env, &resource);
  napi_create_string_utf8(env, "baseline", NAPI_AUTO_LENGTH, &name);
  napi_create_reference(env, resource, 1, &shared->resource);
  napi_async_init(env, resource, name, &shared->context);
  napi_set_instance_data(
      env, shared,
      [](napi_env env, void* data, void*) {
        auto* scope = static_cast<SharedScope*>(data);
        napi_async_destroy(env, scope->context);
        napi_delete_reference(env, scope->resource);
        delete scope;
      },
      nullptr);
  nodeapi::DefineProperties(env, exports,
                            {nodeapi::Method("settle", SettleOwnScope),
                             nodeapi::Method("settleShared", SettleSharedScope),
                             nodeapi::Method("buildListing", BuildListing)});
  return exports;
}
