#pragma once

// Prices as a storefront shows them: its currency, and display prices in a locale. Used by the
// catalogue and the purchase decision.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/decimal.h"

namespace local_store {

// The ISO 4217 currency of a storefront (ISO 3166-1 alpha-3 country code, "USA"); none for a
// code that names no country.
std::optional<std::string> StorefrontCurrency(const std::string& storefront);

// `price` formatted as a currency amount for `locale` ("en_US", "fr_FR"), as StoreKit's
// displayPrice; ICU does the formatting.
std::string FormatPrice(const foundation::Decimal& price, const std::string& currencyCode,
                        const std::string& locale);

// The most items one purchase buys: consumables come in up to ten, anything else one at a time.
inline constexpr std::int64_t kMostItemsPerPurchase = 10;

// `quantity` items at `price` in thousandths of the currency unit, as the App Store's payloads
// give prices ("4.99" for two is 9980); digits past the thousandths are dropped. None when the
// amount does not fit 64 bits.
std::optional<std::int64_t> PriceInMilliunits(const foundation::Decimal& price,
                                              std::int64_t quantity = 1);

}  // namespace local_store
