#pragma once

#include <memory>
#include <mutex>

#include "billing/transaction_verification_results.h"
#include "messages/response_messages.h"

namespace corvane {

// The messages of the verification cache's latest listing, converted once: every answer in flight
// for the same state shares them, so memory grows with the state and the calls, not their product.
class TransactionListingMessages {
 public:
  using Listing = TransactionVerificationResults::Listing;

  // Converts every result in order; none when one of them cannot be represented.
  std::shared_ptr<const TransactionVerificationResultList> messagesFor(
      const std::shared_ptr<const Listing>& listing);

 private:
  std::mutex mutex_;
  std::weak_ptr<const Listing> source_;
  std::shared_ptr<const TransactionVerificationResultList> messages_;  // none: did not convert
};

}  // namespace corvane
