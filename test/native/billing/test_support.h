#pragma once

// Fixtures shared by the billing tests: verification results, a store double for what the local
// store cannot be made to do, and a recorder that checks how a completion was called.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "billing/billing_manager_v2.h"
#include "billing/store_kit.h"
#include "tasks/task.h"
#include "tasks/thread_pool.h"

namespace corvane::testing {

using namespace std::chrono_literals;

inline storekit::VerificationResult Verified(std::uint64_t id, std::string productID = "p") {
  storekit::VerificationResult result;
  result.transaction.id = id;
  result.transaction.originalID = id;
  result.transaction.productID = std::move(productID);
  result.jwsRepresentation = "jws." + std::to_string(id);
  return result;
}

inline storekit::VerificationResult Unverified(std::uint64_t id, std::string productID = "p") {
  auto result = Verified(id, std::move(productID));
  result.verificationError = storekit::VerificationError::invalidSignature();
  return result;
}

inline std::vector<std::uint64_t> Ids(const std::vector<storekit::VerificationResult>& results) {
  std::vector<std::uint64_t> ids;
  for (const auto& result : results) ids.push_back(result.unsafePayloadValue().id);
  return ids;
}

// A gate that store calls of the double wait on until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Waits until `count` callers are at the gate.
  bool awaitWaiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

// A store whose answers the test sets; calls wait at `gate` when one is set.
class FakeStore : public storekit::Store {
 public:
  std::vector<storekit::Product> catalog;
  std::optional<storekit::StoreError> productsError;
  std::function<storekit::PurchaseResult(const storekit::Product&)> purchaseAnswer;
  std::function<void(const storekit::Transaction&)> finishAnswer;
  std::shared_ptr<Gate> productsGate, finishGate;
  std::vector<storekit::VerificationResult> unfinishedAtOpen;
  // When set, the unfinished stream: open until the test finishes it.
  std::shared_ptr<storekit::TransactionStream> heldUnfinished;

  std::vector<storekit::Product> products(const std::vector<std::string>& identifiers) override {
    if (productsGate) productsGate->pass();
    if (productsError) throw *productsError;
    std::vector<storekit::Product> found;
    for (const auto& id : identifiers)
      for (const auto& product : catalog)
        if (product.id == id) found.push_back(product);
    return found;
  }
  storekit::PurchaseResult purchase(const storekit::Product& product,
                                    const std::vector<storekit::PurchaseOption>&) override {
    return purchaseAnswer(product);
  }
  std::shared_ptr<storekit::TransactionStream> updates() override {
    std::lock_guard lock(mutex_);
    updateStreams.push_back(storekit::TransactionStream::make());
    return updateStreams.back();
  }
  std::shared_ptr<storekit::TransactionStream> unfinished() override {
    if (heldUnfinished) return heldUnfinished;
    auto stream = storekit::TransactionStream::make();
    for (const auto& result : unfinishedAtOpen) stream->yield(result);
    stream->finish();
    return stream;
  }
  std::shared_ptr<storekit::TransactionStream> currentEntitlements() override {
    std::lock_guard lock(mutex_);
    entitlementStreams.push_back(storekit::TransactionStream::make());
    return entitlementStreams.back();
  }
  void finish(const storekit::Transaction& transaction) override {
    if (finishGate) finishGate->pass();
    if (finishAnswer) finishAnswer(transaction);
    std::lock_guard lock(mutex_);
    finished.push_back(transaction.id);
  }
  bool isEligibleForIntroOffer(const std::string& groupID) override {
    std::lock_guard lock(mutex_);
    eligibilityAsked.push_back(groupID);
    return groupID == "eligible-group";
  }
  std::optional<std::string> appStoreReceiptPath() override { return std::nullopt; }

  std::shared_ptr<storekit::TransactionStream> updateStream(std::size_t i = 0) {
    std::lock_guard lock(mutex_);
    return updateStreams.at(i);
  }
  // getEntitlementTransactions opens its stream on its own task.
  std::shared_ptr<storekit::TransactionStream> awaitEntitlementStream(std::size_t i) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
      std::lock_guard lock(mutex_);
      if (entitlementStreams.size() > i) return entitlementStreams[i];
    }
    ADD_FAILURE() << "no entitlement stream opened";
    return storekit::TransactionStream::make();
  }
  std::vector<std::uint64_t> finishedIds() {
    std::lock_guard lock(mutex_);
    return finished;
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<storekit::TransactionStream>> updateStreams, entitlementStreams;
  std::vector<std::uint64_t> finished;
  std::vector<std::string> eligibilityAsked;
};

// Stands in for a completion and checks how the operation used it: called exactly once (the
// operation dropped it after one call), from a thread other than the test's, never while the
// verification cache was held.
template <class T>
class Recorder {
 public:
  explicit Recorder(const TransactionVerificationResults* cache = nullptr)
      : state_(std::make_shared<State>()) {
    state_->cache = cache;
    state_->testThread = std::this_thread::get_id();
  }

  std::function<void(T)> callback() {
    auto state = state_;
    std::shared_ptr<int> dropped(new int(0), [state](int* p) {
      delete p;
      state->dropped.set_value();
    });
    return [state, dropped](T value) {
      std::lock_guard lock(state->mutex);
      state->values.push_back(std::move(value));
      state->onTestThread |= std::this_thread::get_id() == state->testThread;
      state->cacheHeld |= state->cache && state->cache->isHeldByCurrentThread();
      state->called.notify_all();
    };
  }

  // True once the completion has been called, without waiting for the operation to end.
  bool wasCalled() {
    std::lock_guard lock(state_->mutex);
    return !state_->values.empty();
  }
  bool waitCalled(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(state_->mutex);
    return state_->called.wait_for(lock, timeout, [&] { return !state_->values.empty(); });
  }

  // Waits until the operation has let go of its completion; gives the one value it passed.
  T take() {
    auto dropped = state_->dropped.get_future();
    if (dropped.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the operation kept its completion";
      throw std::runtime_error("completion kept");
    }
    std::lock_guard lock(state_->mutex);
    EXPECT_EQ(state_->values.size(), 1u) << "completion not called exactly once";
    EXPECT_FALSE(state_->onTestThread) << "completion called on the calling thread";
    EXPECT_FALSE(state_->cacheHeld) << "completion called while the cache was held";
    if (state_->values.empty()) throw std::runtime_error("completion never called");
    return state_->values.front();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable called;
    std::vector<T> values;
    std::thread::id testThread;
    const TransactionVerificationResults* cache = nullptr;
    bool onTestThread = false;
    bool cacheHeld = false;
    std::promise<void> dropped;
  };
  std::shared_ptr<State> state_;
};

template <class T>
using ResultRecorder = Recorder<BillingManagerV2::Result<T>>;

template <class T>
const T& Success(const BillingManagerV2::Result<T>& result) {
  if (auto* error = std::get_if<BillingManagerV2::Error>(&result)) {
    ADD_FAILURE() << "failed: " << error->localizedDescription();
    throw std::runtime_error(error->localizedDescription());
  }
  return std::get<T>(result);
}

template <class T>
std::string FailureText(const BillingManagerV2::Result<T>& result) {
  auto* error = std::get_if<BillingManagerV2::Error>(&result);
  return error ? error->localizedDescription() : "(success)";
}

inline std::vector<storekit::VerificationResult> Query(BillingManagerV2& manager) {
  Recorder<std::vector<storekit::VerificationResult>> query(
      &manager.transactionVerificationResults());
  manager.queryTransactions(query.callback());
  return query.take();
}

// The observers fill the cache on their own schedule: waits until it holds `expected`.
inline ::testing::AssertionResult CacheBecomes(BillingManagerV2& manager,
                                               const std::vector<std::uint64_t>& expected) {
  std::vector<std::uint64_t> ids;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(2ms)) {
    ids = Ids(manager.transactionVerificationResults().value());
    if (ids == expected) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "cache holds " << ::testing::PrintToString(ids);
}

// Occupies every worker of the shared pool until the returned gate opens.
inline std::shared_ptr<Gate> SaturatePool() {
  auto gate = std::make_shared<Gate>();
  const int workers = static_cast<int>(tasks::ThreadPool::shared().size());
  for (int i = 0; i < workers; ++i) tasks::Detached([gate] { gate->pass(); });
  EXPECT_TRUE(gate->awaitWaiting(workers));
  return gate;
}

}  // namespace corvane::testing
