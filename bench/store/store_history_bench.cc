// What a store call costs with a history of 100 transactions and with one of 100,000: each
// operation of the billing manager against the local store, from the call to its completion.
// The histories are consumables, a non-consumable and a monthly subscription renewed many
// times, all finished, so every answer has the same size in both. Run in memory, then over a
// store file (in a temporary folder), with the time the 100,000 take to open.
//
//   build/bench/bin/store_history_bench [examples/Products.storekit]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "billing/billing_manager_v2.h"
#include "local_store/local_store.h"

namespace {

using corvane::BillingManagerV2;
using Clock = std::chrono::steady_clock;

constexpr const char* kCoins = "com.example.app.coins100";
constexpr const char* kFilters = "com.example.app.filters";
constexpr const char* kMonthly = "com.example.app.pro.monthly";
constexpr const char* kGroup = "21496710";

// A store whose history holds `size` finished transactions.
std::unique_ptr<local_store::LocalStore> StoreWithHistory(
    const nlohmann::json& configuration, std::size_t size,
    const std::optional<std::string>& storeFile) {
  auto store = std::make_unique<local_store::LocalStore>();
  store->loadConfiguration(configuration, storeFile);
  store->buyProduct(kFilters);
  store->buyProduct(kMonthly);
  for (std::size_t i = 2; i < size; ++i) {
    if (i % 100 == 0)
      store->forceRenewalOfSubscription(kMonthly);
    else
      store->buyProduct(kCoins);
  }
  for (const auto& record : store->transactionRecords()) store->finish(record.transaction);
  return store;
}

// Runs `call` (which completes through the function it is given) and waits for the completion.
double MicrosecondsOf(const std::function<void(std::function<void()>)>& call) {
  std::promise<void> done;
  const auto start = Clock::now();
  call([&] { done.set_value(); });
  done.get_future().wait();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

using Operation = std::function<void(BillingManagerV2&, std::function<void()>)>;

const std::vector<std::pair<std::string, Operation>>& Operations() {
  static const std::vector<std::pair<std::string, Operation>> operations = {
      {"fetchProducts (1 id)",
       [](BillingManagerV2& m, std::function<void()> done) {
         m.fetchProducts({kMonthly}, [done](auto) { done(); });
       }},
      {"purchase",
       [](BillingManagerV2& m, std::function<void()> done) {
         m.purchase(kCoins, {}, [done](auto) { done(); });
       }},
      {"queryTransactions",
       [](BillingManagerV2& m, std::function<void()> done) {
         m.queryTransactionListing([done](auto) { done(); });
       }},
      {"finishTransaction",
       [](BillingManagerV2& m, std::function<void()> done) {
         // The oldest entry the purchases above left unfinished.
         const auto listing = m.transactionVerificationResults().listing();
         const auto id = listing->empty() ? 0 : listing->front()->transaction.id;
         m.finishTransaction(id, [done](auto) { done(); });
       }},
      {"getIntroOfferEligibility (group)",
       [](BillingManagerV2& m, std::function<void()> done) {
         m.getIntroOfferEligibilityForGroup(kGroup, [done](bool) { done(); });
       }},
      {"getIntroOfferEligibility (product)",
       [](BillingManagerV2& m, std::function<void()> done) {
         m.getIntroOfferEligibilityForProduct(kMonthly, [done](auto) { done(); });
       }},
      {"getEntitlementTransactions",
       [](BillingManagerV2& m, std::function<void()> done) {
         m.getEntitlementTransactions([done](auto) { done(); });
       }},
  };
  return operations;
}

// Runs every operation against both histories; gives whether every target was met.
bool Compare(const nlohmann::json& configuration, const std::optional<std::string>& folder) {
  constexpr std::size_t kSmall = 100;
  constexpr std::size_t kLarge = 100000;
  constexpr int kCalls = 300;
  constexpr int kRounds = 5;
  auto fileFor = [&](std::size_t size) -> std::optional<std::string> {
    if (!folder) return std::nullopt;
    return *folder + "/store-" + std::to_string(size) + ".db";
  };
  std::map<std::size_t, std::unique_ptr<local_store::LocalStore>> stores;
  std::map<std::size_t, std::shared_ptr<BillingManagerV2>> managers;
  for (std::size_t size : {kSmall, kLarge}) {
    const auto start = Clock::now();
    stores[size] = StoreWithHistory(configuration, size, fileFor(size));
    managers[size] = BillingManagerV2::create(*stores[size]);
    std::printf("history of %zu made in %.1f s\n", size,
                std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (folder) {
    const auto start = Clock::now();
    local_store::LocalStore reopened;
    reopened.loadConfiguration(configuration, fileFor(kLarge));
    std::printf("store file of %zu transactions opened in %.2f s\n",
                reopened.transactionRecords().size(),
                std::chrono::duration<double>(Clock::now() - start).count());
  }

  std::printf(
      "cost per call, median of %d rounds of %d calls, history of 100,000 against 100 "
      "(target: at most 2x)\n",
      kRounds, kCalls);
  bool allMet = true;
  for (const auto& [name, operation] : Operations()) {
    std::map<std::size_t, std::vector<double>> rounds;
    // Rounds alternate the two stores, so that load from elsewhere falls on both alike.
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t size : {kSmall, kLarge}) {
        std::vector<double> times;
        for (int i = 0; i < kCalls; ++i) {
          times.push_back(MicrosecondsOf(
              [&, op = operation](std::function<void()> done) { op(*managers[size], done); }));
        }
        rounds[size].push_back(Median(times));
      }
    }
    const double small = Median(rounds[kSmall]);
    const double large = Median(rounds[kLarge]);
    const double ratio = large / small;
    const bool met = ratio <= 2.0;
    allMet &= met;
    std::printf("  %-36s %8.1f us at 100, %8.1f us at 100,000: %5.2fx (%s)\n", name.c_str(), small,
                large, ratio, met ? "met" : "missed");
  }
  return allMet;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : CORVANE_EXAMPLES_DIR "/Products.storekit";
  std::ifstream file(path);
  const auto configuration = nlohmann::json::parse(file);

  std::printf("-- in memory\n");
  const bool inMemory = Compare(configuration, std::nullopt);
  std::printf("history does not matter: %s\n", inMemory ? "met" : "missed");

  std::string folder = (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  std::printf("-- over a store file\n");
  const bool overFile = Compare(configuration, folder);
  std::filesystem::remove_all(folder);
  std::printf("history does not matter over a store file: %s\n", overFile ? "met" : "missed");
  return 0;
}
