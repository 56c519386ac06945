#pragma once

// The completion log line of each operation: "[native] -<Response> response is: " followed by the
// response's description, or "nil" when the completion carries none.

namespace corvane {

struct OperationLog {
  const char* operation;
  const char* prefix;
};

// U+FE0F follows the hyphen in the fetchProducts line; every other line is plain ASCII.
inline constexpr OperationLog kOperationLogs[] = {
    {"fetchProducts",
     "[native] -\xEF\xB8\x8F"
     "FetchProductsResponse response is: "},
    {"purchase", "[native] -PurchaseResponse response is: "},
    {"queryTransactions", "[native] -QueryTransactionsResponse response is: "},
    {"finishTransaction", "[native] -FinishTransactionResponse response is: "},
    {"getReceipt", "[native] -GetReceiptResponse response is: "},
    {"getIntroOfferEligibility", "[native] -GetIntroOfferEligibilityResponse response is: "},
    {"getEntitlementTransactions", "[native] -GetEntitlementTransactionsResponse response is: "},
};

}  // namespace corvane
