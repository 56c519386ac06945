#pragma once

#include <memory>
#include <string>

#include "messages/error_messages.h"
#include "service/completion.h"

namespace corvane {

// How one operation wraps a store error into its answer: its error record and response union,
// and the texts the completion receives when a record of the answer cannot be made. Plain
// pointers only, so the answers are constants that no exit handler destroys while a pool thread
// still completes an operation with one.
struct StoreErrorAnswer {
  const char* hostServiceErrorNilText;  // "CorvaneHostServiceError is nil" (or its variant)
  const char* errorRecordNilText;       // "<Operation>ResponseError is nil"
  // Makes the operation's error record around the error and the response in its error arm;
  // none when the record cannot be made.
  std::shared_ptr<const ToNapiConvertibleObject> (*makeResponse)(
      std::shared_ptr<const CorvaneHostServiceError>);
};

// Every store failure reaches the script the same way: a StoreKitError with code 6 and
// `description` in the store-kit arm of a CorvaneHostServiceError, inside the operation's error
// response. Calls the completion once.
void CompleteWithStoreError(const Completion& completion, const std::string& description,
                            const StoreErrorAnswer& answer);

// The answer forms of the four operations that have an error arm.
extern const StoreErrorAnswer kFetchProductsErrorAnswer;
extern const StoreErrorAnswer kPurchaseErrorAnswer;
extern const StoreErrorAnswer kFinishTransactionErrorAnswer;
extern const StoreErrorAnswer kGroupIntroOfferEligibilityErrorAnswer;
extern const StoreErrorAnswer kProductIntroOfferEligibilityErrorAnswer;

// Makes a message, or none when memory runs out: the one way a record "cannot be created".
template <class T, class... Args>
std::shared_ptr<const T> TryMake(Args&&... args) {
  try {
    return std::make_shared<const T>(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace corvane
