#pragma once

// The store APIs whose failure a test can simulate: the cases of SKTestSession.StoreKitAPI.
// Used by the settings, the store and the testing addon.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace local_store {

enum class StoreApi {
  appStoreSync,
  appTransaction,
  loadProducts,
  manageSubscriptions,
  offerCodeRedeem,
  purchase,
  refundRequest,
  subscriptionStatus,
  verification,
};
inline constexpr std::size_t kStoreApiCount = 9;

inline constexpr std::size_t Index(StoreApi api) { return static_cast<std::size_t>(api); }

// The case name ("offerCodeRedeem"), and the API by that name.
std::string_view StoreApiName(StoreApi api);
std::optional<StoreApi> StoreApiNamed(std::string_view name);
// The API of a .storekit `_storeKitErrors` entry by the name Xcode gives it ("Offer Code Redeem
// Sheet").
std::optional<StoreApi> StoreApiOfErrorEntry(std::string_view name);

}  // namespace local_store
