#include "binding/promise_bridge.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "binding/environment.h"
#include "messages/object_builder.h"
#include "script_host.h"

namespace corvane {
namespace {

// An answer that counts how often it is written, and which call it answers.
class CountedAnswer : public ToNapiConvertibleObject {
 public:
  CountedAnswer(std::vector<std::atomic<int>>& writes, std::size_t call)
      : writes_(writes), call_(call) {}
  void toNapiValue(napi_env env, napi_value* result) const override {
    writes_[call_].fetch_add(1);
    ObjectBuilder(env)
        .number("call", Number::integer(static_cast<std::int64_t>(call_)))
        .build(result);
  }
  const char* className() const override { return "CountedAnswer"; }

 private:
  std::vector<std::atomic<int>>& writes_;
  std::size_t call_;
};

BindingEnvironment& Environment(napi_env env) {
  static BindingEnvironment& environment = BindingEnvironment::Install(env);
  return environment;
}

// Calls completed by several threads at once, and some on the script thread between loop turns,
// while the loop settles those that came before: every call settles once, and none is lost
// between a completion and the settle that takes it.
TEST(PromiseBridge, CallsCompletedByManyThreadsEachSettleOnce) {
  const napi_env env = script_host::Env();
  BindingEnvironment& environment = Environment(env);
  constexpr std::size_t kCalls = 400;
  constexpr std::size_t kThreads = 8;
  std::vector<std::atomic<int>> writes(kCalls);
  std::vector<Completion> completions;
  napi_handle_scope scope = nullptr;
  napi_open_handle_scope(env, &scope);
  for (std::size_t i = 0; i < kCalls; ++i) {
    StartCall(env, "-CountedAnswer response is: ", [&](Completion completion) {
      completions.push_back(std::move(completion));
    });
  }
  napi_close_handle_scope(env, scope);

  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < kCalls; i += kThreads) {
        if (i % 10 == 0) continue;  // the script thread's
        completions[i](std::make_shared<const CountedAnswer>(writes, i), std::nullopt);
        if (i % 16 == 0) std::this_thread::yield();
      }
    });
  }
  const auto written = [&] {
    std::size_t count = 0;
    for (const auto& w : writes) count += w.load() > 0;
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (std::size_t i = 0; written() < kCalls && std::chrono::steady_clock::now() < deadline;) {
    if (i < kCalls) {
      completions[i](std::make_shared<const CountedAnswer>(writes, i), std::nullopt);
      i += 10;
    }
    uv_run(environment.loop(), UV_RUN_NOWAIT);
  }
  for (auto& thread : threads) thread.join();
  uv_run(environment.loop(), UV_RUN_NOWAIT);  // closes the last handles
  for (std::size_t i = 0; i < kCalls; ++i) EXPECT_EQ(writes[i].load(), 1) << "call " << i;
  if (written() < kCalls) {
    // A lost call's handle would hold the loop, and with it this process, for ever.
    std::fflush(stdout);
    std::_Exit(1);
  }
  completions.clear();
}

}  // namespace
}  // namespace corvane
