// What the App Store Server API changes in the store: as the App Store does for a server's
// request, never as a purchase of the app.

#include "local_store/local_store.h"

namespace local_store {

using storekit::Date;

void LocalStore::setAppAccountToken(std::uint64_t originalID, std::optional<storekit::Uuid> token) {
  auto lock = writerTurn();
  const Date now = clock_.now();
  std::vector<std::uint64_t> ids;
  for (const auto& record : history_.all())
    if (record->transaction.originalID == originalID) ids.push_back(record->transaction.id);
  if (ids.empty()) throw std::invalid_argument("unknown original transaction " +
                                               std::to_string(originalID));
  for (const auto id : ids)
    history_.update(id, [&](TransactionRecord& record) {
      record.transaction.appAccountToken = token;
      signLocked(record, now);
    });
}

TransactionRecord LocalStore::extendRenewalDate(std::uint64_t id, std::int64_t millis) {
  auto lock = writerTurn();
  const Date now = clock_.now();
  advanceLocked(now);
  const TransactionRecord& latest = latestSubscriptionLocked(id, "extend the renewal date");
  if (IsRevoked(latest) || !latest.transaction.expirationDate ||
      *latest.transaction.expirationDate <= now || latest.billingRetryEndDate)
    throw std::invalid_argument("The subscription of transaction " + std::to_string(id) +
                                " is not active");
  TransactionRecord extended = history_.update(latest.transaction.id, [&](TransactionRecord& r) {
    r.transaction.expirationDate =
        Date::fromMilliseconds(r.transaction.expirationDate->millisecondsSince1970() + millis);
    signLocked(r, now);
  });
  scheduleLocked();
  return extended;
}

}  // namespace local_store
