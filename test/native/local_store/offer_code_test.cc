// Offer codes from the configuration, redeemed as StoreKit Testing redeems them (a purchase
// outside the app with the codeOffer option), and the failures a test can simulate for each
// StoreKit API.

#include <gmock/gmock.h>

#include "store_fixture.h"

namespace local_store::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kSpring = "Spring Half Price";  // new and lapsed customers, two months
constexpr const char* kLoyal = "Loyal Free Month";    // subscribers only

nlohmann::json WithCodeOffers() {
  auto configuration = ExampleConfiguration();
  auto& monthly = configuration["subscriptionGroups"][0]["subscriptions"][0];
  EXPECT_EQ(monthly["productID"], kMonthly);
  monthly["codeOffers"] = {
      {{"referenceName", kSpring},
       {"internalID", "5D4C3B2A"},
       {"paymentMode", "payAsYouGo"},
       {"displayPrice", "1.49"},
       {"numberOfPeriods", 2},
       {"subscriptionPeriod", "P1M"},
       {"eligibility", {"new", "expired"}},
       {"isStackable", false}},
      {{"referenceName", kLoyal},
       {"paymentMode", "free"},
       {"subscriptionPeriod", "P1M"},
       {"eligibility", {"existing"}}},
  };
  return configuration;
}

class OfferCodeTest : public StoreTest {
 protected:
  void SetUp() override { store->loadConfiguration(WithCodeOffers()); }
  TransactionRecord redeem(const std::string& code, const std::string& productID = kMonthly) {
    ExternalPurchase purchase;
    purchase.codeOffer = code;
    return store->buyProduct(productID, purchase);
  }
  static nlohmann::json Payload(const storekit::Transaction& t) {
    return nlohmann::json::parse(t.jsonRepresentation);
  }
};

TEST_F(OfferCodeTest, ARedeemedCodeIsATransactionUnderItsOfferOnUpdatesUntilItsPeriodsAreUsed) {
  auto updates = store->updates();
  const auto redeemed = redeem(kSpring);
  const auto& t = redeemed.transaction;
  EXPECT_EQ(t.offerType, storekit::TransactionOfferType::code());
  EXPECT_EQ(t.offerID, kSpring);
  const auto payload = Payload(t);
  EXPECT_EQ(payload["offerType"], 3);
  EXPECT_EQ(payload["offerIdentifier"], kSpring);
  EXPECT_EQ(payload["offerDiscountType"], "PAY_AS_YOU_GO");
  EXPECT_EQ(payload["price"], 1490);
  EXPECT_EQ(redeemed.transactionReason, "PURCHASE");
  auto delivered = NextWithin(updates, std::chrono::seconds(5));
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->transaction.id, t.id);

  // Pay as you go for two periods: the first renewal is still under the code, then the price.
  store->forceRenewalOfSubscription(kMonthly);
  store->forceRenewalOfSubscription(kMonthly);
  const auto history = store->transactionRecords();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(Payload(history[1].transaction)["offerType"], 3);
  EXPECT_EQ(Payload(history[1].transaction)["price"], 1490);
  EXPECT_FALSE(Payload(history[2].transaction).contains("offerType"));
  EXPECT_EQ(Payload(history[2].transaction)["price"], 2990);
  EXPECT_EQ(history[2].transaction.originalID, t.id);
}

TEST_F(OfferCodeTest, EligibilityFollowsTheCodesCustomersAndOneRedemptionPerOffer) {
  struct Case {
    const char* customer;
    std::function<void()> become;
    const char* code;
    bool eligible;
  };
  auto lapsed = [this] {
    bought(kMonthly);
    store->expireSubscription(kMonthly);
  };
  const Case cases[] = {
      {"new", [] {}, kSpring, true},
      {"new", [] {}, kLoyal, false},
      {"subscribed", [this] { bought(kMonthly); }, kSpring, false},
      {"subscribed in the group", [this] { bought(kYearly); }, kLoyal, true},
      {"lapsed", lapsed, kSpring, true},
      {"lapsed", lapsed, kLoyal, false},
      {"redeemed it before",
       [this] {
         redeem(kSpring);
         store->expireSubscription(kMonthly);
       },
       kSpring, false},
      {"refunded its redemption",
       [this] { store->refundTransaction(redeem(kSpring).transaction.id); }, kSpring, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.customer) + ", " + c.code);
    store->loadConfiguration(WithCodeOffers());
    c.become();
    const std::size_t before = store->transactionRecords().size();
    try {
      const auto redeemed = redeem(c.code);
      EXPECT_TRUE(c.eligible);
      EXPECT_EQ(redeemed.transaction.offerID, c.code);
    } catch (const storekit::StoreError& error) {
      EXPECT_FALSE(c.eligible);
      EXPECT_EQ(error.code(), storekit::StoreError::ineligibleForOffer);
      EXPECT_THAT(error.localizedDescription(), HasSubstr(c.code));
      EXPECT_EQ(store->transactionRecords().size(), before);
    }
  }
}

TEST_F(OfferCodeTest, UnknownCodesAndProductsAreRefusedUsingNoTransactionId) {
  EXPECT_THAT([&] { redeem("Winter"); },
              ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr("\"Winter\"")));
  // Offer codes belong to their product: the yearly plan has none.
  EXPECT_THROW(redeem(kSpring, kYearly), std::invalid_argument);
  EXPECT_THROW(redeem(kSpring, kFilters), std::invalid_argument);
  EXPECT_THROW(redeem(kSpring, "com.example.app.unknown"), std::invalid_argument);
  const auto first = redeem(kSpring).transaction.id;
  EXPECT_EQ(first, store->newTransactionID() - 1);
}

TEST_F(OfferCodeTest, CodeOffersAreReadByReferenceNameAndRefusedWhereTheyAreWrong) {
  auto code = [](nlohmann::json offer) {
    auto c = WithCodeOffers();
    c["subscriptionGroups"][0]["subscriptions"][0]["codeOffers"] = {std::move(offer)};
    return c;
  };
  const std::string at = "/subscriptionGroups/0/subscriptions/0/codeOffers/0/";
  struct Case {
    nlohmann::json configuration;
    std::string place;
  } cases[] = {
      {code({{"paymentMode", "free"}}), at + "referenceName: missing"},
      {code({{"referenceName", "A"}, {"paymentMode", "free"}, {"eligibility", "new"}}),
       at + "eligibility: expected an array"},
      {code({{"referenceName", "A"}, {"paymentMode", "free"}, {"eligibility", {"lapsed"}}}),
       at + "eligibility/0: expected \"new\", \"existing\" or \"expired\""},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { store->loadConfiguration(c.configuration); },
                ::testing::ThrowsMessage<std::invalid_argument>(StartsWith(c.place)));
  }
  // A file that names its code by offerID alone, and with no eligibility: anyone may redeem it.
  store->loadConfiguration(code({{"offerID", "OLD"}, {"paymentMode", "free"}}));
  EXPECT_EQ(redeem("OLD").transaction.offerID, "OLD");
}

// --- Simulated errors --------------------------------------------------------------------------

TEST_F(OfferCodeTest, EveryStoreKitApiTakesAnErrorThatFailsItsCall) {
  const storekit::StoreError offline(storekit::StoreError::Domain::storeKit,
                                     storekit::StoreError::networkError, "offline");
  // What each call of the store does with every error set but one.
  auto calls = [&]() {
    std::vector<std::string> failed;
    auto attempt = [&](const char* name, const std::function<void()>& call) {
      try {
        call();
      } catch (const storekit::StoreError& error) {
        EXPECT_EQ(error.localizedDescription(), "offline");
        failed.push_back(name);
      }
    };
    attempt("products", [&] { store->products({kCoins}); });
    attempt("purchase", [&] { store->purchase(product(kCoins), {}); });
    attempt("redeem", [&] {
      store->clearTransactions();  // a customer redeems a code once
      redeem(kSpring);
    });
    attempt("buyProduct", [&] { store->buyProduct(kCoins); });
    attempt("lists", [&] {
      drain(store->currentEntitlements());
      drain(store->unfinished());
      store->isEligibleForIntroOffer(kGroup);
    });
    attempt("sync", [&] { store->sync(); });
    attempt("refund request",
            [&] { store->requestRefund(store->buyProduct(kCoins).transaction.id); });
    attempt("manage subscriptions", [&] { store->showManageSubscriptions(); });
    return failed;
  };
  struct Case {
    StoreApi api;
    std::vector<std::string> fails;
  } cases[] = {
      {StoreApi::appStoreSync, {"sync"}},
      // The app transaction and subscription status are the testing addon's calls, which fail
      // with their errors there.
      {StoreApi::appTransaction, {}},
      {StoreApi::loadProducts, {"products"}},
      {StoreApi::manageSubscriptions, {"manage subscriptions"}},
      {StoreApi::offerCodeRedeem, {"redeem"}},
      {StoreApi::purchase, {"purchase"}},
      {StoreApi::refundRequest, {"refund request"}},
      {StoreApi::subscriptionStatus, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(StoreApiName(c.api)));
    store->loadConfiguration(WithCodeOffers());
    store->settings().setSimulatedError(c.api, offline);
    EXPECT_EQ(store->settings().simulatedError(c.api)->code(), storekit::StoreError::networkError);
    // products() runs before the others: a product is needed to purchase.
    if (c.api == StoreApi::loadProducts) {
      EXPECT_THROW(store->products({kCoins}), storekit::StoreError);
      store->settings().setSimulatedError(c.api, std::nullopt);
      continue;
    }
    EXPECT_EQ(calls(), c.fails);
    store->settings().setSimulatedError(c.api, std::nullopt);
    EXPECT_TRUE(calls().empty());
  }
  EXPECT_EQ(StoreApiNamed("offerCodeRedeem"), StoreApi::offerCodeRedeem);
  EXPECT_EQ(StoreApiNamed("OfferCodeRedeem"), std::nullopt);
}

TEST_F(OfferCodeTest, ErrorEntriesOfTheConfigurationAreReadForEveryApiByXcodesNames) {
  const std::pair<const char*, StoreApi> entries[] = {
      {"App Store Sync", StoreApi::appStoreSync},
      {"App Transaction", StoreApi::appTransaction},
      {"Load Products", StoreApi::loadProducts},
      {"Manage Subscriptions Sheet", StoreApi::manageSubscriptions},
      {"Offer Code Redeem Sheet", StoreApi::offerCodeRedeem},
      {"Purchase", StoreApi::purchase},
      {"Refund Request Sheet", StoreApi::refundRequest},
      {"Subscription Status", StoreApi::subscriptionStatus},
  };
  auto configuration = WithCodeOffers();
  auto& list = configuration["settings"]["_storeKitErrors"];
  list = nlohmann::json::array();
  int code = 0;
  for (const auto& [name, api] : entries)
    list.push_back({{"name", name},
                    {"enabled", true},
                    {"current", {{"domain", "storeKit"}, {"code", code++}}}});
  list.push_back({{"name", "Some Future Sheet"}, {"enabled", true}, {"current", {{"code", 1}}}});
  store->loadConfiguration(configuration);
  code = 0;
  for (const auto& [name, api] : entries) {
    SCOPED_TRACE(name);
    auto error = store->settings().simulatedError(api);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), code++);
  }
  EXPECT_THROW(redeem(kSpring), storekit::StoreError);
}

}  // namespace
}  // namespace local_store::testing
