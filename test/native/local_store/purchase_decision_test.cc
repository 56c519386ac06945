// The purchase decision on its own: a history, a catalogue, settings and a time in, an answer
// out, with no store around it.

#include "local_store/purchase/purchase_decision.h"

#include <gtest/gtest.h>

#include <variant>

#include "local_store/catalogue/configuration.h"
#include "local_store/store_errors.h"
#include "store_fixture.h"

namespace local_store::testing {
namespace {

using storekit::Date;
namespace decision = purchase_decision;

constexpr std::int64_t kDay = 24 * 3600 * 1000;
const Date kNow = Date::fromMilliseconds(1'800'000'000'000);

class PurchaseDecisionTest : public ::testing::Test {
 protected:
  PurchaseDecisionTest()
      : configuration_(ReadConfiguration(ExampleConfiguration())),
        catalogue_(std::make_shared<const std::vector<ProductDefinition>>(configuration_.products),
                   configuration_.settings.storefront, configuration_.settings.locale) {}

  PurchaseDecision decide(const std::string& productID, const PurchaseTerms& terms = {},
                          Date at = kNow) const {
    const PurchaseInputs inputs{history, catalogue_, settings, dialogAnswer, noKey_, bundleID_, at};
    return DecidePurchase(inputs, *catalogue_.definition(productID), terms);
  }

  // A transaction of the product in the history, bought a day before kNow.
  std::uint64_t bought(const std::string& productID, std::optional<Date> expires = std::nullopt) {
    const ProductDefinition& definition = *catalogue_.definition(productID);
    TransactionRecord record;
    storekit::Transaction& t = record.transaction;
    t.id = t.originalID = ++lastID_;
    t.productID = productID;
    t.productType = definition.type;
    t.subscriptionGroupID = definition.subscriptionGroupID;
    t.purchaseDate = t.originalPurchaseDate =
        Date::fromMilliseconds(kNow.millisecondsSince1970() - kDay);
    t.expirationDate = expires;
    record.autoRenewEnabled = expires.has_value();
    history.append(std::move(record));
    return t.id;
  }

  TransactionHistory history;
  Settings settings;
  PurchaseDialogAnswer dialogAnswer = PurchaseDialogAnswer::confirm;

 private:
  Configuration configuration_;
  ProductCatalogue catalogue_;
  std::optional<OfferSigningKey> noKey_;
  std::string bundleID_ = "com.example.app";
  std::uint64_t lastID_ = 0;
};

const Date kInAMonth = Date::fromMilliseconds(kNow.millisecondsSince1970() + 30 * kDay);
const Date kLastWeek = Date::fromMilliseconds(kNow.millisecondsSince1970() - 7 * kDay);

TEST_F(PurchaseDecisionTest, ANewRecordIsDatedAtTheGivenTimeAndLeavesItsIdsToTheCommit) {
  PurchaseTerms terms;
  terms.quantity = 3;
  const auto made = std::get<decision::NewRecord>(decide(kCoins, terms)).record;
  EXPECT_EQ(made.transaction.id, 0u);
  EXPECT_FALSE(made.transaction.webOrderLineItemID);
  EXPECT_EQ(made.transaction.purchaseDate, kNow);
  EXPECT_EQ(made.transaction.purchasedQuantity, 3);
  EXPECT_EQ(made.transactionReason, "PURCHASE");
  EXPECT_EQ(history.all().size(), 0u);
}

TEST_F(PurchaseDecisionTest, TheHistoryAndTheTimeDecideWhatASubscriptionPurchaseIs) {
  // A new customer gets the introductory offer; one who subscribed before does not.
  EXPECT_EQ(std::get<decision::NewRecord>(decide(kMonthly)).record.transaction.offerType,
            storekit::TransactionOfferType::introductory());
  const std::uint64_t yearly = bought(kYearly, kInAMonth);
  // The same product again while it runs: it renews as it is.
  const auto again = std::get<decision::RenewsAs>(decide(kYearly));
  EXPECT_EQ(again.id, yearly);
  EXPECT_EQ(again.productID, kYearly);
  // A downgrade waits for the running period; once that ended, it is a purchase of its own.
  const auto downgrade = std::get<decision::RenewsAs>(decide(kMonthly));
  EXPECT_EQ(downgrade.id, yearly);
  EXPECT_EQ(downgrade.productID, kMonthly);
  const auto later = Date::fromMilliseconds(kInAMonth.millisecondsSince1970() + 1);
  const auto lapsed = std::get<decision::NewRecord>(decide(kMonthly, {}, later)).record;
  EXPECT_FALSE(lapsed.transaction.offerType) << "subscribed before: no introductory offer";
}

TEST_F(PurchaseDecisionTest, AnUpgradeIsANewRecordAndAnOwnedProductIsAnsweredWithItself) {
  bought(kMonthly, kInAMonth);
  EXPECT_TRUE(std::holds_alternative<decision::NewRecord>(decide(kYearly)));
  const std::uint64_t filters = bought(kFilters);
  EXPECT_EQ(std::get<decision::AlreadyOwned>(decide(kFilters)).id, filters);
  PurchaseTerms outside;
  outside.inApp = false;
  EXPECT_TRUE(std::holds_alternative<decision::NewRecord>(decide(kFilters, outside)));
}

TEST_F(PurchaseDecisionTest, SettingsShapeTheAnswer) {
  dialogAnswer = PurchaseDialogAnswer::cancel;
  EXPECT_TRUE(std::holds_alternative<decision::Cancelled>(decide(kCoins)));
  dialogAnswer = PurchaseDialogAnswer::confirm;
  settings.askToBuyEnabled = true;
  EXPECT_TRUE(std::get<decision::NewRecord>(decide(kCoins)).record.pendingAskToBuyConfirmation);
  settings.askToBuyEnabled = false;
  settings.storefront = "FRA";
  EXPECT_EQ(std::get<decision::NewRecord>(decide(kCoins)).record.currencyCode, "EUR");
}

TEST_F(PurchaseDecisionTest, RefusalsAreThePurchaseErrors) {
  bought(kMonthly, kLastWeek);  // lapsed
  const struct {
    const char* product;
    std::int64_t quantity;
    const char* offer;
    int code;
  } cases[] = {
      {kCoins, 0, nullptr, storekit::StoreError::invalidQuantity},
      {kFilters, 2, nullptr, storekit::StoreError::invalidQuantity},
      {kMonthly, 1, "no.such.offer", storekit::StoreError::invalidOfferIdentifier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    PurchaseTerms terms;
    terms.quantity = c.quantity;
    if (c.offer)
      terms.promotionalOffer =
          storekit::PromotionalOfferOption{c.offer, "KEY1", foundation::RandomUuid(), {1}, 1};
    try {
      decide(c.product, terms);
      ADD_FAILURE() << "no purchase error";
    } catch (const storekit::StoreError& error) {
      EXPECT_EQ(error.code(), c.code);
    }
  }
}

}  // namespace
}  // namespace local_store::testing
