#include "local_store/catalogue/store_api.h"

namespace local_store {
namespace {

struct Names {
  std::string_view caseName;
  std::string_view errorEntry;  // as Xcode names it in _storeKitErrors
  bool honoured;
};

// In the order of StoreApi.
constexpr std::array<Names, kStoreApiCount> kNames = {{
    {"appStoreSync", "App Store Sync", false},
    {"appTransaction", "App Transaction", false},
    {"loadProducts", "Load Products", true},
    {"manageSubscriptions", "Manage Subscriptions Sheet", false},
    {"offerCodeRedeem", "Offer Code Redeem Sheet", true},
    {"purchase", "Purchase", true},
    {"refundRequest", "Refund Request Sheet", false},
    {"subscriptionStatus", "Subscription Status", false},
    {"verification", "Verification", true},
}};

}  // namespace

std::string_view StoreApiName(StoreApi api) { return kNames[Index(api)].caseName; }

std::optional<StoreApi> StoreApiNamed(std::string_view name) {
  for (std::size_t i = 0; i < kStoreApiCount; ++i)
    if (kNames[i].caseName == name) return static_cast<StoreApi>(i);
  return std::nullopt;
}

std::optional<StoreApi> StoreApiOfErrorEntry(std::string_view name) {
  for (std::size_t i = 0; i < kStoreApiCount; ++i)
    if (kNames[i].errorEntry == name) return static_cast<StoreApi>(i);
  return std::nullopt;
}

bool StoreHonours(StoreApi api) { return kNames[Index(api)].honoured; }

}  // namespace local_store
