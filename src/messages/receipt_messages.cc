#include "messages/receipt_messages.h"

#include <utility>

#include "messages/object_builder.h"

namespace corvane {

std::shared_ptr<const GetReceiptRequest> GetReceiptRequest::fromNapiValue(napi_env, napi_value) {
  // Every request is the same empty one; never destroyed, since requests may outlive exit.
  static const auto& request =
      *new std::shared_ptr<const GetReceiptRequest>(std::make_shared<const GetReceiptRequest>());
  return request;
}

GetReceiptResponse::GetReceiptResponse(std::optional<std::string> data) : data_(std::move(data)) {}

void GetReceiptResponse::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env).string("data", data_).build(result);
}

}  // namespace corvane
