#include "service/service_server.h"

#include <optional>
#include <string>
#include <utility>

#include "billing/store_kit.h"
#include "foundation/base64.h"
#include "foundation/file.h"

namespace corvane {

// The billing manager comes first: creating it starts its transaction observers.
ServiceServer::ServiceServer(storekit::Store& store)
    : store_(store), billingManager_(BillingManagerV2::create(store)) {}
ServiceServer::~ServiceServer() = default;

void ServiceServer::getReceipt(std::shared_ptr<const GetReceiptRequest>, Completion completion) {
  std::optional<std::string> data;
  // No location and an unreadable file are the same answer: no receipt.
  // The store answers this from a lock of its own, never one that store work holds.
  if (const auto path = store_.appStoreReceiptPath()) {
    if (const auto bytes = foundation::ReadWholeFile(*path))
      data = foundation::Base64Encode(*bytes);
  }
  completion(std::make_shared<const GetReceiptResponse>(std::move(data)), std::nullopt);
}

}  // namespace corvane
