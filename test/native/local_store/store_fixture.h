#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "local_store/local_store.h"
#include "next_blocking.h"

namespace local_store::testing {

inline nlohmann::json ExampleConfiguration() {
  std::ifstream file(CORVANE_EXAMPLES_DIR "/Products.storekit");
  return nlohmann::json::parse(file);
}

inline constexpr const char* kCoins = "com.example.app.coins100";
inline constexpr const char* kFilters = "com.example.app.filters";
inline constexpr const char* kBackupPass = "com.example.app.backuppass.year";
inline constexpr const char* kMonthly = "com.example.app.pro.monthly";
inline constexpr const char* kYearly = "com.example.app.pro.yearly";
inline constexpr const char* kGroup = "21496710";

// A store of its own per test, loaded with the example catalogue.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { store->loadConfiguration(ExampleConfiguration()); }

  storekit::Product product(const std::string& id) {
    auto found = store->products({id});
    if (found.size() != 1) throw std::runtime_error("no product " + id);
    return found.front();
  }
  storekit::PurchaseResult buy(const std::string& id,
                               const std::vector<storekit::PurchaseOption>& options = {}) {
    return store->purchase(product(id), options);
  }
  storekit::Transaction bought(const std::string& id,
                               const std::vector<storekit::PurchaseOption>& options = {}) {
    auto result = buy(id, options);
    if (result.kind != storekit::PurchaseResult::Kind::success)
      throw std::runtime_error("not bought");
    return result.verification->transaction;
  }
  // Makes `due` come `margin` of real time from now: the manual clock moves store time to just
  // before it, then the system clock runs on from there. What falls due then happens on the
  // store's timer thread, without the test waiting out a period at the rate that is set.
  void bringDueSoon(storekit::Date due,
                    std::chrono::milliseconds margin = std::chrono::milliseconds(5)) {
    store->setClock(StoreClock::Kind::manual);
    const std::int64_t ahead =
        due.millisecondsSince1970() - store->now().millisecondsSince1970() - margin.count();
    if (ahead > 0) store->advanceTime(StoreDuration::milliseconds(ahead));
    store->setClock(StoreClock::Kind::system);
  }
  static std::vector<storekit::VerificationResult> drain(
      const std::shared_ptr<storekit::TransactionStream>& stream) {
    std::vector<storekit::VerificationResult> all;
    auto cancellation = std::make_shared<tasks::Cancellation>();
    while (auto next = tasks::NextBlocking(*stream, cancellation)) all.push_back(*next);
    return all;
  }
  static std::vector<std::uint64_t> ids(const std::vector<storekit::VerificationResult>& results) {
    std::vector<std::uint64_t> out;
    for (const auto& r : results) out.push_back(r.transaction.id);
    return out;
  }

  std::unique_ptr<LocalStore> store = std::make_unique<LocalStore>();
};

// Waits for the next element of a stream for at most `timeout`; none when nothing came.
inline std::optional<storekit::VerificationResult> NextWithin(
    const std::shared_ptr<storekit::TransactionStream>& stream, std::chrono::milliseconds timeout) {
  auto cancellation = std::make_shared<tasks::Cancellation>();
  auto promise = std::make_shared<std::promise<std::optional<storekit::VerificationResult>>>();
  auto future = promise->get_future();
  stream->next(cancellation, [promise](auto element) { promise->set_value(std::move(element)); });
  if (future.wait_for(timeout) == std::future_status::ready) return future.get();
  cancellation->cancel();  // the stream ends; the continuation gets none
  future.wait();
  return std::nullopt;
}

}  // namespace local_store::testing
