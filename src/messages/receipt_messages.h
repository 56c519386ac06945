#pragma once

#include <node_api.h>

#include <memory>
#include <optional>
#include <string>

#include "messages/message.h"

namespace corvane {

// The request of getReceipt: no fields; any object reads as one.
class GetReceiptRequest {
 public:
  static std::shared_ptr<const GetReceiptRequest> fromNapiValue(napi_env env, napi_value value);
};

// {data}: the App Store receipt as one line of padded standard base64, or undefined when there
// is no receipt. `kLogPrefix` starts its completion's log line, as for the other responses.
class GetReceiptResponse : public ToNapiConvertibleObject {
 public:
  static constexpr const char* kLogPrefix = "[native] -GetReceiptResponse response is: ";

  explicit GetReceiptResponse(std::optional<std::string> data);

  const std::optional<std::string>& data() const { return data_; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "GetReceiptResponse"; }

 private:
  std::optional<std::string> data_;
};

}  // namespace corvane
