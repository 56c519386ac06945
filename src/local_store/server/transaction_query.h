#pragma once

// The store's server side (see signed_payloads.h). This file: the App Store Server API's view of
// a customer's transactions: the history's filters, sort and revision paging, refunds, and
// order ids.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "local_store/history/transaction_record.h"

namespace local_store {

// Get Transaction History's query parameters, checked (see ReadHistoryQuery).
struct HistoryQuery {
  std::optional<std::int64_t> startDate;  // milliseconds, inclusive
  std::optional<std::int64_t> endDate;    // milliseconds, exclusive
  std::vector<std::string> productIDs;
  std::vector<std::string> productTypes;  // AUTO_RENEWABLE, NON_RENEWABLE, CONSUMABLE, ...
  std::vector<std::string> subscriptionGroupIDs;
  std::optional<std::string> ownershipType;  // PURCHASED or FAMILY_SHARED
  std::optional<bool> revoked;
  bool descending = false;
  std::string revision;  // empty: the first page
};

struct HistoryQueryError {
  std::int64_t errorCode;
  std::string errorMessage;
};

// Reads the query from its parameters (each name with its values in order); a value out of
// Apple's range gives the error Apple answers with.
struct QueryParameter {
  std::string name;
  std::string value;
};
std::optional<HistoryQueryError> ReadHistoryQuery(const std::vector<QueryParameter>& parameters,
                                                  HistoryQuery& query);

struct HistoryPage {
  std::vector<const TransactionRecord*> records;
  std::string revision;  // where the next page starts
  bool hasMore = false;
};

inline constexpr std::size_t kHistoryPageSize = 20;

// One page of `history` (the customer's transactions in any order). The history lists a
// consumable only while it is unfinished or once refunded, as the App Store does. A revision that
// this function did not give is none.
std::optional<HistoryPage> PageOfHistory(const std::vector<TransactionRecord>& history,
                                         const HistoryQuery& query,
                                         std::size_t pageSize = kHistoryPageSize);

// Refunded and revoked transactions, newest refund first, paged as the history is.
std::optional<HistoryPage> PageOfRefunds(const std::vector<TransactionRecord>& history,
                                         const std::string& revision,
                                         std::size_t pageSize = kHistoryPageSize);

// The order id of a purchase, as on the customer's invoice (ten characters, "M" first), and the
// transaction id it names.
std::string OrderIDOf(std::uint64_t transactionID);
std::optional<std::uint64_t> TransactionOfOrderID(const std::string& orderID);

}  // namespace local_store
