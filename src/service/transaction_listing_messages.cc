#include "service/transaction_listing_messages.h"

#include "service/service_server_error.h"
#include "service/transaction_mapping.h"

namespace corvane {

std::shared_ptr<const TransactionVerificationResultList> TransactionListingMessages::messagesFor(
    const std::shared_ptr<const Listing>& listing) {
  {
    std::lock_guard lock(mutex_);
    // The listing is alive here, so a source that locks to it is that same listing.
    if (source_.lock() == listing) return messages_;
  }
  // Converted outside the lock: calls for an older or newer state do not wait for this one.
  std::shared_ptr<const TransactionVerificationResultList> messages;
  try {
    auto converted = std::make_shared<TransactionVerificationResultList>();
    converted->reserve(listing->size());
    for (const auto& result : *listing)
      converted->push_back(mapTransactionVerificationResult(*result));
    messages = std::move(converted);
  } catch (const ServiceServerException&) {
  }
  std::lock_guard lock(mutex_);
  source_ = listing;
  messages_ = messages;
  return messages;
}

}  // namespace corvane
