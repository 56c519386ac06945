#pragma once

// The local store: an in-process stand-in for the App Store, process-wide, shared by every
// service object and by TestSession. It implements the store interface, and adds a control API
// through which tests drive it, as StoreKit Testing's SKTestSession does. It ties the parts in
// its sub-folders together and holds the lock they work under; the parts are described in
// docs/architecture.md. Used by the store interface's callers, the testing addon and tests.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "billing/store_kit.h"
#include "local_store/catalogue/configuration.h"
#include "local_store/catalogue/product_catalogue.h"
#include "local_store/catalogue/time_rate.h"
#include "local_store/control/store_duration.h"
#include "local_store/control/store_settings.h"
#include "local_store/history/renewal_info.h"
#include "local_store/history/transaction_history.h"
#include "local_store/history/transaction_record.h"
#include "local_store/persistence/commit_group.h"
#include "local_store/persistence/receipt_file.h"
#include "local_store/persistence/store_file.h"
#include "local_store/purchase/purchase_decision.h"
#include "local_store/purchase/purchase_terms.h"
#include "local_store/purchase/renewal_timer.h"
#include "local_store/signing/signing_queue.h"
#include "local_store/store_clock.h"
#include "local_store/store_events.h"

namespace local_store {

// The stream a delivered transaction goes to.
enum class StreamKind { updates, unfinished, currentEntitlements };

// A purchase made outside the app (another device, a family member), delivered on updates.
struct ExternalPurchase {
  std::int64_t quantity = 1;
  std::optional<storekit::Uuid> appAccountToken;
  bool familyShared = false;
  // Redeems the offer code of this reference name, as Product.PurchaseOption.codeOffer does.
  std::optional<std::string> codeOffer = std::nullopt;
  // Buys with the promotional or win-back offer of this id; no signature is asked.
  std::optional<std::string> promotionalOffer = std::nullopt;
  std::optional<std::string> winBackOffer = std::nullopt;
  // A purchase dated in the past, as Product.PurchaseOption.purchaseDate(_:renewalBehavior:)
  // makes one; none: now. A date later than store time throws std::out_of_range. An
  // auto-renewable subscription so bought renews at each period's end up to now (renewUntilNow,
  // Apple's default), each renewal on updates, or with `cancelImmediately` ends with its first
  // period.
  std::optional<storekit::Date> purchaseDate = std::nullopt;
  bool cancelImmediately = false;
};

// A refund request the App Store refuses, by the cases of Transaction.RefundRequestError.
class RefundRequestError : public std::runtime_error {
 public:
  enum class Code { duplicateRequest, failed };
  RefundRequestError(Code code, const std::string& what) : std::runtime_error(what), code_(code) {}
  Code code() const { return code_; }
  const char* caseName() const {
    return code_ == Code::duplicateRequest ? "duplicateRequest" : "failed";
  }

 private:
  Code code_;
};

class LocalStore : public storekit::Store,
                   private SigningQueue::Owner,
                   private StoreSettings::Owner {
 public:
  // The process-wide store (also what storekit::Store::shared() returns on Linux).
  static LocalStore& shared();

  LocalStore();
  ~LocalStore() override;
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // --- Store interface -------------------------------------------------------------------------

  std::vector<storekit::Product> products(const std::vector<std::string>& identifiers) override;
  storekit::PurchaseResult purchase(const storekit::Product& product,
                                    const std::vector<storekit::PurchaseOption>& options) override;
  // A purchase that reads no history (purchase_terms.h) is answered once stored, on a pool worker
  // or the thread that stored it (signing_queue.h); any other on the caller's thread.
  void purchaseThen(const storekit::Product& product,
                    const std::vector<storekit::PurchaseOption>& options,
                    PurchaseAnswer answer) override;
  std::shared_ptr<storekit::TransactionStream> updates() override;
  std::shared_ptr<storekit::TransactionStream> unfinished() override;
  std::shared_ptr<storekit::TransactionStream> currentEntitlements() override;
  void finish(const storekit::Transaction& transaction) override;
  // Answered once committed: here when this thread runs the turn that commits it, else on a
  // worker once another's turn, or a purchase's commit that took it, is committed.
  void finishThen(const storekit::Transaction& transaction, FinishAnswer answer) override;
  bool isEligibleForIntroOffer(const std::string& subscriptionGroupID) override;
  std::optional<std::string> appStoreReceiptPath() override;

  // --- Control API -----------------------------------------------------------------------------
  // Methods given an identifier the store does not know throw std::invalid_argument naming it.

  // Replaces products and settings with those of a StoreKit configuration (the JSON of a
  // .storekit file, versions 1 to 5) and clears the transaction history. Throws
  // std::invalid_argument naming the place of the fault; the store is then unchanged.
  // With a store file, the history, the settings and the id counters are the file's instead (the
  // configuration's settings in a new file), and every change is written to it; a file that
  // cannot be used throws StoreFileError naming it, and the store is unchanged. Store time runs on
  // the system clock again, from where it stands.
  // `progress` hears how many of the store file's transactions are read, of how many.
  using OpenProgress = std::function<void(std::uint64_t read, std::uint64_t total)>;
  void loadConfiguration(const nlohmann::json& configuration,
                         const std::optional<std::string>& storeFile = std::nullopt,
                         ReadOptions options = {}, const OpenProgress& progress = {});
  // Back to the state of the last loaded configuration (empty when none): no transactions, the
  // configuration's settings, no simulated errors, no receipt, the system clock (store time runs
  // on from where it stands, as after loading a configuration).
  void resetToDefaultState();
  // Forgets every transaction (history, delivered transactions and Ask to Buy requests).
  void clearTransactions();

  // Every transaction of the history, oldest first.
  std::vector<storekit::VerificationResult> allTransactions() const;
  std::vector<TransactionRecord> transactionRecords() const;
  // Throws std::invalid_argument naming the id when it is unknown.
  void deleteTransaction(std::uint64_t id);

  // An id no transaction of this store has had, for results made outside it.
  std::uint64_t newTransactionID();
  // A verification result for `transaction` as the store would sign it: the payload JSON (unless
  // the transaction brings its own jsonRepresentation) and its JWS.
  storekit::VerificationResult signedResult(storekit::Transaction transaction,
                                            std::optional<storekit::VerificationError> error) const;

  // Puts a verification result with any field values on one of the streams, as the store would.
  // On `unfinished` and `currentEntitlements` it is part of every stream opened later, until the
  // transactions are cleared (or, for `unfinished`, it is finished).
  void deliverTransaction(const storekit::VerificationResult& result, StreamKind stream);

  // The settings, read and changed as a test does (store_settings.h).
  StoreSettings& settings() { return settingsControl_; }
  const StoreSettings& settings() const { return settingsControl_; }
  // The bundle identifier of the app in every payload the store signs.
  std::string appBundleID() const;
  void setAppBundleID(const std::string& bundleID);
  // The app's Apple ID, carried where the App Store's payloads carry it; none leaves it out.
  std::optional<std::int64_t> appAppleID() const;
  void setAppAppleID(std::optional<std::int64_t> id);
  // The id of the app's download by this customer, in the payloads signed from now on: the store
  // file's, which keeps it across opens, or one made for the process.
  std::string appTransactionID() const;

  // Ask to Buy: approval turns the request into a transaction delivered on updates; declining
  // drops it.
  void approveAskToBuyTransaction(std::uint64_t id);
  void declineAskToBuyTransaction(std::uint64_t id);
  // Completes an interrupted purchase; the transaction is delivered on updates.
  void resolveIssueForTransaction(std::uint64_t id);
  // A purchase made outside the app, delivered on updates. Redeeming an offer code fails with
  // the simulated offerCodeRedeem error, if one is set; an offer code the product does not have
  // is std::invalid_argument, an ineligible customer the purchase error ineligibleForOffer.
  TransactionRecord buyProduct(const std::string& productID, const ExternalPurchase& purchase = {});
  // What the app asks of the App Store beyond purchases (control/app_store_requests.cc), as
  // StoreKit's calls ask it; each throws its simulated error (a StoreError), if one is set.
  // AppStore.sync(): every unfinished transaction is delivered again on the open updates
  // streams, oldest first (with none open, the next stream replays it).
  void sync();
  // Transaction.beginRefundRequest: the customer submits a refund request, which the store
  // records; the App Store decides later (refundTransaction, declineRefund). Without `submit`
  // the customer cancels the sheet and nothing is asked. Throws RefundRequestError: `failed` for
  // a transaction it does not know or one not complete, `duplicateRequest` for one refunded or
  // asked about before.
  void requestRefund(std::uint64_t id, bool submit = true);
  // AppStore.showManageSubscriptions(in:): the sheet is shown, which the store records.
  void showManageSubscriptions();
  struct RefundRequest {
    std::uint64_t transactionID;
    storekit::Date requestDate;
  };
  // What was asked, oldest first, since the transactions (refund requests) or the store
  // (both) were last cleared.
  std::vector<RefundRequest> refundRequests() const;
  std::vector<storekit::Date> manageSubscriptionsRequests() const;
  // Whether the loaded configuration turns the purchase dialogs off (`_disableDialogs`).
  bool configurationDisablesDialogs() const;
  // Revokes the transaction now; the revoked transaction is delivered on updates.
  void refundTransaction(std::uint64_t id,
                         storekit::RevocationReason reason = storekit::RevocationReason::other());
  // Ends the current period of the product's subscription now, without renewal.
  void expireSubscription(const std::string& productID);
  // Renews the product's subscription now; the renewal is delivered on updates.
  void forceRenewalOfSubscription(const std::string& productID);

  // Subscription lifecycle. A transaction id names the subscription it belongs to; its state is
  // kept on the subscription's latest transaction.
  // Turned off, the subscription expires at the end of its period (expiration reason
  // autoRenewDisabled); turning it on again takes that back while the period runs.
  void setAutoRenew(std::uint64_t id, bool enabled);
  // A price increase awaiting consent, at `price` per period (none: the price it renews at). The
  // customer consents (the next renewals are at that price) or declines, or lets it be: either
  // ends the subscription with its period (didNotConsentToPriceIncrease).
  void requestPriceIncreaseConsent(std::uint64_t id, std::optional<foundation::Decimal> price);
  void consentToPriceIncrease(std::uint64_t id);
  void declinePriceIncrease(std::uint64_t id);
  bool hasProduct(const std::string& productID) const;
  // The loaded configuration's products, in its order (whatever simulated errors are set).
  std::vector<ProductDefinition> productDefinitions() const;
  // The renewal state of the subscription of a transaction, or of a product's group.
  RenewalInfo renewalInfo(std::uint64_t id);
  RenewalInfo renewalInfo(const std::string& productID);

  // Store time and the clock it comes from: the system clock unless a test chose the manual one.
  storekit::Date now() const { return clock_.now(); }
  StoreClock::Kind clock() const { return clock_.kind(); }
  // Store time goes on from where it stands: the manual clock stops it there, the system clock
  // runs on from it. What fell due before the switch happens first.
  void setClock(StoreClock::Kind kind);
  // Under the manual clock, moves store time on by `duration`: every renewal, billing retry step
  // and end of a subscription that falls due on the way happens at its own time, in date order,
  // and is on updates before this returns. std::logic_error under the system clock.
  void advanceTime(const StoreDuration& duration);

  // Who hears of each change the App Store notifies (none: nobody).
  void setEventObserver(std::shared_ptr<StoreEventObserver> observer);
  // What the App Store's server can do and Xcode cannot: a refund request declined, a refund
  // reversed (the transaction is no longer revoked), a consumption request for a consumable.
  void declineRefund(std::uint64_t id);
  void reverseRefund(std::uint64_t id);
  void requestConsumptionInformation(std::uint64_t id);
  // What the app's server last sent for the transaction with Send Consumption Information (the
  // fields the App Store takes, as sent); none before it sent any. Kept with the history, in
  // memory: the App Store keeps it to weigh a refund request, the store for the test to read.
  void setConsumptionInformation(std::uint64_t id, nlohmann::ordered_json information);
  std::optional<nlohmann::ordered_json> consumptionInformation(std::uint64_t id) const;
  // What the App Store Server API changes (control/server_changes.cc). The app account token of
  // every transaction of the purchase whose original transaction is `originalID`, re-signed.
  void setAppAccountToken(std::uint64_t originalID, std::optional<storekit::Uuid> token);
  // Moves the subscription's current expiration (and renewal) later by `millis`; gives its
  // latest transaction. Throws std::invalid_argument when it has expired or was refunded.
  TransactionRecord extendRenewalDate(std::uint64_t id, std::int64_t millis);

  // The App Store receipt: the bytes are written to a private temporary file whose path
  // appStoreReceiptPath() gives; none removes it.
  void setReceipt(const std::optional<storekit::Bytes>& data);

  // The root certificate of the chain in every jwsRepresentation's "x5c" header, PEM.
  std::string rootCertificatePem() const;
  // The device identifier that deviceVerification hashes (SHA-384 of it and the nonce).
  storekit::Uuid deviceIdentifier() const { return deviceIdentifier_; }

 private:
  using ResultPtr = std::shared_ptr<const storekit::VerificationResult>;

  // Results delivered for `unfinished`, in delivery order, found by transaction id to finish.
  class DeliveredUnfinished {
   public:
    void add(ResultPtr result);
    void erase(std::uint64_t id);
    void clear();
    std::vector<ResultPtr> all() const { return {results_.begin(), results_.end()}; }

   private:
    std::list<ResultPtr> results_;
    std::unordered_multimap<std::uint64_t, std::list<ResultPtr>::iterator> byID_;
  };

  using ExclusiveLock = std::unique_lock<StoreMutex>;

  // The exclusive lock for every change but purchases (purchaseTurn) and finishing, once the
  // records being signed are stored, so that ids enter the history and updates in order.
  ExclusiveLock exclusiveTurn();
  void settleLocked(ExclusiveLock& lock);
  // The exclusive lock for a purchase of the product, caught up on due renewals. A purchase that
  // reads no history lets earlier ones still be signed meanwhile; so does one that stores its new
  // record through the signing queue (`queued`), once the records there that its decision reads
  // are stored. Any other waits for every record there.
  ExclusiveLock purchaseTurn(const std::string& productID, bool queued = false);
  // The terms that the purchase options make.
  PurchaseTerms purchaseTerms(const std::vector<storekit::PurchaseOption>& options) const;
  // What purchase() does when purchaseSideBySide does not answer: decided under purchaseTurn, a
  // new record signed outside the lock (commitOutside). With `later`, as purchaseSideBySide.
  std::optional<storekit::PurchaseResult> purchaseInTurn(const storekit::Product& product,
                                                         const PurchaseTerms& terms,
                                                         PurchaseAnswer* later = nullptr,
                                                         bool* answersLater = nullptr);
  // A purchase that reads no history, decided under the shared lock beside other such purchases,
  // then signed and stored as signOutside does; none when the product's purchases read the
  // history or renewals are due, and it needs purchaseTurn. With `later`, a purchase it signs is
  // not waited for: `*answersLater` is set, the answer is taken, and the thread that stores the
  // record answers through it.
  std::optional<storekit::PurchaseResult> purchaseSideBySide(const std::string& productID,
                                                             const PurchaseTerms& terms,
                                                             PurchaseAnswer* later = nullptr,
                                                             bool* answersLater = nullptr);
  // A new record signed outside the lock takes effect: its id, its dates (now) and its place in
  // the signing queue are taken in one step, so that no later id is stored while an earlier one
  // has yet to take its place, and dates follow ids. Under the exclusive lock, or under the
  // shared lock with sideBySideMutex_.
  void takeEffectLocked(TransactionRecord& record,
                        const std::shared_ptr<SigningQueue::Entry>& entry);
  // Signs the new record with the lock let go, then stores it when every earlier id is in, and
  // puts it on updates when `publish`. Gives the stored record and the answer's verification
  // error; the lock is let go.
  using StoredRecord = SigningQueue::StoredRecord;
  StoredRecord signOutside(ExclusiveLock& lock, TransactionRecord record, bool publish);
  // The new record of an app's purchase in turn takes effect as commitPurchaseLocked makes it
  // (its ids, its dates, its place in its group), all of it but the signatures, which its
  // signer makes with the lock let go; it is stored in id order through the signing queue, and
  // later purchases of its scope wait for it. With `later`, as purchaseSideBySide; the lock is
  // let go.
  std::optional<storekit::PurchaseResult> commitOutside(ExclusiveLock& lock,
                                                        TransactionRecord record,
                                                        const ProductDefinition& definition,
                                                        PurchaseAnswer* later, bool* answersLater);
  // The entry's record, its place in the queue taken and the lock let go, is signed and stored;
  // its answer, or with `later` none: the thread that stores it answers through `later`.
  std::optional<storekit::PurchaseResult> signAndAnswer(std::shared_ptr<SigningQueue::Entry> entry,
                                                        TransactionRecord record,
                                                        PurchaseAnswer* later, bool* answersLater);
  // Store calls first let due renewals happen; they take the exclusive turn only when one is due.
  void catchUp();
  // The catalogue for the current storefront and locale, built on the first call after either
  // changed; also the simulated product-loading error of that moment.
  std::shared_ptr<const ProductCatalogue> catalogue(std::optional<storekit::StoreError>* error);
  // What catalogue() reads, published whenever the catalogue or the settings change, so that a
  // product lookup never waits for the exclusive lock (the signing queue's among them): every
  // purchase looks its product up first.
  struct ProductsView {
    std::shared_ptr<const ProductCatalogue> catalogue;
    std::string storefront;
    std::string locale;
    std::optional<storekit::StoreError> loadProductsError;
  };
  void publishProductsViewLocked();
  void advanceLocked(storekit::Date now);
  // Lets renewals already due happen, and has the timer wait for the next.
  void scheduleLocked();
  // ... or, while records are being signed (their ids taken, which renewals must not pass), only
  // has the timer wait for the next: what is due happens once they are stored.
  void rescheduleLocked();
  // What the timer runs when a renewal falls due.
  void renewOnTimeLocked(ExclusiveLock& lock);
  const ProductDefinition& definitionLocked(const std::string& productID) const;
  const TransactionRecord& recordLocked(std::uint64_t id, const char* action) const;
  // The decision of a purchase at store time (purchase_decision.h): it changes nothing, so the
  // shared lock is enough.
  PurchaseDecision decidePurchaseLocked(const ProductDefinition& definition,
                                        const PurchaseTerms& terms) const;
  // Makes a decision take effect, in the exclusive turn: a new record gets its ids, its dates and
  // its place in its group. A new record of a purchase that reads no history is instead signed
  // outside the lock (signOutside), never given here.
  storekit::PurchaseResult commitPurchaseLocked(PurchaseDecision decision,
                                                const ProductDefinition& definition,
                                                const PurchaseTerms& terms);
  // A purchase taking effect now, made in full before any of it is stored: its dates, its place
  // in its subscription group (a subscription to another product of the group is upgraded, a
  // lapsed one ends), its signature, and those of the records of its group that it changes.
  struct Activation {
    std::shared_ptr<TransactionRecord> record;
    std::shared_ptr<TransactionRecord> ended;     // in billing retry, it renews no more
    std::shared_ptr<TransactionRecord> replaced;  // the running subscription, which renews no more
    bool upgrades = false;                        // ... replaced by another product: upgraded
  };
  // Signed at `signedAt`, or at `now` without one; or, without `signNow`, only stamped for the
  // signing queue to sign (the record, and `replaced` when upgraded).
  Activation activationLocked(TransactionRecord record, storekit::Date now,
                              std::optional<storekit::Date> signedAt = std::nullopt,
                              bool signNow = true) const;
  // Stores the activation in full, the purchase first (the record of `movedFrom` goes last), or
  // throws with the history as it was.
  void commitActivationLocked(const Activation& activation,
                              std::optional<std::uint64_t> movedFrom = std::nullopt);
  // ... its parts; `before` is given the stored states that `ended` and `replaced` took the place
  // of, for uncommitActivationLocked to put back.
  void commitActivationLocked(const TransactionHistory::RecordPtr& record,
                              const TransactionHistory::RecordPtr& ended,
                              const TransactionHistory::RecordPtr& replaced,
                              std::optional<std::uint64_t> movedFrom,
                              std::vector<TransactionHistory::RecordPtr>& before);
  // Takes a committed activation back out of memory (its store file turn rolled back).
  void uncommitActivationLocked(std::uint64_t id,
                                const std::vector<TransactionHistory::RecordPtr>& before) noexcept;
  // Tells the app and the event observer what the stored activation changed besides its record:
  // the subscription it ended, the one it upgraded (none when it upgraded none).
  void announceActivationLocked(const TransactionRecord* ended, const TransactionRecord* upgraded);
  // A back-dated subscription whose latest transaction is `id` renews at each period's end up to
  // `now`, as the renewal timer would have renewed it: each renewal dated when it fell due.
  void renewUntilLocked(std::uint64_t id, storekit::Date now);
  // A purchase that waited (for Ask to Buy, or on its issue) completes now: `complete` clears
  // what it waited on, and it takes effect as an activation does, or not at all. When a later
  // subscription of its group was bought meanwhile, it is the purchase made now and the group's
  // latest: it moves to the end of the history under a new id. Gives the completed record.
  const TransactionRecord& completeWaitingLocked(
      std::uint64_t id, storekit::Date now,
      const std::function<void(TransactionRecord&)>& complete);
  storekit::PurchaseResult resubscribeLocked(const TransactionRecord& running,
                                             const std::string& productID);
  // The next period of the subscription whose latest transaction is `id`, from `start`: the
  // renewal's id, or none when the product no longer renews.
  std::optional<std::uint64_t> renewLocked(std::uint64_t id, storekit::Date start);
  // The renewal of `id` due at `at`: it renews (the renewal's id), or fails into billing retry,
  // or ends the subscription.
  std::optional<std::uint64_t> attemptRenewalLocked(std::uint64_t id, storekit::Date at);
  void enterBillingRetryLocked(std::uint64_t id, storekit::Date at);
  // No more renewals, for `reason` (a raw expiration reason); access ends with the period.
  void endSubscriptionLocked(std::uint64_t id, std::int64_t reason);
  static void EndRenewals(TransactionRecord& record, std::int64_t reason);
  // EXPIRED for `id` when its access is over, else nothing yet.
  void reportExpiredIfOverLocked(std::uint64_t id);
  // EXPIRED, its subtype from the subscription's expiration reason.
  void reportExpiredLocked(std::uint64_t id);
  // The access of the running subscription `id` has just ended: it expired (auto-renew off), its
  // billing grace period ran out, or it renews now and the renewal tells.
  void reportEndLocked(std::uint64_t id);
  // The latest transaction of the subscription that `id` is part of; throws naming `action`.
  const TransactionRecord& latestSubscriptionLocked(std::uint64_t id, const char* action) const;
  // ... that one, when it has a price increase awaiting an answer; throws naming `action`.
  const TransactionRecord& pendingPriceIncreaseLocked(std::uint64_t id, const char* action) const;
  // The payload JSON and its JWS, from the record alone: safe outside the store's lock.
  static void Sign(TransactionRecord& record);
  void signLocked(TransactionRecord& record, storekit::Date signedAt) const;
  // What signing takes from the store: the date and the environment.
  void stampLocked(TransactionRecord& record, storekit::Date signedAt) const;
  storekit::VerificationResult resultLocked(const TransactionRecord& record) const;
  // Puts the result on every open updates stream.
  void publishLocked(const storekit::VerificationResult& result);
  // The app has had the transaction in this launch: a new updates stream does not replay it.
  void noteReachedAppLocked(std::uint64_t id);
  void clearTransactionsLocked();
  // Tells the event observer of a change to the transaction `id`, now in the history.
  void reportLocked(const char* type, std::optional<std::string> subtype, std::uint64_t id);
  // ... of a purchase that has taken effect: its kind of purchase decides the notification.
  void reportPurchaseLocked(std::uint64_t id);

  // --- The store file (store_persistence.cc) ---
  struct OpenedStoreFile {
    std::shared_ptr<StoreFile> file;  // none: the store lives in memory
    TransactionHistory history;
    Settings settings;
    std::string appTransactionID;
    std::uint64_t nextTransactionID = 1;  // the file's counter
  };
  // Opens and reads the file, outside the store's lock; a new file gets `settings`, and a file
  // without an app transaction id `appTransactionID`. Its records are signed again at `now`, on
  // the pool.
  static OpenedStoreFile openStoreFile(const std::optional<std::string>& path,
                                       const Settings& settings, storekit::Date now,
                                       const std::string& appTransactionID,
                                       const OpenProgress& progress);
  // The history, settings and store file from now on; the delivered results are dropped.
  void useStoreFileLocked(OpenedStoreFile opened);
  // Ids are counted out with every process of the store file.
  std::uint64_t takeTransactionIDLocked();
  std::uint64_t takeWebOrderLineItemIDLocked();
  // Changes the settings, in the store file first.
  void changeSettingsLocked(const std::function<void(Settings&)>& change);

  // Readers share the lock; every change, renewals included, takes it alone.
  mutable StoreMutex mutex_;
  StoreClock clock_;              // every reading of store time, in every part
  std::mutex productsViewMutex_;  // held only to copy or replace productsView_
  std::shared_ptr<const ProductsView> productsView_;
  Settings defaultSettings_;                        // the loaded configuration's
  std::optional<OfferSigningKey> offerSigningKey_;  // the loaded configuration's, if it has one
  std::shared_ptr<const ProductCatalogue> catalogue_;
  Settings settings_;
  PurchaseDialogAnswer dialogAnswer_ = PurchaseDialogAnswer::confirm;
  std::string bundleID_ = "com.example.app";
  std::optional<std::int64_t> appAppleID_;
  std::shared_ptr<StoreEventObserver> eventObserver_;
  // Store time up to which the ends of subscriptions have been reported (advanceLocked): an end
  // queued again at an earlier date is not news.
  storekit::Date endsHeardUntil_;
  std::string appTransactionID_;
  TransactionHistory history_;
  DeliveredUnfinished deliveredUnfinished_;
  std::vector<ResultPtr> deliveredEntitlements_;
  std::vector<std::weak_ptr<storekit::TransactionStream>> updateReaders_;
  std::unordered_map<std::uint64_t, nlohmann::ordered_json> consumptionInformation_;
  // Unfinished transactions that reached the app in this launch (the store's life): as a
  // purchase's answer, on an open updates stream or in a replay. State of the launch, not of the
  // transactions, so never stored with them.
  std::unordered_set<std::uint64_t> reachedApp_;
  // Taken with the lock alone, or shared with sideBySideMutex_ (purchaseSideBySide).
  std::uint64_t nextTransactionID_ = 1;
  std::uint64_t nextWebOrderLineItemID_ = 1;
  storekit::Uuid deviceIdentifier_;
  ReceiptFile receipt_;
  std::shared_ptr<StoreFile> storeFile_;  // none: the store lives in memory
  // What the app asked beyond purchases; never stored in the store file.
  std::vector<RefundRequest> refundRequests_;
  std::vector<storekit::Date> manageSubscriptionsRequests_;
  bool configurationDisablesDialogs_ = false;

  // SigningQueue::Owner: what the queue needs of the store.
  void signRecord(TransactionRecord& record) override { Sign(record); }
  void withExclusiveLock(const std::function<void()>& locked) override;
  std::optional<storekit::VerificationError> storeLocked(SigningQueue::Entry& entry) override;
  void commitLocked(std::uint64_t last) override;
  void unstoreLocked(SigningQueue::Entry& entry) noexcept override;
  void announceLocked(const SigningQueue::Entry& entry) override;
  void emptiedLocked() override;

  // StoreSettings::Owner: the one way the settings change.
  Settings settingsInEffect() const override;
  void changeSettings(const std::function<void(Settings&)>& change) override;
  PurchaseDialogAnswer dialogAnswer() const override;
  void setDialogAnswer(PurchaseDialogAnswer answer) override;
  StoreSettings settingsControl_{*this};

  // New records being signed outside the lock, stored in id order.
  SigningQueue signing_{*this};
  // Finishes that come together are made and committed in one turn.
  CommitGroup finishing_;
  void finishInTurn(const CommitGroup::Take& take);
  // Makes the members' finishes in memory and marks them in the file's turn, uncommitted; gives
  // the ids it changed (the others were finished already, or unknown, or failed).
  std::vector<std::uint64_t> finishLocked(std::span<CommitGroup::Member* const> members);
  void setFinishedInMemoryLocked(std::uint64_t id, bool finished);
  // Once the finishes are committed: those that are made leave what was delivered unfinished.
  void forgetFinishedLocked(std::span<CommitGroup::Member* const> members);
  // Purchases decided under the shared lock take effect (takeEffectLocked) one at a time.
  std::mutex sideBySideMutex_;

  // Renewals happen on time; its thread reaches the members above, so it is the last member.
  RenewalTimer renewalTimer_{mutex_, clock_,
                             [this](ExclusiveLock& lock) { renewOnTimeLocked(lock); }};
};

}  // namespace local_store
