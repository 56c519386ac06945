// What an operation answers when its answer phase throws where none of its steps says what to do:
// the same rule for every operation, by whether it has an error arm.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "messages/response_messages.h"
#include "service/service_server_error.h"
#include "service/store_error_response.h"

namespace corvane {
namespace {

struct Outcome {
  std::shared_ptr<const ToNapiConvertibleObject> response;
  std::optional<std::string> error;
};

// The description of a fetchProducts error answer; none for any other outcome.
std::optional<std::string> ErrorDescription(const Outcome& outcome) {
  const auto* response = dynamic_cast<const FetchProductsResponse*>(outcome.response.get());
  if (!response || !response->error()) return std::nullopt;
  const auto& storeKitError = response->error()->error()->storeKitError();
  EXPECT_EQ(storeKitError->code(), StoreKitErrorCode{6});
  return storeKitError->localizedDescription();
}

TEST(AnswerFailure, IsTheErrorAnswerOrTheConversionTextWhateverWasThrown) {
  const std::string generic =
      "The operation couldn\u2019t be completed. (corvane.ServiceServer.Error error 0.)";
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string description;  // of the error answer, for an operation with an error arm
    std::string rejection;    // for one without
  };
  const std::vector<Case> cases = {
      {"out of memory", [] { throw std::bad_alloc(); }, "out of memory", "out of memory"},
      {"a library failure", [] { throw std::length_error("too long"); }, "too long",
       "Can not convert transactions"},
      {"a service error no step caught",
       [] { throw ServiceServerException(ServiceServerError::invalidProductType); }, generic,
       "Can not convert transactions"},
      {"no exception at all", [] { throw 7; }, "unknown native exception",
       "Can not convert transactions"},
  };
  for (const auto& c : cases) {
    std::vector<Outcome> withArm, withoutArm;
    const auto recorder = [](std::vector<Outcome>& outcomes) -> Completion {
      return [&outcomes](std::shared_ptr<const ToNapiConvertibleObject> response,
                         std::optional<std::string> error) {
        outcomes.push_back({std::move(response), std::move(error)});
      };
    };
    Answering(recorder(withArm), {&kFetchProductsErrorAnswer, nullptr}, c.thrower);
    Answering(recorder(withoutArm), {nullptr, "Can not convert transactions"}, c.thrower);
    ASSERT_EQ(withArm.size(), 1u) << c.name;
    EXPECT_EQ(ErrorDescription(withArm[0]), c.description) << c.name;
    EXPECT_EQ(withArm[0].error, std::nullopt) << c.name;
    ASSERT_EQ(withoutArm.size(), 1u) << c.name;
    EXPECT_EQ(withoutArm[0].response, nullptr) << c.name;
    EXPECT_EQ(withoutArm[0].error, c.rejection) << c.name;
  }
}

}  // namespace
}  // namespace corvane
