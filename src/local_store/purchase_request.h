#pragma once

#include <cstdint>
#include <optional>

#include "local_store/local_store.h"

namespace local_store {

// A purchase as the purchase rules see it, whoever made it.
struct LocalStore::PurchaseRequest {
  std::int64_t quantity = 1;
  std::optional<storekit::PromotionalOfferOption> promotionalOffer;
  std::optional<storekit::Uuid> appAccountToken;
  bool askToBuy = false;
  bool inApp = true;  // made through purchase(): answered to the app, not repeated on updates
  bool familyShared = false;
};

}  // namespace local_store
