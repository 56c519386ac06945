// The floors under a corvane call: methods that only settle a promise through an async handle of
// their own, on the caller's loop. `settle` opens a callback scope of its own for each call (the
// textbook Node-API settle, which lets await continuations run in the turn of the settle);
// `settleShared` opens one on an async context made once, with no per-call context, object or
// string. Nothing is parsed, built or logged.
// `buildListing(count)` is the floor under a listing's answer: an array of `count` objects of 3
// properties, each holding one of 22, every property read-only, not enumerable and not
// configurable, as an answer's, with names and values made ahead.
// `answerLater()` is the floor under a worker-backed call's answer: a round trip through Node's
// thread pool that does nothing there, then, on the loop, the objects of the shape given once to
// `setAnswerShape(shape)` (an answer's own objects, arrays, property names and leaf values, each
// object made with one napi_define_properties of read-only, not enumerable properties, the names
// and leaves made once), and its promise resolved in the shared callback scope.

#include <node_api.h>
#include <uv.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "napi/descriptors.h"

namespace {

struct Call {
  uv_async_t handle;
  napi_env env;
  napi_deferred deferred;
  bool shared;
};

// An answer's shape: an object's properties by name, an array's elements, or a leaf value.
struct Shape {
  enum class Kind { leaf, object, array } kind = Kind::leaf;
  // An object's names in order, or a leaf's value, as indexes of SharedScope::values.
  std::vector<uint32_t> names;
  std::vector<Shape> children;  // an object's property values, or an array's elements
};

// The one async context of `settleShared` and `answerLater`, per environment, and the shape of
// the answers `answerLater` builds.
struct SharedScope {
  napi_ref resource;
  napi_async_context context;
  std::unique_ptr<Shape> shape;
  napi_ref values = nullptr;  // an array of the shape's property names and leaf values
  uint32_t valueCount = 0;
  napi_env env = nullptr;
  uv_check_t check{};
  std::vector<napi_deferred> ready;
};

SharedScope* Shared(napi_env env) {
  SharedScope* shared = nullptr;
  napi_get_instance_data(env, reinterpret_cast<void**>(&shared));
  return shared;
}

// Opens a handle scope and the shared callback scope, resolves the promise with what `make`
// gives, and closes them.
template <class Make>
void ResolveInSharedScope(napi_env env, napi_deferred deferred, Make&& make) {
  SharedScope* shared = Shared(env);
  napi_handle_scope handleScope;
  napi_open_handle_scope(env, &handleScope);
  napi_value resource;
  napi_get_reference_value(env, shared->resource, &resource);
  napi_callback_scope callbackScope;
  napi_open_callback_scope(env, resource, shared->context, &callbackScope);
  napi_resolve_deferred(env, deferred, make(env));
  napi_close_callback_scope(env, callbackScope);
  napi_close_handle_scope(env, handleScope);
}

napi_value Undefined(napi_env env) {
  napi_value undefined;
  napi_get_undefined(env, &undefined);
  return undefined;
}

void SettleInSharedScope(Call* call) { ResolveInSharedScope(call->env, call->deferred, Undefined); }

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

// Reads a shape: an array stands for an array of its elements' shapes, {object: [[name, shape],
// ...]} for an object, {leaf: value} for a value.
Shape ReadShape(napi_env env, napi_value value, napi_value values, uint32_t& valueCount) {
  Shape shape;
  bool isArray = false;
  napi_is_array(env, value, &isArray);
  napi_value entries = value;
  if (!isArray) {
    bool isObject = false;
    napi_has_named_property(env, value, "object", &isObject);
    if (!isObject) {
      napi_value leaf;
      napi_get_named_property(env, value, "leaf", &leaf);
      napi_set_element(env, values, valueCount, leaf);
      shape.names.push_back(valueCount++);
      return shape;
    }
    napi_get_named_property(env, value, "object", &entries);
    shape.kind = Shape::Kind::object;
  } else {
    shape.kind = Shape::Kind::array;
  }
  uint32_t length = 0;
  napi_get_array_length(env, entries, &length);
  for (uint32_t i = 0; i < length; ++i) {
    napi_value entry;
    napi_get_element(env, entries, i, &entry);
    if (shape.kind == Shape::Kind::array) {
      shape.children.push_back(ReadShape(env, entry, values, valueCount));
      continue;
    }
    napi_value name, child;
    napi_get_element(env, entry, 0, &name);
    napi_get_element(env, entry, 1, &child);
    napi_set_element(env, values, valueCount, name);
    shape.names.push_back(valueCount++);
    shape.children.push_back(ReadShape(env, child, values, valueCount));
  }
  return shape;
}

napi_value SetAnswerShape(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argument;
  napi_get_cb_info(env, info, &argc, &argument, nullptr, nullptr);
  SharedScope* shared = Shared(env);
  napi_value values;
  napi_create_array(env, &values);
  shared->valueCount = 0;
  shared->shape = std::make_unique<Shape>(ReadShape(env, argument, values, shared->valueCount));
  if (shared->values) napi_delete_reference(env, shared->values);
  napi_create_reference(env, values, 1, &shared->values);
  return nullptr;
}

napi_value Build(napi_env env, const Shape& shape, const napi_value* values) {
  napi_value result;
  switch (shape.kind) {
    case Shape::Kind::leaf:
      return values[shape.names[0]];
    case Shape::Kind::array:
      napi_create_array_with_length(env, shape.children.size(), &result);
      for (size_t i = 0; i < shape.children.size(); ++i)
        napi_set_element(env, result, static_cast<uint32_t>(i),
                         Build(env, shape.children[i], values));
      return result;
    case Shape::Kind::object:
      break;
  }
  std::array<napi_property_descriptor, 32> properties;  // more than any answer's object has
  const size_t count = std::min(shape.names.size(), properties.size());
  for (size_t i = 0; i < count; ++i) {
    properties[i] = {nullptr,      values[shape.names[i]],
                     nullptr,      nullptr,
                     nullptr,      Build(env, shape.children[i], values),
                     napi_default, nullptr};
  }
  napi_create_object(env, &result);
  napi_define_properties(env, result, count, properties.data());
  return result;
}

struct Work {
  uv_work_t request;
  SharedScope* shared;
  napi_deferred deferred;
};

// The answers whose pool work is done, built and settled together when the loop turn's I/O is
// done, a few to a handle scope that takes each name and value once, as the calls' answers are.
void SettleReady(uv_check_t* check) {
  auto* shared = static_cast<SharedScope*>(check->data);
  uv_check_stop(check);
  std::vector<napi_deferred> ready;
  ready.swap(shared->ready);
  napi_env env = shared->env;
  constexpr size_t kAnswersPerHandleScope = 16;
  std::vector<napi_value> values(shared->valueCount);
  for (size_t first = 0; first < ready.size(); first += kAnswersPerHandleScope) {
    napi_handle_scope handleScope;
    napi_open_handle_scope(env, &handleScope);
    napi_value holder, resource;
    napi_get_reference_value(env, shared->values, &holder);
    for (uint32_t i = 0; i < shared->valueCount; ++i) napi_get_element(env, holder, i, &values[i]);
    napi_get_reference_value(env, shared->resource, &resource);
    for (size_t i = first; i < std::min(ready.size(), first + kAnswersPerHandleScope); ++i) {
      napi_callback_scope callbackScope;
      napi_open_callback_scope(env, resource, shared->context, &callbackScope);
      napi_resolve_deferred(env, ready[i], Build(env, *shared->shape, values.data()));
      napi_close_callback_scope(env, callbackScope);
    }
    napi_close_handle_scope(env, handleScope);
  }
}

napi_value AnswerLater(napi_env env, napi_callback_info) {
  SharedScope* shared = Shared(env);
  if (!shared->shape) return nullptr;
  uv_loop_t* loop = nullptr;
  napi_get_uv_event_loop(env, &loop);
  auto* work = new Work{};
  work->shared = shared;
  work->request.data = work;
  napi_value promise;
  napi_create_promise(env, &work->deferred, &promise);
  uv_queue_work(
      loop, &work->request, [](uv_work_t*) {},
      [](uv_work_t* request, int) {
        std::unique_ptr<Work> done(static_cast<Work*>(request->data));
        if (done->shared->ready.empty()) uv_check_start(&done->shared->check, SettleReady);
        done->shared->ready.push_back(done->deferred);
      });
  return promise;
}

}  // namespace

NAPI_MODULE_INIT() {
  auto* shared = new SharedScope{};
  napi_value resource, name;
  napi_create_object(env, &resource);
  napi_create_string_utf8(env, "baseline", NAPI_AUTO_LENGTH, &name);
  napi_create_reference(env, resource, 1, &shared->resource);
  napi_async_init(env, resource, name, &shared->context);
  uv_loop_t* loop = nullptr;
  napi_get_uv_event_loop(env, &loop);
  shared->env = env;
  uv_check_init(loop, &shared->check);
  shared->check.data = shared;
  napi_set_instance_data(
      env, shared,
      [](napi_env env, void* data, void*) {
        auto* scope = static_cast<SharedScope*>(data);
        napi_async_destroy(env, scope->context);
        napi_delete_reference(env, scope->resource);
        if (scope->values) napi_delete_reference(env, scope->values);
        uv_close(reinterpret_cast<uv_handle_t*>(&scope->check),
                 [](uv_handle_t* check) { delete static_cast<SharedScope*>(check->data); });
      },
      nullptr);
  nodeapi::DefineProperties(env, exports,
                            {nodeapi::Method("settle", SettleOwnScope),
                             nodeapi::Method("settleShared", SettleSharedScope),
                             nodeapi::Method("buildListing", BuildListing),
                             nodeapi::Method("setAnswerShape", SetAnswerShape),
                             nodeapi::Method("answerLater", AnswerLater)});
  return exports;
}
