// Calls whose work runs out of memory on a worker, from the store call to the promise: each one
// settles, with the answer its operation has for the failure, and the process goes on. Memory
// runs out through the replacement operator new of this module, on the worker that asks the store.

#include <gtest/gtest.h>
#include <uv.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "binding/environment.h"
#include "binding/promise_bridge.h"
#include "failing_allocation.h"
#include "mapping_fixtures.h"
#include "script_host.h"
#include "service/service_server.h"
#include "test_support.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FailAllocationsOnThisThread;
using corvane::testing::FailNextAllocationsOnThisThread;

// When memory runs out, seen from the worker that asks the store.
enum class Shortage {
  storeCallFailsAndStaysOut,   // the store call throws bad_alloc, and every allocation after it
                               // fails
  storeCallFailsOnce,          // the store call throws bad_alloc; memory is back at once
  firstAllocationAfterAnswer,  // the store answers; the next allocation (the mapping's) fails
  outOnceAnswered,             // the store answers; every allocation after it fails
};

class ShortOfMemoryStore : public corvane::testing::FakeStore {
 public:
  Shortage shortage = Shortage::storeCallFailsOnce;

  std::vector<storekit::Product> products(const std::vector<std::string>& identifiers) override {
    auto found = FakeStore::products(identifiers);
    runOut();
    return found;
  }
  std::shared_ptr<storekit::TransactionStream> currentEntitlements() override {
    auto stream = storekit::TransactionStream::make();
    stream->yield(corvane::testing::Verified(1, "com.example.coins"));
    stream->finish();
    runOut();
    return stream;
  }

 private:
  void runOut() {
    switch (shortage) {
      case Shortage::storeCallFailsAndStaysOut:
        FailAllocationsOnThisThread();
        throw std::bad_alloc();
      case Shortage::storeCallFailsOnce:
        throw std::bad_alloc();
      case Shortage::firstAllocationAfterAnswer:
        return FailNextAllocationsOnThisThread(1);
      case Shortage::outOnceAnswered:
        return FailAllocationsOnThisThread();
    }
  }
};

BindingEnvironment& Environment(napi_env env) {
  static BindingEnvironment& environment = BindingEnvironment::Install(env);
  return environment;
}

// The promise as util.inspect shows it, "Promise { <pending> }" until it settles. A rejection is
// handled here, so that it does not end the host.
std::string Inspect(napi_env env, napi_value promise) {
  napi_value source = nullptr;
  napi_value inspect = nullptr;
  const char* text =
      "(p) => { p.catch(() => {}); return process.mainModule.require('node:util').inspect(p, "
      "{ depth: Infinity, breakLength: Infinity, showHidden: true }); }";
  napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &source);
  napi_run_script(env, source, &inspect);
  napi_value global = nullptr;
  napi_value shown = nullptr;
  napi_get_global(env, &global);
  napi_call_function(env, global, inspect, 1, &promise, &shown);
  char buffer[4096];
  std::size_t length = 0;
  napi_get_value_string_utf8(env, shown, buffer, sizeof buffer, &length);
  return std::string(buffer, length);
}

// Starts the call and runs the loop until its promise has settled; gives what it settled with.
// `started` runs once the call has started and let go of its own copy of the completion.
std::string Settle(
    napi_env env, const std::function<void(Completion)>& start,
    const std::function<void()>& started = [] {}) {
  BindingEnvironment& environment = Environment(env);
  const napi_value promise = StartCall(env, "[native] -TestResponse response is: ", start);
  started();
  std::string shown = Inspect(env, promise);
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       shown == "Promise { <pending> }" && std::chrono::steady_clock::now() < deadline;
       shown = Inspect(env, promise)) {
    uv_run(environment.loop(), UV_RUN_NOWAIT);
    std::this_thread::sleep_for(1ms);
  }
  corvane::testing::LetAllocationsSucceed();
  uv_run(environment.loop(), UV_RUN_NOWAIT);  // closes the call's handle
  return shown;
}

class OutOfMemory : public script_host::ScriptTest {};

TEST_F(OutOfMemory, EveryCallSettlesWithItsOperationsAnswer) {
  using Operation = std::function<void(ServiceServer&, Completion)>;
  const Operation fetch = [](ServiceServer& server, Completion completion) {
    server.fetchProducts(
        std::make_shared<const FetchProductsRequest>(std::vector<std::string>{"com.example.coins"}),
        std::move(completion));
  };
  const Operation purchase = [](ServiceServer& server, Completion completion) {
    server.purchase(std::make_shared<const PurchaseRequest>("com.example.coins", std::nullopt,
                                                            nullptr, std::nullopt, std::nullopt),
                    std::move(completion));
  };
  const Operation productEligibility = [](ServiceServer& server, Completion completion) {
    server.getIntroOfferEligibility(
        std::make_shared<const GetIntroOfferEligibilityRequest>(
            std::make_shared<const GetProductIntroOfferEligibilityRequest>("com.example.coins")),
        std::move(completion));
  };
  const Operation entitlements = [](ServiceServer& server, Completion completion) {
    server.getEntitlementTransactions(std::make_shared<const GetEntitlementTransactionsRequest>(),
                                      std::move(completion));
  };
  struct Case {
    const char* name;
    Operation operation;
    Shortage shortage;
    std::string settled;  // as util.inspect shows the promise
  };
  const auto storeError = [](const char* description) {
    return std::string(
               "Promise { { [type]: 'ERROR', [error]: { [type]: 'STORE_KIT_ERROR', "
               "[code]: 6, [localizedDescription]: '") +
           description + "', [debugDescription]: undefined } } }";
  };
  const std::vector<Case> cases = {
      // The store's failure carries its own, preallocated error; the response needs memory.
      {"store call, memory stays out", fetch, Shortage::storeCallFailsAndStaysOut,
       "Promise { <rejected> 'out of memory' }"},
      {"store call, memory back", fetch, Shortage::storeCallFailsOnce,
       storeError("SKError: out of memory")},
      {"store call of an eligibility question", productEligibility, Shortage::storeCallFailsOnce,
       storeError("SKError: out of memory")},
      // A mapping that throws other than a ServiceServer error.
      {"mapping of a product", fetch, Shortage::firstAllocationAfterAnswer,
       storeError("out of memory")},
      {"entitlements before the stream is read", entitlements, Shortage::firstAllocationAfterAnswer,
       "Promise { <rejected> 'the operation ended without an answer' }"},
      // Work that cannot go on ends with its completion uncalled.
      {"purchase after the product was found", purchase, Shortage::outOnceAnswered,
       "Promise { <rejected> 'the operation ended without an answer' }"},
      {"entitlements after the stream was opened", entitlements, Shortage::outOnceAnswered,
       "Promise { <rejected> 'the operation ended without an answer' }"},
  };
  for (const auto& c : cases) {
    ShortOfMemoryStore store;
    store.catalog = {corvane::testing::StoreConsumable()};
    ServiceServer server(store);
    store.shortage = c.shortage;
    const std::string settled =
        Settle(env, [&](Completion completion) { c.operation(server, std::move(completion)); });
    EXPECT_EQ(settled, c.settled) << c.name;
  }
}

// An event that one observer has no memory to queue is lost to that observer alone: the others
// hear it, and both hear the next.
TEST_F(OutOfMemory, AnEventThatCannotBeQueuedIsDroppedForItsObserverAlone) {
  corvane::testing::FakeStore store;
  ServiceServer server(store);
  std::mutex mutex;
  std::vector<std::uint64_t> first, second;
  const auto observer = [&](std::vector<std::uint64_t>& heard, bool failsFirst) {
    return TransactionObserver{
        [&, failsFirst](std::shared_ptr<const TransactionVerificationResult> result) {
          const auto id = result->transactionVerificationVerifiedResult()
                              ->transaction()
                              ->transactionId()
                              .uint64Value();
          std::lock_guard lock(mutex);
          if (failsFirst && heard.empty()) {
            heard.push_back(0);  // the one it had no memory for
            throw std::bad_alloc();
          }
          heard.push_back(id);
        },
        [] {}};
  };
  auto failing = server.observeTransactions(observer(first, true));
  auto hearing = server.observeTransactions(observer(second, false));
  for (const std::uint64_t id : {1, 2}) {
    storekit::VerificationResult update;
    update.transaction = corvane::testing::StoreTransaction();
    update.transaction.id = id;
    update.jwsRepresentation = "jws." + std::to_string(id);
    store.updateStream()->yield(std::move(update));
  }
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
    std::lock_guard lock(mutex);
    if (first.size() == 2 && second.size() == 2) break;
  }
  failing.stop();
  hearing.stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(first, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(second, (std::vector<std::uint64_t>{1, 2}));
}

// An answer whose log line cannot be made for want of memory.
class DescriptionOutOfMemory : public ToNapiConvertibleObject {
 public:
  void toNapiValue(napi_env env, napi_value* result) const override {
    napi_create_string_utf8(env, "answered", NAPI_AUTO_LENGTH, result);
  }
  // Stands for the description's own allocation, which this module cannot make fail.
  const char* className() const override { throw std::bad_alloc(); }
};

// The bridge's own failures: the log line, the error text and the hand-over to the loop all
// happen on the completing thread, whose memory is out.
TEST_F(OutOfMemory, ACompletionOutOfMemoryStillSettlesItsCall) {
  struct Case {
    const char* name;
    std::function<void(Completion&)> complete;  // on a worker, which then runs out of memory
    std::string settled;
  };
  const std::vector<Case> cases = {
      {"a response whose description fails",
       [](Completion& completion) {
         auto response = std::make_shared<const DescriptionOutOfMemory>();
         FailAllocationsOnThisThread();
         completion(std::move(response), std::nullopt);
       },
       "Promise { 'answered' }"},
      {"an error text that cannot be kept",
       [](Completion& completion) {
         std::string text = "a text longer than any short string buffer";
         FailAllocationsOnThisThread();
         completion(nullptr, std::move(text));
       },
       "Promise { <rejected> 'out of memory' }"},
      {"a completion dropped uncalled",
       [](Completion& completion) {
         FailAllocationsOnThisThread();
         completion = nullptr;
       },
       "Promise { <rejected> 'the operation ended without an answer' }"},
  };
  for (const auto& c : cases) {
    std::promise<void> started;
    std::thread worker;
    // The worker holds the last copy of the completion: it goes on once the call has started.
    const std::string settled = Settle(
        env,
        [&](Completion completion) {
          worker = std::thread(
              [&c, completion = std::move(completion), started = started.get_future()]() mutable {
                started.wait();
                c.complete(completion);
                completion = nullptr;
              });
        },
        [&] { started.set_value(); });
    worker.join();
    EXPECT_EQ(settled, c.settled) << c.name;
  }
}

}  // namespace
}  // namespace corvane
