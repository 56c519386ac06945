#pragma once

// The App Store's numeric storefront identifiers, which signed payloads carry beside the
// storefront's country code ("storefrontId": "143441" for USA).

#include <optional>
#include <string>

namespace local_store {

// The identifier of the storefront of an ISO 3166-1 alpha-3 code; none for a storefront this
// table does not hold (its payloads then carry the country code alone).
std::optional<std::string> StorefrontID(const std::string& storefront);

}  // namespace local_store
