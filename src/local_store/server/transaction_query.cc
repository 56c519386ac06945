#include "local_store/server/transaction_query.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <tuple>

#include "foundation/base64.h"

namespace local_store {
namespace {

// The query's name of a product type.
std::string ProductTypeName(const storekit::ProductType& type) {
  if (type == storekit::ProductType::autoRenewable()) return "AUTO_RENEWABLE";
  if (type == storekit::ProductType::nonRenewable()) return "NON_RENEWABLE";
  if (type == storekit::ProductType::consumable()) return "CONSUMABLE";
  if (type == storekit::ProductType::nonConsumable()) return "NON_CONSUMABLE";
  return type.rawValue;
}

bool Contains(const std::vector<std::string>& values, const std::string& value) {
  return values.empty() || std::find(values.begin(), values.end(), value) != values.end();
}

std::optional<std::int64_t> Integer(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A page's position: the sort key of the last record given, so that records that arrive later
// never shift a page that was already read.
using Key = std::tuple<std::int64_t, std::uint64_t>;

Key KeyOf(std::int64_t date, const TransactionRecord& record) {
  return {date, record.transaction.id};
}

std::string RevisionOf(const Key& key, bool descending) {
  return foundation::Base64UrlEncode(std::string(descending ? "d" : "a") + ":" +
                                     std::to_string(std::get<0>(key)) + ":" +
                                     std::to_string(std::get<1>(key)));
}

// None: not a revision of this order.
std::optional<std::optional<Key>> KeyOfRevision(const std::string& revision, bool descending) {
  if (revision.empty()) return std::optional<Key>();
  auto bytes = foundation::Base64UrlDecode(revision);
  if (!bytes) return std::nullopt;
  const std::string text(bytes->begin(), bytes->end());
  const auto second = text.find(':', 2);
  if (text.size() < 5 || text[0] != (descending ? 'd' : 'a') || text[1] != ':' ||
      second == text.npos)
    return std::nullopt;
  auto date = Integer(text.substr(2, second - 2));
  auto id = Integer(text.substr(second + 1));
  if (!date || !id || *id < 0) return std::nullopt;
  return std::optional<Key>(Key{*date, static_cast<std::uint64_t>(*id)});
}

// Pages through `selected`, ordered by `date` of each record.
template <class DateOf>
std::optional<HistoryPage> Page(std::vector<const TransactionRecord*> selected, DateOf date,
                                bool descending, const std::string& revision,
                                std::size_t pageSize) {
  const auto after = KeyOfRevision(revision, descending);
  if (!after) return std::nullopt;
  std::sort(selected.begin(), selected.end(), [&](const auto* a, const auto* b) {
    const Key ka = KeyOf(date(*a), *a), kb = KeyOf(date(*b), *b);
    return descending ? kb < ka : ka < kb;
  });
  auto first = selected.begin();
  if (*after) {
    first = std::find_if(selected.begin(), selected.end(), [&](const auto* record) {
      const Key key = KeyOf(date(*record), *record);
      return descending ? key < **after : **after < key;
    });
  }
  HistoryPage page;
  const auto available = static_cast<std::size_t>(selected.end() - first);
  const auto last = first + static_cast<std::ptrdiff_t>(std::min(available, pageSize));
  page.records.assign(first, last);
  page.hasMore = last != selected.end();
  if (!page.records.empty()) {
    const auto* back = page.records.back();
    page.revision = RevisionOf(KeyOf(date(*back), *back), descending);
  } else if (!revision.empty()) {
    page.revision = revision;
  } else {
    // Before every record, in the order asked for.
    page.revision =
        RevisionOf(descending ? Key{INT64_MAX, UINT64_MAX} : Key{INT64_MIN, 0}, descending);
  }
  return page;
}

constexpr char kOrderAlphabet[] = "0123456789ABCDEFGHJKLMNPQRSTVWXYZ";  // 33 letters, no I, O, U
constexpr std::uint64_t kOrderBase = sizeof(kOrderAlphabet) - 1;
constexpr std::size_t kOrderDigits = 9;
// Mixes the id so that order ids of consecutive purchases do not look consecutive.
constexpr std::uint64_t kOrderMask = 0x0B5E'3A91'C4D7ULL;

}  // namespace

std::optional<HistoryQueryError> ReadHistoryQuery(const std::vector<QueryParameter>& parameters,
                                                  HistoryQuery& query) {
  for (const auto& [name, value] : parameters) {
    if (name == "startDate" || name == "endDate") {
      auto date = Integer(value);
      const bool start = name == "startDate";
      if (!date || *date < 0)
        return HistoryQueryError{start ? 4000015 : 4000016,
                                 std::string("Invalid request. The ") + name + " is not valid."};
      (start ? query.startDate : query.endDate) = date;
    } else if (name == "productId") {
      query.productIDs.push_back(value);
    } else if (name == "productType") {
      if (value != "AUTO_RENEWABLE" && value != "NON_RENEWABLE" && value != "CONSUMABLE" &&
          value != "NON_CONSUMABLE")
        return HistoryQueryError{4000022, "Invalid request. The product type is not valid."};
      query.productTypes.push_back(value);
    } else if (name == "subscriptionGroupIdentifier") {
      query.subscriptionGroupIDs.push_back(value);
    } else if (name == "inAppOwnershipType") {
      if (value != "PURCHASED" && value != "FAMILY_SHARED")
        return HistoryQueryError{4000026,
                                 "Invalid request. The in-app ownership type is not "
                                 "valid."};
      query.ownershipType = value;
    } else if (name == "revoked") {
      if (value != "true" && value != "false")
        return HistoryQueryError{4000030, "Invalid request. The revoked parameter is not valid."};
      query.revoked = value == "true";
    } else if (name == "sort") {
      if (value != "ASCENDING" && value != "DESCENDING")
        return HistoryQueryError{4000021, "Invalid request. The sort parameter is not valid."};
      query.descending = value == "DESCENDING";
    } else if (name == "revision") {
      query.revision = value;
    }
  }
  if (query.startDate && query.endDate && *query.startDate > *query.endDate)
    return HistoryQueryError{4000013, "Invalid request. The start date is after the end date."};
  if (!query.revision.empty() && !KeyOfRevision(query.revision, query.descending))
    return HistoryQueryError{4000005, "Invalid request revision."};
  return std::nullopt;
}

std::optional<HistoryPage> PageOfHistory(const std::vector<TransactionRecord>& history,
                                         const HistoryQuery& query, std::size_t pageSize) {
  std::vector<const TransactionRecord*> selected;
  for (const auto& record : history) {
    const storekit::Transaction& t = record.transaction;
    if (!IsEffective(record)) continue;
    if (t.productType == storekit::ProductType::consumable() && record.finished &&
        !IsRevoked(record))
      continue;
    const std::int64_t purchased = t.purchaseDate.millisecondsSince1970();
    if (query.startDate && purchased < *query.startDate) continue;
    if (query.endDate && purchased >= *query.endDate) continue;
    if (!Contains(query.productIDs, t.productID)) continue;
    if (!Contains(query.productTypes, ProductTypeName(t.productType))) continue;
    if (!query.subscriptionGroupIDs.empty() &&
        (!t.subscriptionGroupID || !Contains(query.subscriptionGroupIDs, *t.subscriptionGroupID)))
      continue;
    if (query.ownershipType && t.ownershipType.rawValue != *query.ownershipType) continue;
    if (query.revoked && IsRevoked(record) != *query.revoked) continue;
    selected.push_back(&record);
  }
  return Page(
      std::move(selected),
      [](const TransactionRecord& r) { return r.transaction.purchaseDate.millisecondsSince1970(); },
      query.descending, query.revision, pageSize);
}

std::optional<HistoryPage> PageOfRefunds(const std::vector<TransactionRecord>& history,
                                         const std::string& revision, std::size_t pageSize) {
  std::vector<const TransactionRecord*> selected;
  for (const auto& record : history)
    if (IsRevoked(record)) selected.push_back(&record);
  return Page(
      std::move(selected),
      [](const TransactionRecord& r) {
        return r.transaction.revocationDate->millisecondsSince1970();
      },
      true, revision, pageSize);
}

std::string OrderIDOf(std::uint64_t transactionID) {
  std::uint64_t value = transactionID ^ kOrderMask;
  std::string digits(kOrderDigits, '0');
  for (std::size_t i = kOrderDigits; i-- > 0;) {
    digits[i] = kOrderAlphabet[value % kOrderBase];
    value /= kOrderBase;
  }
  return "M" + digits;
}

std::optional<std::uint64_t> TransactionOfOrderID(const std::string& orderID) {
  if (orderID.size() != kOrderDigits + 1 || orderID[0] != 'M') return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 1; i < orderID.size(); ++i) {
    const char* at = std::find(kOrderAlphabet, kOrderAlphabet + kOrderBase, orderID[i]);
    if (at == kOrderAlphabet + kOrderBase) return std::nullopt;
    value = value * kOrderBase + static_cast<std::uint64_t>(at - kOrderAlphabet);
  }
  // Nine letters hold more than the ids they are made of: only what OrderIDOf gives names one.
  const std::uint64_t id = value ^ kOrderMask;
  if (OrderIDOf(id) != orderID) return std::nullopt;
  return id;
}

}  // namespace local_store
