#include "billing/billing_manager_v2.h"

#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "foundation/error_description.h"
#include "foundation/log.h"
#include "tasks/task.h"

namespace corvane {

namespace {

using Error = BillingManagerV2::Error;
using storekit::StoreError;
using storekit::TransactionStream;
using storekit::VerificationResult;

// The SKError of a store call that ran out of memory, made while memory is at hand: carrying the
// failure on needs no allocation then.
const Error& OutOfMemoryError() {
  static const Error& error = *new Error(Error::SKError(
      StoreError(StoreError::Domain::storeKit, StoreError::unknown, "out of memory")));
  return error;
}

// What a store call threw, as the SKError that carries it. The store throws StoreError; anything
// else still reaches the completion as a failure instead of ending the process on a worker, and
// so does running out of memory, here too.
Error SKErrorFrom(std::exception_ptr thrown) noexcept {
  try {
    try {
      std::rethrow_exception(thrown);
    } catch (const StoreError& error) {
      return Error::SKError(error);
    } catch (const std::bad_alloc&) {
      return OutOfMemoryError();
    } catch (const std::exception& error) {
      return Error::SKError(
          StoreError(StoreError::Domain::storeKit, StoreError::unknown, error.what()));
    } catch (...) {
      return Error::SKError(StoreError(
          StoreError::Domain::storeKit, StoreError::unknown,
          foundation::GenericErrorDescription("StoreKit.StoreKitError", StoreError::unknown)));
    }
  } catch (...) {
    return OutOfMemoryError();
  }
}

// Collects a stream to its end without holding a worker while it waits.
struct EntitlementsReader {
  std::shared_ptr<TransactionStream> stream;
  std::vector<VerificationResult> results;
  std::function<void(std::vector<VerificationResult>)> completion;

  static void readNext(std::shared_ptr<EntitlementsReader> reader) {
    TransactionStream& stream = *reader->stream;
    // What the store has already put in the stream comes at once; `next` waits for the rest.
    for (auto& element : stream.takeBuffered()) reader->results.push_back(std::move(element));
    if (stream.isDrained()) return finish(std::move(reader));
    stream.next(nullptr, [reader = std::move(reader)](std::optional<VerificationResult> element) {
      if (!element) return finish(std::move(reader));
      reader->results.push_back(std::move(*element));
      readNext(reader);
    });
  }

  static void finish(std::shared_ptr<EntitlementsReader> reader) {
    auto completion = std::move(reader->completion);
    auto results = std::move(reader->results);
    // Drops the stream's hold on this reader before the completion runs.
    reader->stream.reset();
    completion(std::move(results));
  }
};

}  // namespace

// --- Error ---------------------------------------------------------------------------------------

Error Error::failedToFindProduct(std::string productID) {
  return Error(Kind::failedToFindProduct, std::move(productID), nullptr);
}

Error Error::failedToFindTransaction(std::string transactionID) {
  return Error(Kind::failedToFindTransaction, std::move(transactionID), nullptr);
}

Error Error::SKError(StoreError underlyingError) {
  return Error(Kind::SKError, {}, std::make_shared<const StoreError>(std::move(underlyingError)));
}

std::string Error::localizedDescription() const {
  switch (kind_) {
    case Kind::failedToFindProduct:
      return "failedToFindProduct: " + value_;
    case Kind::failedToFindTransaction:
      return "failedToFindTransaction: " + value_;
    case Kind::SKError:
      return "SKError: " + underlyingError_->localizedDescription();
  }
  return {};
}

// --- Life ----------------------------------------------------------------------------------------

BillingManagerV2::BillingManagerV2(Token, storekit::Store& store)
    : store_(store), transactionVerificationResults_(new TransactionVerificationResults()) {}

std::shared_ptr<BillingManagerV2> BillingManagerV2::create(storekit::Store& store) {
  OutOfMemoryError();  // made now, while memory is at hand
  auto manager = std::make_shared<BillingManagerV2>(Token{}, store);
  manager->transactionUpdatesTask_ = manager->observeTransactionUpdates();
  manager->transactionUnfinishedTask_ = manager->observeTransactionUnfinished();
  return manager;
}

BillingManagerV2::~BillingManagerV2() {
  if (transactionUpdatesTask_) transactionUpdatesTask_->cancel();
  if (transactionUnfinishedTask_) transactionUnfinishedTask_->cancel();
  transactionIntake_->end();
}

// --- Observers -----------------------------------------------------------------------------------

// The streams are opened here, on the creating thread, so that an update the store delivers
// right after `create` returns is not lost to a stream that is not open yet.
tasks::TaskHandle BillingManagerV2::observeTransactionUpdates() {
  std::shared_ptr<TransactionStream> stream;
  try {
    stream = store_.updates();
  } catch (...) {
    // A store that cannot open the stream leaves this observer with nothing to follow.
  }
  return observe(std::move(stream), LaunchListings::Source::updates);
}

tasks::TaskHandle BillingManagerV2::observeTransactionUnfinished() {
  std::shared_ptr<TransactionStream> stream;
  try {
    stream = store_.unfinished();
  } catch (...) {
    // As for updates.
  }
  if (!stream) launchListings_->unfinishedEnded();
  return observe(std::move(stream), LaunchListings::Source::unfinished);
}

tasks::TaskHandle BillingManagerV2::observe(std::shared_ptr<TransactionStream> stream,
                                            LaunchListings::Source source) {
  auto cancellation = std::make_shared<tasks::Cancellation>();
  if (stream) readNext(weak_from_this(), launchListings_, std::move(stream), source, cancellation);
  return tasks::TaskHandle(cancellation);
}

// One turn of an observer: only a continuation waits for the element, so a waiting observer
// holds no worker, and the manager is held only while the cache takes the element.
void BillingManagerV2::readNext(std::weak_ptr<BillingManagerV2> manager,
                                std::shared_ptr<LaunchListings> listings,
                                std::shared_ptr<TransactionStream> stream,
                                LaunchListings::Source source,
                                tasks::CancellationPtr cancellation) {
  TransactionStream& reading = *stream;
  reading.next(cancellation, [manager = std::move(manager), listings = std::move(listings),
                              stream = std::move(stream), source,
                              cancellation](std::optional<VerificationResult> element) mutable {
    if (!element) {
      if (source == LaunchListings::Source::unfinished) listings->unfinishedEnded();
      return;
    }
    {
      auto owner = manager.lock();
      if (!owner) return;
      // Both streams begin with the unfinished transactions: each is taken in once. One that
      // cannot be taken in (out of memory) is lost to this manager, not the stream after it.
      try {
        listings->takeInOnce(std::move(*element), source, [&owner](VerificationResult result) {
          owner->transactionIntake_->takeIn(std::move(result),
                                            *owner->transactionVerificationResults_);
        });
      } catch (const std::exception& error) {
        foundation::LogWithoutAllocating("transaction not taken in: ", error.what());
      }
    }
    readNext(std::move(manager), std::move(listings), std::move(stream), source,
             std::move(cancellation));
  });
}

// --- Operations ----------------------------------------------------------------------------------

void BillingManagerV2::fetchProducts(
    std::vector<std::string> identifiers,
    std::function<void(Result<std::vector<storekit::Product>>)> completion) {
  tasks::Detached(
      [store = &store_, identifiers = std::move(identifiers), completion = std::move(completion)] {
        std::optional<Result<std::vector<storekit::Product>>> result;
        try {
          result.emplace(store->products(identifiers));
        } catch (...) {
          result.emplace(SKErrorFrom(std::current_exception()));
        }
        completion(std::move(*result));
      });
}

void BillingManagerV2::purchase(std::string productID,
                                std::vector<storekit::PurchaseOption> options,
                                std::function<void(Result<storekit::PurchaseResult>)> completion) {
  tasks::Detached([self = shared_from_this(), productID = std::move(productID),
                   options = std::move(options), completion = std::move(completion)]() mutable {
    std::optional<storekit::Product> product;
    try {
      auto products = self->store_.products({productID});
      if (!products.empty()) product = std::move(products.front());
    } catch (...) {
      const auto manager = std::move(self);
      return completion(SKErrorFrom(std::current_exception()));
    }
    if (!product) {
      const auto manager = std::move(self);
      return completion(Error::failedToFindProduct(productID));
    }
    // The store answers once the purchase is stored, perhaps on another thread: this worker is
    // not held meanwhile.
    auto& store = self->store_;
    store.purchaseThen(
        *product, options,
        [self = std::move(self),
         completion = std::move(completion)](storekit::Store::PurchaseOutcome outcome) mutable {
          // Let go of as the body ends, before the completion is: whoever sees the completion
          // dropped finds the manager released too.
          const auto manager = std::move(self);
          if (auto* thrown = std::get_if<std::exception_ptr>(&outcome)) {
            return completion(SKErrorFrom(*thrown));
          }
          auto& result = std::get<storekit::PurchaseResult>(outcome);
          // The cache takes a purchased transaction before anyone hears of the purchase, so a
          // query made after this completion lists it.
          // The store answers from its own thread, which must not meet a failure here; without
          // memory for the entry the purchase is still answered, and a later launch's unfinished
          // stream brings the transaction back.
          if (result.kind == storekit::PurchaseResult::Kind::success && result.verification) {
            try {
              manager->transactionVerificationResults_->appendUnique(*result.verification);
            } catch (const std::exception& error) {
              foundation::LogWithoutAllocating("purchased transaction not cached: ", error.what());
            }
          }
          completion(std::move(result));
        });
  });
}

// Both listings wait for the launch's unfinished transactions: a query made as the app starts
// lists the purchase that an earlier run left unfinished.
void BillingManagerV2::queryTransactions(
    std::function<void(std::vector<storekit::VerificationResult>)> completion) {
  launchListings_->afterUnfinished(
      [self = shared_from_this(), completion = std::move(completion)]() mutable {
        const auto manager = std::move(self);
        completion(manager->transactionVerificationResults_->value());
      });
}

void BillingManagerV2::queryTransactionListing(
    std::function<void(std::shared_ptr<const TransactionVerificationResults::Listing>)>
        completion) {
  launchListings_->afterUnfinished(
      [self = shared_from_this(), completion = std::move(completion)]() mutable {
        const auto manager = std::move(self);
        completion(manager->transactionVerificationResults_->listing());
      });
}

void BillingManagerV2::finishTransaction(std::uint64_t transactionID,
                                         std::function<void(Result<std::monostate>)> completion) {
  tasks::Detached(
      [self = shared_from_this(), transactionID, completion = std::move(completion)]() mutable {
        const auto manager = std::move(self);
        // The entry leaves the cache before the store hears of it, so of two finishes for one id
        // exactly one reaches the store.
        auto entry = manager->transactionVerificationResults_->remove(transactionID);
        if (!entry) {
          completion(Error::failedToFindTransaction(std::to_string(transactionID)));
          return;
        }
        manager->finishTransaction(std::move(entry), std::move(completion));
      });
}

void BillingManagerV2::finishTransaction(
    std::unique_ptr<TransactionVerificationResults::Entry> entry,
    std::function<void(Result<std::monostate>)> completion) {
  // An answer must be copyable; the entry stays one object, which goes back to the cache as it is
  // if the store keeps the transaction.
  auto held =
      std::make_shared<std::unique_ptr<TransactionVerificationResults::Entry>>(std::move(entry));
  const storekit::Transaction& transaction = (*held)->result.unsafePayloadValue();
  // The store answers once the finish is stored, perhaps on another thread: this worker is not
  // held meanwhile.
  store_.finishThen(transaction,
                    [self = shared_from_this(), held = std::move(held),
                     completion = std::move(completion)](std::exception_ptr failure) mutable {
                      const auto manager = std::move(self);
                      if (failure) {
                        // The store kept the transaction unfinished: so does the cache, and the
                        // caller may retry.
                        auto error = SKErrorFrom(failure);
                        manager->transactionVerificationResults_->restore(std::move(*held));
                        completion(std::move(error));
                        return;
                      }
                      completion(std::monostate{});
                    });
}

void BillingManagerV2::getIntroOfferEligibilityForGroup(std::string groupID,
                                                        std::function<void(bool)> completion) {
  tasks::Detached(
      [store = &store_, groupID = std::move(groupID), completion = std::move(completion)] {
        bool eligible = false;
        try {
          eligible = store->isEligibleForIntroOffer(groupID);
        } catch (...) {
          // This answer has no failure side; a store that cannot tell offers nothing.
        }
        completion(eligible);
      });
}

void BillingManagerV2::getIntroOfferEligibilityForProduct(
    std::string productID, std::function<void(Result<bool>)> completion) {
  tasks::Detached(
      [store = &store_, productID = std::move(productID), completion = std::move(completion)] {
        std::optional<Result<bool>> result;
        try {
          auto products = store->products({productID});
          if (products.empty()) {
            result.emplace(Error::failedToFindProduct(productID));
          } else if (!products.front().subscription) {
            result.emplace(false);
          } else {
            result.emplace(
                store->isEligibleForIntroOffer(products.front().subscription->subscriptionGroupID));
          }
        } catch (...) {
          result.emplace(SKErrorFrom(std::current_exception()));
        }
        completion(std::move(*result));
      });
}

void BillingManagerV2::getEntitlementTransactions(
    std::function<void(std::vector<storekit::VerificationResult>)> completion) {
  tasks::Detached([store = &store_, completion = std::move(completion)]() mutable {
    std::shared_ptr<TransactionStream> stream;
    try {
      stream = store->currentEntitlements();
    } catch (...) {
      // No stream, no entitlements: the list is empty.
    }
    if (!stream) {
      completion({});
      return;
    }
    auto reader = std::make_shared<EntitlementsReader>();
    reader->stream = std::move(stream);
    reader->completion = std::move(completion);
    EntitlementsReader::readNext(std::move(reader));
  });
}

}  // namespace corvane
