// The store interface of the local store, and what its parts share.

#include "local_store/local_store.h"

#include <random>
#include <unordered_set>

#include "local_store/persistence/record_json.h"
#include "local_store/signing/json_disposal.h"
#include "local_store/signing/signed_texts.h"
#include "local_store/signing/signing.h"
#include "local_store/store_errors.h"

namespace local_store {
namespace {

using storekit::Date;
using storekit::StoreError;
using storekit::VerificationResult;

// The answer of a stream that lists a state: built after the store's lock is let go.
std::shared_ptr<storekit::TransactionStream> FinishedStream(
    const std::vector<TransactionHistory::RecordPtr>& records,
    const std::optional<storekit::VerificationError>& error,
    const std::vector<std::shared_ptr<const VerificationResult>>& delivered) {
  auto stream = storekit::TransactionStream::make();
  for (const auto& record : records)
    stream->yield({record->transaction, error, record->jwsRepresentation});
  for (const auto& result : delivered) stream->yield(*result);
  stream->finish();
  return stream;
}

// Seventeen decimal digits that do not start with 0, as the App Store's app transaction ids.
std::string NewAppTransactionID() {
  std::random_device random;
  std::uniform_int_distribution<std::uint64_t> digits(10'000'000'000'000'000ULL,
                                                      99'999'999'999'999'999ULL);
  return std::to_string(digits(random));
}

}  // namespace

void LocalStore::Sign(TransactionRecord& record) {
  nlohmann::ordered_json payload = TransactionPayload(record);
  const DisposedWithoutAllocating disposal(payload);
  const std::string json = payload.dump();
  const std::string jws = SigningIdentity::shared().sign(json);
  record.transaction.jsonRepresentation = KeepSignedBytes(json);
  record.jwsRepresentation = KeepSignedText(jws);
}

LocalStore& LocalStore::shared() {
  // Never destroyed: stream readers and background tasks may still reach it at exit.
  static LocalStore* store = new LocalStore();
  return *store;
}

LocalStore::LocalStore()
    : catalogue_(std::make_shared<const ProductCatalogue>(
          std::make_shared<const std::vector<ProductDefinition>>(), Settings().storefront,
          Settings().locale)),
      appTransactionID_(NewAppTransactionID()),
      deviceIdentifier_(foundation::RandomUuid()) {
  publishProductsViewLocked();
}

// The timer's thread reaches the rest of the store: it ends first.
LocalStore::~LocalStore() { renewalTimer_.stop(); }

// --- Store interface ---------------------------------------------------------------------------

std::vector<storekit::Product> LocalStore::products(const std::vector<std::string>& identifiers) {
  catchUp();
  std::optional<StoreError> error;
  const auto catalogue = this->catalogue(&error);
  if (error) throw *error;
  std::vector<storekit::Product> result;
  std::unordered_set<std::string_view> seen;
  for (const auto& id : identifiers) {
    if (!seen.insert(id).second) continue;
    if (const auto* product = catalogue->product(id)) result.push_back(*product);
  }
  return result;
}

storekit::PurchaseResult LocalStore::purchase(
    const storekit::Product& product, const std::vector<storekit::PurchaseOption>& options) {
  const PurchaseTerms terms = purchaseTerms(options);
  if (auto answer = purchaseSideBySide(product.id, terms)) return std::move(*answer);
  return *purchaseInTurn(product, terms);
}

void LocalStore::purchaseThen(const storekit::Product& product,
                              const std::vector<storekit::PurchaseOption>& options,
                              PurchaseAnswer answer) {
  std::optional<PurchaseOutcome> outcome;
  bool answersLater = false;
  try {
    const PurchaseTerms terms = purchaseTerms(options);
    auto result = purchaseSideBySide(product.id, terms, &answer, &answersLater);
    if (!result && !answersLater) result = purchaseInTurn(product, terms, &answer, &answersLater);
    if (result) outcome.emplace(std::move(*result));
  } catch (...) {
    outcome.emplace(std::current_exception());
  }
  // Once taken, the answer is for the thread that stores the record to give, whatever happened here
  // since.
  if (!answersLater) answer(std::move(*outcome));
}

PurchaseTerms LocalStore::purchaseTerms(
    const std::vector<storekit::PurchaseOption>& options) const {
  PurchaseTerms request;
  for (const auto& option : options) {
    if (auto* quantity = std::get_if<storekit::QuantityOption>(&option))
      request.quantity = quantity->quantity;
    else if (auto* offer = std::get_if<storekit::PromotionalOfferOption>(&option))
      request.promotionalOffer = *offer;
    else if (auto* token = std::get_if<storekit::AppAccountTokenOption>(&option))
      request.appAccountToken = token->token;
    else if (auto* askToBuy = std::get_if<storekit::SimulatesAskToBuyInSandboxOption>(&option))
      request.askToBuy = askToBuy->enabled;
  }
  request.deviceVerification =
      DeviceVerification(deviceIdentifier_, request.deviceVerificationNonce);
  return request;
}

std::optional<storekit::PurchaseResult> LocalStore::purchaseInTurn(const storekit::Product& product,
                                                                   const PurchaseTerms& terms,
                                                                   PurchaseAnswer* later,
                                                                   bool* answersLater) {
  auto lock = purchaseTurn(product.id, true);
  if (const auto& error = settings_.storeErrors[Index(StoreApi::purchase)]) throw *error;
  const ProductDefinition* definition = catalogue_->definition(product.id);
  if (!definition)
    throw PurchaseError(StoreError::productUnavailable,
                        "The product " + Quoted(product.id) + " is not available.");
  auto decision = decidePurchaseLocked(*definition, terms);
  if (auto* made = std::get_if<purchase_decision::NewRecord>(&decision)) {
    if (PurchaseReadsNoHistory(*definition)) {
      auto [stored, error] = signOutside(lock, std::move(made->record), false);
      return AnswerOf(*stored, std::move(error));
    }
    return commitOutside(lock, std::move(made->record), *definition, later, answersLater);
  }
  auto answer = commitPurchaseLocked(std::move(decision), *definition, terms);
  rescheduleLocked();
  return answer;
}

std::shared_ptr<storekit::TransactionStream> LocalStore::updates() {
  auto stream = storekit::TransactionStream::make();
  auto lock = exclusiveTurn();
  advanceLocked(clock_.now());
  std::erase_if(updateReaders_, [](const std::weak_ptr<storekit::TransactionStream>& reader) {
    auto open = reader.lock();
    return !open || open->isTerminated();
  });
  // Transaction.updates first gives a new listener the unfinished transactions that have not
  // reached the app yet, as at launch, then what happens from now on: both in one exclusive turn,
  // so that nothing falls between.
  for (const auto& record : history_.unfinished()) {
    if (reachedApp_.insert(record->transaction.id).second) stream->yield(resultLocked(*record));
  }
  for (const auto& result : deliveredUnfinished_.all()) {
    if (reachedApp_.insert(result->transaction.id).second) stream->yield(*result);
  }
  updateReaders_.push_back(stream);
  return stream;
}

std::shared_ptr<storekit::TransactionStream> LocalStore::unfinished() {
  catchUp();
  std::vector<TransactionHistory::RecordPtr> records;
  std::optional<storekit::VerificationError> error;
  std::vector<ResultPtr> delivered;
  {
    std::shared_lock lock(mutex_);
    records = history_.unfinished();
    error = settings_.verificationError;
    delivered = deliveredUnfinished_.all();
  }
  return FinishedStream(records, error, delivered);
}

std::shared_ptr<storekit::TransactionStream> LocalStore::currentEntitlements() {
  catchUp();
  std::vector<TransactionHistory::RecordPtr> records;
  std::optional<storekit::VerificationError> error;
  std::vector<ResultPtr> delivered;
  {
    std::shared_lock lock(mutex_);
    records = history_.entitlements(clock_.now());
    error = settings_.verificationError;
    delivered = deliveredEntitlements_;
  }
  return FinishedStream(records, error, delivered);
}

void LocalStore::finish(const storekit::Transaction& transaction) {
  CommitGroup::Member member;
  member.id = transaction.id;
  finishing_.join(member, [this](const CommitGroup::Take& take) { finishInTurn(take); });
}

void LocalStore::finishThen(const storekit::Transaction& transaction, FinishAnswer answer) {
  finishing_.joinThen(transaction.id, std::move(answer),
                      [this](const CommitGroup::Take& take) { finishInTurn(take); });
}

void LocalStore::finishInTurn(const CommitGroup::Take& take) {
  std::lock_guard lock(mutex_);
  // Finishes that came while the lock was held by others go in this turn too.
  const std::span<CommitGroup::Member* const> members = take();
  std::vector<std::uint64_t> changed;
  try {
    changed = finishLocked(members);
    if (storeFile_) mutex_.commitBeside([this] { storeFile_->commitTurn(); });
  } catch (...) {
    // None of them is on disk: each is unfinished again, as the file still has it.
    if (storeFile_) storeFile_->rollBackTurn();
    for (const std::uint64_t id : changed) setFinishedInMemoryLocked(id, false);
    throw;
  }
  forgetFinishedLocked(members);
}

std::vector<std::uint64_t> LocalStore::finishLocked(std::span<CommitGroup::Member* const> members) {
  std::vector<std::uint64_t> changed;
  changed.reserve(members.size());
  for (CommitGroup::Member* member : members) {
    try {
      const TransactionRecord* record = history_.find(member->id);
      if (!record || record->finished) continue;
      setFinishedInMemoryLocked(member->id, true);
      changed.push_back(member->id);
    } catch (...) {
      member->failure = std::current_exception();
    }
  }
  try {
    if (storeFile_)
      for (const std::uint64_t id : changed) storeFile_->markFinished(id);
  } catch (...) {
    for (const std::uint64_t id : changed) setFinishedInMemoryLocked(id, false);
    throw;
  }
  return changed;
}

void LocalStore::setFinishedInMemoryLocked(std::uint64_t id, bool finished) {
  // The file keeps a finish as a mark beside the record's row (StoreFile::markFinished), not as
  // the whole record written again.
  history_.setJournal(nullptr);
  try {
    history_.update(id, [finished](TransactionRecord& r) { r.finished = finished; });
  } catch (...) {
    history_.setJournal(storeFile_);
    throw;
  }
  history_.setJournal(storeFile_);
}

void LocalStore::forgetFinishedLocked(std::span<CommitGroup::Member* const> members) {
  for (const CommitGroup::Member* member : members) {
    if (member->failure) continue;
    deliveredUnfinished_.erase(member->id);
    reachedApp_.erase(member->id);
  }
}

bool LocalStore::isEligibleForIntroOffer(const std::string& subscriptionGroupID) {
  catchUp();
  std::shared_lock lock(mutex_);
  return !history_.hasSubscribed(subscriptionGroupID);
}

std::optional<std::string> LocalStore::appStoreReceiptPath() { return receipt_.path(); }

// --- Shared by the store's parts ---------------------------------------------------------------

void LocalStore::catchUp() {
  const Date now = clock_.now();
  if (!history_.hasEventDue(now)) return;
  auto lock = exclusiveTurn();
  advanceLocked(now);
}

LocalStore::ExclusiveLock LocalStore::exclusiveTurn() {
  ExclusiveLock lock(mutex_);
  settleLocked(lock);
  return lock;
}

void LocalStore::settleLocked(ExclusiveLock& lock) { signing_.waitUntilEmptyLocked(lock); }

LocalStore::ExclusiveLock LocalStore::purchaseTurn(const std::string& productID, bool queued) {
  ExclusiveLock lock(mutex_);
  // A change waiting for the purchases being signed goes first, or a stream of them would
  // starve it.
  signing_.waitForChangesLocked(lock);
  const ProductDefinition* definition = catalogue_->definition(productID);
  const bool readsHistory = !definition || !PurchaseReadsNoHistory(*definition);
  // Decided on what is stored: the records being signed that it reads are stored first. Those
  // of other products and groups it neither reads nor passes, since its own goes through the
  // queue after them.
  if (readsHistory && queued && definition)
    signing_.waitForScopeLocked(lock, HistoryScope(*definition));
  const Date now = clock_.now();
  // Renewals take ids and go on updates: none may pass a purchase being signed.
  if ((readsHistory && (!queued || !definition)) || history_.hasEventDue(now)) settleLocked(lock);
  advanceLocked(now);
  return lock;
}

std::optional<storekit::PurchaseResult> LocalStore::purchaseSideBySide(const std::string& productID,
                                                                       const PurchaseTerms& terms,
                                                                       PurchaseAnswer* later,
                                                                       bool* answersLater) {
  // Beside a commit under way too: what it decides reads nothing that the commit holds back.
  std::shared_lock lock(mutex_.beside());
  signing_.waitForChangesLocked(lock);
  const ProductDefinition* definition = catalogue_->definition(productID);
  // Renewals take ids and go on updates: they happen in the exclusive turn first.
  if (!definition || !PurchaseReadsNoHistory(*definition) || history_.hasEventDue(clock_.now()))
    return std::nullopt;
  if (const auto& error = settings_.storeErrors[Index(StoreApi::purchase)]) throw *error;
  // Deciding changes nothing, so purchases decide side by side under the shared lock; they take
  // effect one at a time. Such a product is never owned already nor part of a group: the decision
  // is a cancelled sheet or a new record, and anything else would need the exclusive turn.
  auto decision = decidePurchaseLocked(*definition, terms);
  if (std::holds_alternative<purchase_decision::Cancelled>(decision))
    return storekit::PurchaseResult::userCancelled();
  auto* made = std::get_if<purchase_decision::NewRecord>(&decision);
  if (!made) return std::nullopt;
  TransactionRecord record = std::move(made->record);
  auto entry = std::make_shared<SigningQueue::Entry>();
  {
    std::lock_guard guard(sideBySideMutex_);
    takeEffectLocked(record, entry);
  }
  lock.unlock();
  return signAndAnswer(std::move(entry), std::move(record), later, answersLater);
}

std::optional<storekit::PurchaseResult> LocalStore::signAndAnswer(
    std::shared_ptr<SigningQueue::Entry> entry, TransactionRecord record, PurchaseAnswer* later,
    bool* answersLater) {
  if (later) {
    entry->purchaseAnswer = std::move(*later);
    *answersLater = true;
  }
  auto stored = signing_.signAndStore(std::move(entry), std::move(record));
  if (!stored) return std::nullopt;
  return AnswerOf(*stored->first, std::move(stored->second));
}

LocalStore::StoredRecord LocalStore::signOutside(ExclusiveLock& lock, TransactionRecord record,
                                                 bool publish) {
  auto entry = std::make_shared<SigningQueue::Entry>();
  entry->publish = publish;
  takeEffectLocked(record, entry);
  lock.unlock();
  return *signing_.signAndStore(std::move(entry), std::move(record));
}

void LocalStore::takeEffectLocked(TransactionRecord& record,
                                  const std::shared_ptr<SigningQueue::Entry>& entry) {
  storekit::Transaction& t = record.transaction;
  // From memory, even over a store file: the file's counter moves with the commit of the record
  // (commitLocked), and this process alone writes the file.
  t.id = t.originalID = nextTransactionID_++;
  const Date now = clock_.now();
  t.purchaseDate = t.originalPurchaseDate = now;
  stampLocked(record, now);
  signing_.enterLocked(t.id, entry);
}

void LocalStore::withExclusiveLock(const std::function<void()>& locked) {
  ExclusiveLock lock(mutex_);
  locked();
}

std::optional<storekit::VerificationError> LocalStore::storeLocked(SigningQueue::Entry& entry) {
  if (!entry.ended && !entry.replaced) {
    history_.append(entry.record);
    return settings_.verificationError;
  }
  // Finishing takes no exclusive turn: what it finished since the purchase was decided stays so.
  for (TransactionRecord* changed : {entry.ended.get(), entry.replaced.get()}) {
    if (!changed) continue;
    if (const TransactionRecord* stored = history_.find(changed->transaction.id))
      changed->finished = stored->finished;
  }
  commitActivationLocked(entry.record, entry.ended, entry.replaced, std::nullopt, entry.before);
  return settings_.verificationError;
}

void LocalStore::commitLocked(std::uint64_t last) {
  if (!storeFile_) return;
  // Finishes waiting for a turn of their own are made in this commit.
  const std::vector<CommitGroup::Member*> finishes = finishing_.takeWaiting();
  std::vector<std::uint64_t> finished;
  try {
    finished = finishLocked(finishes);
    // Its id was handed out from memory (takeEffectLocked): the file's counter follows here.
    storeFile_->passed(StoreCounter::transactionID, last);
    // While it is written to the disk, purchases that read no history decide and are signed.
    mutex_.commitBeside([this] { storeFile_->commitTurn(); });
  } catch (...) {
    storeFile_->rollBackTurn();
    for (const std::uint64_t id : finished) setFinishedInMemoryLocked(id, false);
    finishing_.settle(finishes, std::current_exception());
    throw;
  }
  forgetFinishedLocked(finishes);
  finishing_.settle(finishes, nullptr);
}

void LocalStore::unstoreLocked(SigningQueue::Entry& entry) noexcept {
  uncommitActivationLocked(entry.record->transaction.id, entry.before);
}

void LocalStore::announceLocked(const SigningQueue::Entry& entry) {
  const TransactionRecord& record = *entry.record;
  announceActivationLocked(entry.ended.get(), entry.upgrades ? entry.replaced.get() : nullptr);
  // A subscription's renewal is the timer's to wait for; one already due (a period shorter than
  // its signing) happens once the queue is empty (emptiedLocked), after every id before it.
  if (record.transaction.expirationDate) {
    renewalTimer_.setNextDueLocked(history_.nextEvent());
    renewalTimer_.wakeLocked();
  }
  reportPurchaseLocked(record.transaction.id);
  if (entry.publish) {
    publishLocked(resultLocked(record));
  } else {
    noteReachedAppLocked(record.transaction.id);  // the purchase's answer
  }
}

// Renewals that fell due while records were being signed happen now.
void LocalStore::emptiedLocked() { scheduleLocked(); }

void LocalStore::rescheduleLocked() {
  if (signing_.emptyLocked()) return scheduleLocked();
  renewalTimer_.setNextDueLocked(history_.nextEvent());
  renewalTimer_.wakeLocked();
}

std::shared_ptr<const ProductCatalogue> LocalStore::catalogue(std::optional<StoreError>* error) {
  std::shared_ptr<const ProductsView> view;
  {
    std::lock_guard lock(productsViewMutex_);
    view = productsView_;
  }
  *error = view->loadProductsError;
  if (view->catalogue->isFor(view->storefront, view->locale)) return view->catalogue;
  // Built outside the lock: formatting a large catalogue holds no other call.
  auto built = std::make_shared<const ProductCatalogue>(view->catalogue->definitions(),
                                                        view->storefront, view->locale);
  std::lock_guard lock(mutex_);
  if (catalogue_->definitions() == built->definitions() &&
      built->isFor(settings_.storefront, settings_.locale)) {
    catalogue_ = built;
    publishProductsViewLocked();
  }
  return built;
}

void LocalStore::publishProductsViewLocked() {
  auto view = std::make_shared<const ProductsView>(
      ProductsView{catalogue_, settings_.storefront, settings_.locale,
                   settings_.storeErrors[Index(StoreApi::loadProducts)]});
  std::lock_guard lock(productsViewMutex_);
  productsView_ = std::move(view);
}

const ProductDefinition& LocalStore::definitionLocked(const std::string& productID) const {
  if (const auto* definition = catalogue_->definition(productID)) return *definition;
  Unknown("product identifier", productID);
}

const TransactionRecord& LocalStore::recordLocked(std::uint64_t id, const char* action) const {
  if (const auto* record = history_.find(id)) return *record;
  throw std::invalid_argument("Cannot " + std::string(action) + ": unknown transaction " +
                              std::to_string(id));
}

void LocalStore::signLocked(TransactionRecord& record, Date signedAt) const {
  stampLocked(record, signedAt);
  Sign(record);
}

void LocalStore::stampLocked(TransactionRecord& record, Date signedAt) const {
  record.transaction.signedDate = signedAt;
  record.environment = settings_.environment;
  record.appTransactionID = appTransactionID_;
  record.transaction.jsonRepresentation.clear();
}

VerificationResult LocalStore::resultLocked(const TransactionRecord& record) const {
  return {record.transaction, settings_.verificationError, record.jwsRepresentation};
}

void LocalStore::publishLocked(const VerificationResult& result) {
  bool heard = false;
  std::erase_if(updateReaders_, [&](const std::weak_ptr<storekit::TransactionStream>& reader) {
    auto open = reader.lock();
    if (!open || open->isTerminated()) return true;
    open->yield(result);
    heard = true;
    return false;
  });
  // Heard by none, this state of the transaction is still to reach the app.
  if (heard) {
    noteReachedAppLocked(result.transaction.id);
  } else {
    reachedApp_.erase(result.transaction.id);
  }
}

void LocalStore::noteReachedAppLocked(std::uint64_t id) {
  // Only what a later listener could be given again needs remembering.
  const TransactionRecord* record = history_.find(id);
  if (record && !record->finished && IsEffective(*record)) reachedApp_.insert(id);
}

void LocalStore::clearTransactionsLocked() {
  history_.clear();
  consumptionInformation_.clear();
  deliveredUnfinished_.clear();
  deliveredEntitlements_.clear();
  reachedApp_.clear();
  refundRequests_.clear();
}

void LocalStore::DeliveredUnfinished::add(ResultPtr result) {
  const std::uint64_t id = result->transaction.id;
  byID_.emplace(id, results_.insert(results_.end(), std::move(result)));
}

void LocalStore::DeliveredUnfinished::erase(std::uint64_t id) {
  auto [first, last] = byID_.equal_range(id);
  for (auto it = first; it != last; ++it) results_.erase(it->second);
  byID_.erase(first, last);
}

void LocalStore::DeliveredUnfinished::clear() {
  results_.clear();
  byID_.clear();
}

}  // namespace local_store

namespace storekit {
Store& Store::shared() { return local_store::LocalStore::shared(); }
}  // namespace storekit
