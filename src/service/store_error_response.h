#pragma once

#include <exception>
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

// How an operation answers when its answer phase throws where no step of it says what to do:
// memory ran out, or a mapping threw something other than a ServiceServer error.
struct AnswerFailure {
  // The store-error response of the operation; none for an operation without an error arm.
  const StoreErrorAnswer* storeError;
  // For an operation without an error arm: the rejection text of a failed conversion.
  const char* conversionFailedText;
};

// Calls the completion once for a failure of the answer phase, whatever was thrown: the
// store-error response where the operation has one, described by kOutOfMemory for an allocation
// failure and by the failure's own text otherwise; else `conversionFailedText`, or kOutOfMemory
// for an allocation failure. When memory runs out making that answer, the completion receives
// kOutOfMemory, which needs none.
void CompleteWithFailure(const Completion& completion, std::exception_ptr thrown,
                         const AnswerFailure& failure) noexcept;

// Runs the answer phase of an operation (its conversion of the billing manager's answer, which
// calls the completion) so that the completion is called whatever it throws. The phase throws
// before its own call of the completion, never after it; a second call would be ignored anyway.
template <class Answer>
void Answering(const Completion& completion, const AnswerFailure& failure,
               Answer&& answer) noexcept {
  try {
    answer();
  } catch (...) {
    CompleteWithFailure(completion, std::current_exception(), failure);
  }
}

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
