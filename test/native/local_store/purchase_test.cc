#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "foundation/uuid.h"
#include "store_fixture.h"

namespace local_store::testing {
namespace {

using Kind = storekit::PurchaseResult::Kind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

int PurchaseErrorCode(const std::function<void()>& call) {
  try {
    call();
  } catch (const storekit::StoreError& error) {
    EXPECT_EQ(error.domain(), storekit::StoreError::Domain::purchase);
    return error.code();
  }
  ADD_FAILURE() << "no purchase error";
  return -1;
}

storekit::PromotionalOfferOption Offer(std::string id) {
  return {std::move(id), "KEY1", foundation::RandomUuid(), {1, 2, 3}, 1700000000000};
}

// A transaction's signed texts are made once: the purchase's answer, whichever way it is given,
// and the listings read the history's own, as a product's copies read the catalogue's JSON.
TEST_F(StoreTest, AnswersAndListingsShareTheSignedTextsOfTheHistory) {
  const auto inTurn = buy(kMonthly);  // decided in the exclusive turn
  const auto alone = buy(kCoins);     // decided beside other purchases
  std::promise<storekit::Store::PurchaseOutcome> later;
  store->purchaseThen(product(kCoins), {}, [&](auto outcome) { later.set_value(outcome); });
  const auto answeredLater = std::get<storekit::PurchaseResult>(later.get_future().get());
  const auto records = store->transactionRecords();
  const auto unfinished = drain(store->unfinished());
  ASSERT_EQ(records.size(), 3u);
  ASSERT_EQ(unfinished.size(), 3u);
  const storekit::PurchaseResult* answers[] = {&inTurn, &alone, &answeredLater};
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(answers[i]->verification);
    const auto& answer = *answers[i]->verification;
    EXPECT_EQ(answer.jwsRepresentation.data(), records[i].jwsRepresentation.data());
    EXPECT_EQ(answer.transaction.jsonRepresentation.data(),
              records[i].transaction.jsonRepresentation.data());
    EXPECT_EQ(unfinished[i].jwsRepresentation.data(), records[i].jwsRepresentation.data());
  }
  EXPECT_EQ(product(kCoins).jsonRepresentation.data(), product(kCoins).jsonRepresentation.data());
}

TEST_F(StoreTest, APurchaseIsUnfinishedUntilFinishedAndNotRepeatedOnUpdates) {
  auto updates = store->updates();
  auto token = foundation::RandomUuid();
  auto t = bought(kCoins, {storekit::QuantityOption{3}, storekit::AppAccountTokenOption{token}});
  EXPECT_EQ(t.purchasedQuantity, 3);
  EXPECT_EQ(t.appAccountToken, token);
  EXPECT_EQ(t.productType, storekit::ProductType::consumable());
  EXPECT_EQ(t.ownershipType, storekit::OwnershipType::purchased());
  EXPECT_EQ(t.originalID, t.id);
  EXPECT_FALSE(t.expirationDate);

  auto payload = nlohmann::json::parse(t.jsonRepresentation);
  EXPECT_EQ(payload["transactionId"], std::to_string(t.id));
  EXPECT_EQ(payload["productId"], kCoins);
  EXPECT_EQ(payload["type"], "Consumable");
  EXPECT_EQ(payload["quantity"], 3);
  EXPECT_EQ(payload["purchaseDate"], t.purchaseDate.millisecondsSince1970());
  EXPECT_EQ(payload["inAppOwnershipType"], "PURCHASED");
  EXPECT_EQ(payload["transactionReason"], "PURCHASE");
  EXPECT_EQ(payload["storefront"], "USA");
  EXPECT_EQ(payload["environment"], "Xcode");
  EXPECT_EQ(payload["price"], 2970);

  EXPECT_THAT(ids(drain(store->unfinished())), ElementsAre(t.id));
  store->finish(t);
  EXPECT_THAT(drain(store->unfinished()), IsEmpty());
  EXPECT_FALSE(NextWithin(updates, std::chrono::milliseconds(50)));
}

TEST_F(StoreTest, RejectsBadQuantities) {
  struct Case {
    const char* product;
    std::int64_t quantity;
  };
  for (const auto& c : {Case{kCoins, 0}, Case{kCoins, -1}, Case{kCoins, 11}, Case{kFilters, 2},
                        Case{kMonthly, 2}}) {
    EXPECT_EQ(PurchaseErrorCode([&] { buy(c.product, {storekit::QuantityOption{c.quantity}}); }),
              storekit::StoreError::invalidQuantity)
        << c.product << " x" << c.quantity;
  }
  EXPECT_EQ(bought(kCoins, {storekit::QuantityOption{10}}).purchasedQuantity, 10);
  EXPECT_EQ(store->allTransactions().size(), 1u);
}

TEST_F(StoreTest, BuyingAnOwnedNonConsumableAnswersWithTheTransactionOwned) {
  auto first = bought(kFilters);
  EXPECT_EQ(bought(kFilters).id, first.id);
  EXPECT_EQ(store->allTransactions().size(), 1u);
}

TEST_F(StoreTest, AnUnknownProductIsUnavailable) {
  auto coins = product(kCoins);
  coins.id = "com.example.app.missing";
  EXPECT_EQ(PurchaseErrorCode([&] { store->purchase(coins, {}); }),
            storekit::StoreError::productUnavailable);
}

TEST_F(StoreTest, PromotionalOffersAreCheckedAndApplied) {
  EXPECT_EQ(PurchaseErrorCode([&] { buy(kMonthly, {Offer("com.example.app.nope")}); }),
            storekit::StoreError::invalidOfferIdentifier);
  EXPECT_EQ(
      PurchaseErrorCode([&] { buy(kCoins, {Offer("com.example.app.pro.monthly.comeback")}); }),
      storekit::StoreError::invalidOfferIdentifier);
  auto unsigned_ = Offer("com.example.app.pro.monthly.comeback");
  unsigned_.signature.clear();
  EXPECT_EQ(PurchaseErrorCode([&] { buy(kMonthly, {unsigned_}); }),
            storekit::StoreError::missingOfferParameters);
  // A win-back offer is for subscribers who have lapsed.
  EXPECT_EQ(
      PurchaseErrorCode([&] { buy(kMonthly, {Offer("com.example.app.pro.monthly.winback")}); }),
      storekit::StoreError::ineligibleForOffer);
  EXPECT_THAT(store->allTransactions(), IsEmpty());

  auto t = bought(kMonthly, {Offer("com.example.app.pro.monthly.comeback")});
  EXPECT_EQ(t.offerType, storekit::TransactionOfferType::promotional());
  EXPECT_EQ(t.offerID, "com.example.app.pro.monthly.comeback");
  EXPECT_EQ(nlohmann::json::parse(t.jsonRepresentation)["price"], 1990);
  // The same offer on top of itself is refused.
  EXPECT_EQ(
      PurchaseErrorCode([&] { buy(kMonthly, {Offer("com.example.app.pro.monthly.comeback")}); }),
      storekit::StoreError::ineligibleForOffer);

  store->expireSubscription(kMonthly);
  auto back = bought(kMonthly, {Offer("com.example.app.pro.monthly.winback")});
  EXPECT_EQ(back.offerType, storekit::TransactionOfferType::winBack());
}

TEST_F(StoreTest, TheIntroductoryOfferAppliesUntilTheGroupWasSubscribed) {
  EXPECT_TRUE(store->isEligibleForIntroOffer(kGroup));
  auto t = bought(kMonthly);
  EXPECT_EQ(t.offerType, storekit::TransactionOfferType::introductory());
  EXPECT_FALSE(t.offerID);
  ASSERT_TRUE(t.expirationDate);
  EXPECT_EQ(t.expirationDate->millisecondsSince1970() - t.purchaseDate.millisecondsSince1970(),
            7 * 24 * 3600 * 1000LL);  // the free week, at real time
  const auto payload = nlohmann::json::parse(t.jsonRepresentation);
  EXPECT_EQ(payload["offerDiscountType"], "FREE_TRIAL");
  EXPECT_EQ(payload["offerPeriod"], "P1W");
  EXPECT_FALSE(store->isEligibleForIntroOffer(kGroup));
  EXPECT_TRUE(store->isEligibleForIntroOffer("another-group"));
  store->clearTransactions();
  EXPECT_TRUE(store->isEligibleForIntroOffer(kGroup));
}

TEST_F(StoreTest, AskToBuyGivesPendingThenApprovalDeliversOnUpdates) {
  auto updates = store->updates();
  EXPECT_EQ(buy(kFilters, {storekit::SimulatesAskToBuyInSandboxOption{true}}).kind, Kind::pending);
  store->settings().setAskToBuyEnabled(true);
  EXPECT_EQ(buy(kCoins).kind, Kind::pending);
  auto records = store->transactionRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].pendingAskToBuyConfirmation);
  EXPECT_THAT(drain(store->unfinished()), IsEmpty());
  EXPECT_THAT(drain(store->currentEntitlements()), IsEmpty());

  store->approveAskToBuyTransaction(records[0].transaction.id);
  auto delivered = NextWithin(updates, std::chrono::seconds(5));
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->transaction.id, records[0].transaction.id);
  EXPECT_THAT(ids(drain(store->currentEntitlements())), ElementsAre(records[0].transaction.id));

  store->declineAskToBuyTransaction(records[1].transaction.id);
  EXPECT_EQ(store->allTransactions().size(), 1u);
  EXPECT_THROW(store->approveAskToBuyTransaction(records[0].transaction.id), std::invalid_argument);
  EXPECT_THROW(store->declineAskToBuyTransaction(999999), std::invalid_argument);
}

TEST_F(StoreTest, InterruptedPurchasesCompleteWhenResolved) {
  auto updates = store->updates();
  store->settings().setInterruptedPurchasesEnabled(true);
  EXPECT_EQ(buy(kCoins).kind, Kind::pending);
  auto record = store->transactionRecords().at(0);
  EXPECT_TRUE(record.hasPurchaseIssue);
  store->resolveIssueForTransaction(record.transaction.id);
  auto delivered = NextWithin(updates, std::chrono::seconds(5));
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->transaction.id, record.transaction.id);
  EXPECT_THAT(ids(drain(store->unfinished())), ElementsAre(record.transaction.id));
}

TEST_F(StoreTest, ACancelledSheetBuysNothing) {
  store->settings().setPurchaseDialogAnswer(PurchaseDialogAnswer::cancel);
  EXPECT_EQ(buy(kCoins).kind, Kind::userCancelled);
  EXPECT_THAT(store->allTransactions(), IsEmpty());
}

TEST_F(StoreTest, SimulatedErrorsAreThrownUntilCleared) {
  store->settings().setSimulatedError(
      StoreApi::purchase, storekit::StoreError(storekit::StoreError::Domain::storeKit,
                                               storekit::StoreError::networkError, "offline"));
  try {
    buy(kCoins);
    ADD_FAILURE();
  } catch (const storekit::StoreError& error) {
    EXPECT_EQ(error.domain(), storekit::StoreError::Domain::storeKit);
    EXPECT_EQ(error.localizedDescription(), "offline");
  }
  EXPECT_EQ(store->settings().simulatedError(StoreApi::purchase)->code(),
            storekit::StoreError::networkError);
  store->settings().setSimulatedError(StoreApi::purchase, std::nullopt);
  EXPECT_EQ(buy(kCoins).kind, Kind::success);

  store->settings().setSimulatedVerificationError(storekit::VerificationError::invalidSignature());
  auto result = *buy(kCoins).verification;
  ASSERT_FALSE(result.isVerified());
  EXPECT_EQ(result.verificationError->rawValue, "invalidSignature");
  EXPECT_FALSE(result.verificationError->localizedDescription.empty());
  EXPECT_THROW(store->settings().setSimulatedError(StoreApi::verification, std::nullopt),
               std::invalid_argument);
}

TEST_F(StoreTest, RefundsRevokeAndArriveOnUpdates) {
  auto updates = store->updates();
  auto filters = bought(kFilters);
  store->refundTransaction(filters.id, storekit::RevocationReason::developerIssue());
  auto delivered = NextWithin(updates, std::chrono::seconds(5));
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->transaction.id, filters.id);
  ASSERT_TRUE(delivered->transaction.revocationDate);
  EXPECT_EQ(delivered->transaction.revocationReason, storekit::RevocationReason::developerIssue());
  EXPECT_EQ(nlohmann::json::parse(delivered->transaction.jsonRepresentation)["revocationReason"],
            1);
  EXPECT_THAT(drain(store->currentEntitlements()), IsEmpty());
  EXPECT_THROW(store->refundTransaction(filters.id), std::invalid_argument);
  EXPECT_THROW(store->refundTransaction(424242), std::invalid_argument);
}

TEST_F(StoreTest, EntitlementsHoldOwnedProductsAndTheLatestSubscriptionOfEachGroup) {
  bought(kCoins);
  auto filters = bought(kFilters);
  auto pass = bought(kBackupPass);
  auto monthly = bought(kMonthly);
  EXPECT_THAT(ids(drain(store->currentEntitlements())),
              ElementsAre(filters.id, pass.id, monthly.id));

  // Changing plan within the group upgrades the running subscription.
  auto updates = store->updates();
  auto yearly = bought(kYearly);
  EXPECT_EQ(yearly.originalID, monthly.originalID);
  auto upgraded = NextWithin(updates, std::chrono::seconds(5));
  ASSERT_TRUE(upgraded);
  EXPECT_EQ(upgraded->transaction.id, monthly.id);
  EXPECT_TRUE(upgraded->transaction.isUpgraded);
  EXPECT_THAT(ids(drain(store->currentEntitlements())),
              ElementsAre(filters.id, pass.id, yearly.id));

  store->expireSubscription(kYearly);
  EXPECT_THAT(ids(drain(store->currentEntitlements())), ElementsAre(filters.id, pass.id));
  EXPECT_THROW(store->expireSubscription(kYearly), std::invalid_argument);
  EXPECT_THROW(store->expireSubscription("com.example.app.unknown"), std::invalid_argument);
}

TEST_F(StoreTest, ANonRenewingSubscriptionEntitlesByItsLatestPurchaseThatIsNotRevoked) {
  const auto first = bought(kBackupPass);
  store->finish(first);
  const auto second = bought(kBackupPass);
  const auto filters = bought(kFilters);
  EXPECT_THAT(ids(drain(store->currentEntitlements())), ElementsAre(second.id, filters.id));
  // Finished ones count too.
  store->refundTransaction(second.id);
  EXPECT_THAT(ids(drain(store->currentEntitlements())), ElementsAre(first.id, filters.id));
}

TEST_F(StoreTest, PurchasesFromOutsideTheAppArriveOnUpdates) {
  auto updates = store->updates();
  auto record = store->buyProduct(kFilters, {1, std::nullopt, true});
  EXPECT_EQ(record.transaction.ownershipType, storekit::OwnershipType::familyShared());
  auto delivered = NextWithin(updates, std::chrono::seconds(5));
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->transaction.id, record.transaction.id);
  EXPECT_EQ(nlohmann::json::parse(delivered->transaction.jsonRepresentation)["inAppOwnershipType"],
            "FAMILY_SHARED");
  EXPECT_THROW(store->buyProduct(kCoins, {1, std::nullopt, true}), std::invalid_argument);
  EXPECT_THROW(store->buyProduct("com.example.app.unknown"), std::invalid_argument);
}

TEST_F(StoreTest, DeliveredResultsKeepTheirRawValues) {
  storekit::VerificationResult odd;
  odd.transaction.id = 18446744073709551615ull;
  odd.transaction.productType = {{"Tip"}};
  odd.transaction.ownershipType = {{"X"}};
  odd.transaction.offerType = storekit::TransactionOfferType{{9}};
  odd.verificationError = storekit::VerificationError{{"tooOld"}, "too old"};
  odd.jwsRepresentation = "a.b.c";
  auto updates = store->updates();
  store->deliverTransaction(odd, StreamKind::updates);
  store->deliverTransaction(odd, StreamKind::unfinished);
  store->deliverTransaction(odd, StreamKind::currentEntitlements);
  auto delivered = NextWithin(updates, std::chrono::seconds(5));
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->transaction.ownershipType.rawValue, "X");
  EXPECT_EQ(delivered->transaction.offerType->rawValue, 9);
  EXPECT_EQ(delivered->verificationError->rawValue, "tooOld");
  EXPECT_THAT(ids(drain(store->currentEntitlements())), ElementsAre(odd.transaction.id));
  EXPECT_THAT(ids(drain(store->unfinished())), ElementsAre(odd.transaction.id));
  store->finish(odd.transaction);
  EXPECT_THAT(drain(store->unfinished()), IsEmpty());
  EXPECT_THAT(store->allTransactions(), IsEmpty());
}

TEST_F(StoreTest, UpdatesEndOnlyWhenCancelledAndEveryReaderGetsEveryUpdate) {
  auto first = store->updates();
  auto second = store->updates();
  store->buyProduct(kCoins);
  EXPECT_TRUE(NextWithin(first, std::chrono::seconds(5)));
  EXPECT_TRUE(NextWithin(second, std::chrono::seconds(5)));

  auto reader = store->updates();
  auto cancellation = std::make_shared<tasks::Cancellation>();
  std::promise<bool> ended;
  reader->next(cancellation, [&](auto element) { ended.set_value(!element.has_value()); });
  cancellation->cancel();
  auto future = ended.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_TRUE(reader->isTerminated());
  store->buyProduct(kCoins);  // the ended reader is dropped, the delivery goes on
}

TEST_F(StoreTest, TheReceiptIsAPrivateFileOfTheGivenBytes) {
  EXPECT_FALSE(store->appStoreReceiptPath());
  const storekit::Bytes bytes = {0x30, 0x82, 0x00, 0xff, 0x0a};
  store->setReceipt(bytes);
  auto path = store->appStoreReceiptPath();
  ASSERT_TRUE(path);
  std::ifstream file(*path, std::ios::binary);
  storekit::Bytes read((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, bytes);
  struct stat info {};
  ASSERT_EQ(stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  store->setReceipt(std::nullopt);
  EXPECT_FALSE(store->appStoreReceiptPath());
  EXPECT_NE(stat(path->c_str(), &info), 0);
}

TEST_F(StoreTest, DeletingTransactionsRemovesThemFromTheHistory) {
  auto coins = bought(kCoins);
  auto filters = bought(kFilters);
  store->deleteTransaction(coins.id);
  EXPECT_THAT(ids(store->allTransactions()), ElementsAre(filters.id));
  EXPECT_THROW(store->deleteTransaction(coins.id), std::invalid_argument);
}

// purchaseThen answers every kind of purchase once, as purchase() would: those signed outside
// the lock from the thread that stores them, the others and every failure on the caller's thread.
TEST_F(StoreTest, PurchaseThenAnswersAsPurchaseDoes) {
  struct Case {
    const char* name;
    const char* product;
    std::vector<storekit::PurchaseOption> options;
    std::function<void(LocalStore&)> setUp;
    std::optional<Kind> kind;  // none: a purchase error
    int errorCode = -1;
  };
  const std::vector<Case> cases = {
      {"consumable", kCoins, {}, nullptr, Kind::success},
      {"subscription", kMonthly, {}, nullptr, Kind::success},
      {"ask to buy",
       kCoins,
       {storekit::SimulatesAskToBuyInSandboxOption{true}},
       nullptr,
       Kind::pending},
      {"cancelled",
       kCoins,
       {},
       [](LocalStore& s) { s.settings().setPurchaseDialogAnswer(PurchaseDialogAnswer::cancel); },
       Kind::userCancelled},
      {"bad quantity",
       kCoins,
       {storekit::QuantityOption{11}},
       nullptr,
       std::nullopt,
       storekit::StoreError::invalidQuantity},
      {"simulated error",
       kCoins,
       {},
       [](LocalStore& s) {
         s.settings().setSimulatedError(
             StoreApi::purchase,
             storekit::StoreError(storekit::StoreError::Domain::purchase,
                                  storekit::StoreError::purchaseNotAllowed, "not allowed"));
       },
       std::nullopt,
       storekit::StoreError::purchaseNotAllowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_unique<LocalStore>();
    store->loadConfiguration(ExampleConfiguration());
    if (c.setUp) c.setUp(*store);
    std::promise<storekit::Store::PurchaseOutcome> answered;
    std::atomic<int> calls{0};
    store->purchaseThen(product(c.product), c.options, [&](storekit::Store::PurchaseOutcome o) {
      if (++calls == 1) answered.set_value(std::move(o));
    });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto outcome = future.get();
    if (c.kind) {
      auto* result = std::get_if<storekit::PurchaseResult>(&outcome);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->kind, *c.kind);
      if (*c.kind == Kind::success) {
        EXPECT_EQ(store->transactionRecords().back().transaction.id,
                  result->verification->transaction.id);
      }
    } else {
      auto* thrown = std::get_if<std::exception_ptr>(&outcome);
      ASSERT_NE(thrown, nullptr);
      EXPECT_EQ(PurchaseErrorCode([&] { std::rethrow_exception(*thrown); }), c.errorCode);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(calls.load(), 1);
  }
}

}  // namespace
}  // namespace local_store::testing
