#pragma once

// Request values as the readers hand them to the service, drawn from fuzz input: any number box
// and any text, with the texts the service gives meaning to (catalogue ids, UUIDs, base64) made
// likely, so that runs go past the first check.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local_store/local_store.h"
#include "messages/request_messages.h"

namespace corvane::fuzzing {

inline void LoadExampleCatalogue() {
  std::ifstream file(CORVANE_EXAMPLES_DIR "/Products.storekit");
  local_store::LocalStore::shared().loadConfiguration(nlohmann::json::parse(file));
}

class RequestValues {
 public:
  RequestValues(const std::uint8_t* data, std::size_t size) : provider_(data, size) {}

  bool flag() { return provider_.ConsumeBool(); }
  template <class T>
  T pick(std::initializer_list<T> choices) {
    return choices.begin()[provider_.ConsumeIntegralInRange<std::size_t>(0, choices.size() - 1)];
  }

  Number number() {
    switch (provider_.ConsumeIntegralInRange(0, 3)) {
      case 0:
        return Number::integer(provider_.ConsumeIntegral<std::int64_t>());
      case 1:
        return Number::unsignedInteger(provider_.ConsumeIntegral<std::uint64_t>());
      case 2: {
        double value = 0;
        const auto bytes = provider_.ConsumeBytes<std::uint8_t>(sizeof value);
        if (!bytes.empty())
          std::memcpy(&value, bytes.data(), bytes.size());  // NaNs, infinities too
        return Number::real(value);
      }
      default:
        return Number::boolean(provider_.ConsumeBool());
    }
  }
  std::optional<Number> optionalNumber() {
    if (flag()) return std::nullopt;
    return number();
  }

  std::string text() {
    switch (provider_.ConsumeIntegralInRange(0, 5)) {
      case 0:
        return pick<const char*>({"com.example.app.coins100", "com.example.app.filters",
                                  "com.example.app.backuppass.year", "com.example.app.pro.monthly",
                                  "com.example.app.pro.yearly", "21496710"});
      case 1:
        return pick<const char*>({"com.example.app.pro.monthly.comeback",
                                  "com.example.app.pro.monthly.winback",
                                  "com.example.app.pro.yearly.loyalty", ""});
      case 2:
        return pick<const char*>({"6F2B1C3E-0D4A-4B5C-9E8F-112233445566",
                                  "6f2b1c3e-0d4a-4b5c-9e8f-112233445566", "AAAA", "AQID", "=="});
      default:
        return provider_.ConsumeRandomLengthString(256);
    }
  }
  std::optional<std::string> optionalText() {
    if (flag()) return std::nullopt;
    return text();
  }

  std::shared_ptr<const PurchaseRequest> purchaseRequest() {
    std::string productId = text();
    auto quantity = optionalNumber();
    std::shared_ptr<const PurchaseRequestPromotionalOffer> offer;
    if (flag()) {
      std::string id = text(), keyId = text(), nonce = text(), signature = text();
      offer = std::make_shared<const PurchaseRequestPromotionalOffer>(
          std::move(id), std::move(keyId), std::move(nonce), std::move(signature), number());
    }
    auto token = optionalText();
    auto askToBuy = optionalNumber();
    return std::make_shared<const PurchaseRequest>(std::move(productId), quantity, std::move(offer),
                                                   std::move(token), askToBuy);
  }

  std::vector<std::string> texts() {
    std::vector<std::string> list(provider_.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (auto& item : list) item = text();
    return list;
  }

 private:
  FuzzedDataProvider provider_;
};

}  // namespace corvane::fuzzing
