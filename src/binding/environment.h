#pragma once

// What the binding keeps per script environment (the main thread and each worker): the loop its
// calls settle on, the service class, and the calls still pending. It lives in the environment's
// instance data and ends with the environment, so the addon works in workers and in several
// environments of one process.

#include <node_api.h>
#include <uv.h>

namespace corvane {

struct AsyncPromiseData;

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

 private:
  BindingEnvironment(napi_env env, uv_loop_t* loop) : env_(env), loop_(loop) {}
  // Environment cleanup hook: closes the handles of calls that never settled (their completions
  // may still arrive, from any thread, and then touch nothing of the environment), releases the
  // class and frees the state.
  static void Teardown(void* state);

  napi_env env_;
  uv_loop_t* loop_;
  napi_ref serviceClass_ = nullptr;
  napi_ref asyncResource_ = nullptr;
  napi_async_context asyncContext_ = nullptr;
  AsyncPromiseData* pending_ = nullptr;  // head of an intrusive list
};

}  // namespace corvane
