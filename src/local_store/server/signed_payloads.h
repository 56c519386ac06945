#pragma once

// The store's server side: what the App Store's servers give an app's server (the App Store
// Server API, Server Notifications V2) and the signed payloads they carry beyond transactions.
// It reads the store through its control API and signs with the store's identity; the testing
// addon and the store's own tests use it, nothing above the store does.
//
// This file: renewal info and the AppTransaction as the App Store signs them (compact JWS with
// the x5c chain of every transaction), from the store's records.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "local_store/history/renewal_info.h"
#include "local_store/history/transaction_record.h"

namespace local_store {

class LocalStore;

// Who the payloads are signed for, read from the store at signing time.
struct AppIdentity {
  std::string bundleID;
  std::optional<std::int64_t> appAppleID;
  std::string appTransactionID;
  StoreEnvironment environment = StoreEnvironment::xcode;
};
AppIdentity AppIdentityOf(const LocalStore& store);

// The compact JWS of a payload, signed by the store's identity.
std::string SignPayload(const nlohmann::ordered_json& payload);

// JWSRenewalInfoDecodedPayload of a subscription whose latest transaction is `latest`.
// `renewalPrice` is what the next period costs (none: left out); `recentStart` the start of the
// subscription's latest run of periods without a lapse.
nlohmann::ordered_json RenewalInfoPayload(const RenewalInfo& info, const TransactionRecord& latest,
                                          const std::optional<foundation::Decimal>& renewalPrice,
                                          storekit::Date recentStart, const AppIdentity& app,
                                          storekit::Date signedAt);

// The start of the run of periods that `latest` ends: earlier transactions of its subscription
// count while each began within 60 days of the previous period's end, as the App Store counts a
// subscription's recent start.
storekit::Date RecentSubscriptionStart(const std::vector<TransactionRecord>& history,
                                       const TransactionRecord& latest);

struct SignedRenewalInfo {
  RenewalInfo info;
  nlohmann::ordered_json payload;
  std::string jws;
};
// The renewal info of the subscription that transaction `id` belongs to. Throws
// std::invalid_argument as LocalStore::renewalInfo does.
SignedRenewalInfo SignRenewalInfo(LocalStore& store, std::uint64_t id);
// ... as it stood at `at`, when `latest` was the subscription's latest transaction.
SignedRenewalInfo SignRenewalInfo(LocalStore& store, const TransactionRecord& latest,
                                  storekit::Date at);

struct SignedAppTransaction {
  nlohmann::ordered_json payload;
  std::string jws;
};
// The app's AppTransaction: the download whose id every payload carries as appTransactionId.
SignedAppTransaction SignAppTransaction(LocalStore& store);

}  // namespace local_store
