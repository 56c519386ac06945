// ServiceServer's operations against a store double: what the server asks of the store it is
// given, and what it answers, with no local store behind it.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapping_fixtures.h"
#include "service/service_server.h"
#include "test_support.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FakeStore;

struct Outcome {
  std::shared_ptr<const ToNapiConvertibleObject> response;
  std::optional<std::string> error;
};

// The one call of a completion, which may arrive on any thread.
class Awaited {
 public:
  Completion completion() {
    return [this](std::shared_ptr<const ToNapiConvertibleObject> response,
                  std::optional<std::string> error) {
      promise_.set_value({std::move(response), std::move(error)});
    };
  }
  template <class Response>
  const Response& get() {
    auto future = promise_.get_future();
    if (future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("no answer");
    outcome_ = future.get();
    EXPECT_EQ(outcome_.error, std::nullopt);
    const auto* response = dynamic_cast<const Response*>(outcome_.response.get());
    if (!response) throw std::runtime_error("an answer of another type");
    return *response;
  }

 private:
  std::promise<Outcome> promise_;
  Outcome outcome_;
};

std::shared_ptr<const GetIntroOfferEligibilityRequest> GroupQuestion(std::string group) {
  return std::make_shared<const GetIntroOfferEligibilityRequest>(
      std::make_shared<const GetGroupIntroOfferEligibilityRequest>(std::move(group)));
}

TEST(ServiceServerWithAStore, FetchProductsMapsWhatTheStoreFindsAndLeavesOutTheRest) {
  FakeStore store;
  store.catalog = {corvane::testing::StoreConsumable(), corvane::testing::StoreSubscription()};
  ServiceServer server(store);
  Awaited answer;
  server.fetchProducts(std::make_shared<const FetchProductsRequest>(
                           std::vector<std::string>{"com.example.coins", "com.example.unknown"}),
                       answer.completion());
  const auto& response = answer.get<FetchProductsResponse>();
  ASSERT_NE(response.result(), nullptr);
  EXPECT_EQ(response.error(), nullptr);
  ASSERT_EQ(response.result()->products().size(), 1u);
  EXPECT_EQ(response.result()->products()[0]->productId(), "com.example.coins");
}

TEST(ServiceServerWithAStore, AStoreFailureIsAnErrorAnswer) {
  FakeStore store;
  store.productsError = storekit::StoreError(storekit::StoreError::Domain::storeKit,
                                             storekit::StoreError::networkError, "offline");
  ServiceServer server(store);
  Awaited answer;
  server.fetchProducts(
      std::make_shared<const FetchProductsRequest>(std::vector<std::string>{"com.example.coins"}),
      answer.completion());
  const auto& response = answer.get<FetchProductsResponse>();
  EXPECT_EQ(response.result(), nullptr);
  EXPECT_NE(response.error(), nullptr);
}

TEST(ServiceServerWithAStore, EligibilityIsTheStoreAnswerForTheGroupAsked) {
  FakeStore store;
  ServiceServer server(store);
  for (const auto& [group, eligible] :
       std::vector<std::pair<std::string, bool>>{{"eligible-group", true}, {"other", false}}) {
    Awaited answer;
    server.getIntroOfferEligibility(GroupQuestion(group), answer.completion());
    const auto& response = answer.get<GetIntroOfferEligibilityResponse>();
    ASSERT_NE(response.result(), nullptr) << group;
    EXPECT_EQ(response.result()->eligible(), eligible) << group;
  }
  std::lock_guard lock(store.mutex_);
  EXPECT_EQ(store.eligibilityAsked, (std::vector<std::string>{"eligible-group", "other"}));
}

TEST(ServiceServerWithAStore, FinishesInTheStoreOnlyWhatItHasSeen) {
  FakeStore store;
  storekit::VerificationResult unfinished;
  unfinished.transaction = corvane::testing::StoreTransaction();
  unfinished.transaction.id = 7;
  unfinished.jwsRepresentation = "jws.7";
  store.unfinishedAtOpen = {unfinished};
  ServiceServer server(store);
  // The unfinished transaction reaches the server's list once its observer has read the stream.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;;) {
    Awaited listing;
    server.queryTransactions(std::make_shared<const QueryTransactionsRequest>(),
                             listing.completion());
    if (listing.get<QueryTransactionsResponse>().results().size() == 1) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the unfinished one never arrived";
    std::this_thread::sleep_for(1ms);
  }

  Awaited unseen;
  server.finishTransaction(std::make_shared<const FinishTransactionRequest>(Number::integer(8)),
                           unseen.completion());
  EXPECT_NE(unseen.get<FinishTransactionResponse>().error(), nullptr);

  Awaited seen;
  server.finishTransaction(std::make_shared<const FinishTransactionRequest>(Number::integer(7)),
                           seen.completion());
  EXPECT_NE(seen.get<FinishTransactionResponse>().result(), nullptr);
  EXPECT_EQ(store.finishedIds(), (std::vector<std::uint64_t>{7}));
}

}  // namespace
}  // namespace corvane
