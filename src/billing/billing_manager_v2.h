#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "billing/launch_listings.h"
#include "billing/store_kit.h"
#include "billing/transaction_intake.h"
#include "billing/transaction_verification_results.h"
#include "tasks/cancellation.h"

namespace corvane {

// The one object that starts store operations. While it lives, two observers follow the store's
// update and unfinished-transaction streams into its verification cache, so that a transaction
// can later be finished by its id alone. Every operation returns at once and calls its completion
// exactly once, from a background thread, never while the cache is held.
class BillingManagerV2 : public std::enable_shared_from_this<BillingManagerV2> {
 public:
  class Error {
   public:
    enum class Kind { failedToFindProduct, failedToFindTransaction, SKError };

    static Error failedToFindProduct(std::string productID);
    // `transactionID` is the decimal text of the id that was looked up.
    static Error failedToFindTransaction(std::string transactionID);
    static Error SKError(storekit::StoreError underlyingError);

    Kind kind() const { return kind_; }
    // The product identifier or the transaction id text; empty for SKError.
    const std::string& value() const { return value_; }
    // The store's error, shared by every copy; null unless kind() is SKError.
    const std::shared_ptr<const storekit::StoreError>& underlyingError() const {
      return underlyingError_;
    }
    std::string localizedDescription() const;

   private:
    Error(Kind kind, std::string value, std::shared_ptr<const storekit::StoreError> underlying)
        : kind_(kind), value_(std::move(value)), underlyingError_(std::move(underlying)) {}

    Kind kind_;
    std::string value_;
    std::shared_ptr<const storekit::StoreError> underlyingError_;
  };

  template <class T>
  using Result = std::variant<T, Error>;

  // Creates the manager and starts both observers, updates first. Their streams are open when
  // this returns, so nothing the store delivers afterwards is missed.
  static std::shared_ptr<BillingManagerV2> create(
      storekit::Store& store = storekit::Store::shared());

  BillingManagerV2(const BillingManagerV2&) = delete;
  BillingManagerV2& operator=(const BillingManagerV2&) = delete;
  // Cancels both observers; they end at once without touching the cache again.
  ~BillingManagerV2();

  void fetchProducts(std::vector<std::string> identifiers,
                     std::function<void(Result<std::vector<storekit::Product>>)> completion);
  void purchase(std::string productID, std::vector<storekit::PurchaseOption> options,
                std::function<void(Result<storekit::PurchaseResult>)> completion);
  // A copy of the cache, oldest entry first; the store is not asked. Answers once the unfinished
  // stream has delivered what the store held when the manager was made.
  void queryTransactions(std::function<void(std::vector<storekit::VerificationResult>)> completion);
  // The cache's shared listing, oldest entry first: calls for the same state share it. Waits as
  // queryTransactions does.
  void queryTransactionListing(
      std::function<void(std::shared_ptr<const TransactionVerificationResults::Listing>)>
          completion);
  void finishTransaction(std::uint64_t transactionID,
                         std::function<void(Result<std::monostate>)> completion);
  void getIntroOfferEligibilityForGroup(std::string groupID, std::function<void(bool)> completion);
  void getIntroOfferEligibilityForProduct(std::string productID,
                                          std::function<void(Result<bool>)> completion);
  void getEntitlementTransactions(
      std::function<void(std::vector<storekit::VerificationResult>)> completion);

  const TransactionVerificationResults& transactionVerificationResults() const {
    return *transactionVerificationResults_;
  }
  // Who hears of what the observers take in; shared, so a listener may outlive the manager.
  const std::shared_ptr<TransactionIntake>& transactionIntake() const { return transactionIntake_; }

 private:
  struct Token {};

 public:
  BillingManagerV2(Token, storekit::Store& store);

 private:
  tasks::TaskHandle observeTransactionUpdates();
  tasks::TaskHandle observeTransactionUnfinished();
  tasks::TaskHandle observe(std::shared_ptr<storekit::TransactionStream> stream,
                            LaunchListings::Source source);
  static void readNext(std::weak_ptr<BillingManagerV2> manager,
                       std::shared_ptr<LaunchListings> listings,
                       std::shared_ptr<storekit::TransactionStream> stream,
                       LaunchListings::Source source, tasks::CancellationPtr cancellation);
  // Tells the store; `completion` runs once the store has taken the finish, on the thread that
  // answers it.
  void finishTransaction(std::unique_ptr<TransactionVerificationResults::Entry> entry,
                         std::function<void(Result<std::monostate>)> completion);

  storekit::Store& store_;
  const std::unique_ptr<TransactionVerificationResults> transactionVerificationResults_;
  std::optional<tasks::TaskHandle> transactionUpdatesTask_;
  std::optional<tasks::TaskHandle> transactionUnfinishedTask_;
  const std::shared_ptr<TransactionIntake> transactionIntake_ =
      std::make_shared<TransactionIntake>();
  // Shared with the observers, so that the end of a stream is noted without holding the manager.
  const std::shared_ptr<LaunchListings> launchListings_ = std::make_shared<LaunchListings>();
};

}  // namespace corvane
