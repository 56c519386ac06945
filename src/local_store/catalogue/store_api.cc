#include "local_store/catalogue/store_api.h"

namespace local_store {
namespace {

struct Names {
  std::string_view caseName;
  std::string_view errorEntry;  // as Xcode names it in _storeKitErrors
};

// In the order of StoreApi.
constexpr std::array<Names, kStoreApiCount> kNames = {{
    {"appStoreSync", "App Store Sync"},
    {"appTransaction", "App Transaction"},
    {"loadProducts", "Load Products"},
    {"manageSubscriptions", "Manage Subscriptions Sheet"},
    {"offerCodeRedeem", "Offer Code Redeem Sheet"},
    {"purchase", "Purchase"},
    {"refundRequest", "Refund Request Sheet"},
    {"subscriptionStatus", "Subscription Status"},
    {"verification", "Verification"},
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

}  // namespace local_store
